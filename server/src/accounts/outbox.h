// Delivery of text-message codes on this machine: the outbox file
// <data>/sms-outbox.jsonl, one {"phone","code","type"} object per line, plus a
// line on standard output. Past kOutboxRotateBytes the file becomes
// sms-outbox.jsonl.1 (replacing the one before) and a new one is begun.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace orvanta::accounts {

inline constexpr std::uintmax_t kOutboxRotateBytes = 10 * 1024 * 1024;

class Outbox {
 public:
  explicit Outbox(std::string path) : path_(std::move(path)) {}
  // Throws when the line cannot be written.
  void deliver(const std::string& phone, const std::string& code, const std::string& type);

 private:
  void rotate();

  std::string path_;
  std::mutex mutex_;
};

}  // namespace orvanta::accounts
