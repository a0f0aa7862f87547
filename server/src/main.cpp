/*
 * Parses the options, then builds and runs the App; an exception that escapes it becomes exit
 * status 1.
 */
#include <iostream>

#include "app.h"

int main(int argc, char** argv) {
  int exit_code = 0;
  auto options = orvanta::parse_options(argc, argv, std::cout, std::cerr, exit_code);
  if (!options) return exit_code;
  try {
    orvanta::App app(std::move(*options));
    return app.run();
  } catch (const std::exception& e) {
    std::cerr << "orvanta-platform: " << e.what() << std::endl;
    return 1;
  }
}
