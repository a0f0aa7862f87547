/*
 * Writes each line with its newline under a lock and flushes it before returning.
 */
#include "commands/common/log.h"

#include <cstdio>
#include <mutex>

namespace orvanta::log {

namespace {

void write_line(std::FILE* stream, const std::string& line) {
  // One mutex serves both streams, so they also stay apart on a shared terminal.
  static std::mutex m;
  std::lock_guard lock(m);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void out_line(const std::string& line) { write_line(stdout, line); }
void err_line(const std::string& line) { write_line(stderr, line); }

}  // namespace orvanta::log
