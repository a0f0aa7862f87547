// Line-oriented host logging shared by the commands: whole lines, never
// interleaved between threads.
#pragma once

#include <string>

namespace orvanta::log {

void out_line(const std::string& line);  // standard output
void err_line(const std::string& line);  // standard error

}  // namespace orvanta::log
