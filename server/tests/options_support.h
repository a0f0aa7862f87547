// Command-line options as the server's main would parse them, for option tests.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app.h"

namespace orvanta::test {

struct ParsedOptions {
  std::optional<orvanta::Options> options;
  int exit_code = 0;
};

// Parses `args` (without the program name) as parse_options does.
inline ParsedOptions parse_args(const std::vector<std::string>& args) {
  std::vector<std::string> all{"orvanta-platform"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  std::ostringstream out, err;
  ParsedOptions parsed;
  parsed.options = orvanta::parse_options(static_cast<int>(argv.size()), argv.data(), out, err,
                                          parsed.exit_code);
  return parsed;
}

}  // namespace orvanta::test
