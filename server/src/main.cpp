#include <malloc.h>
#include <sys/resource.h>

#include <iostream>

#include "app.h"
#include "outbound/proxy.h"

namespace {

// Raises the soft limit on open descriptors to the hard one: desktop and user
// sessions start processes at 1024, which a few hundred streams with their
// outbound connections use up. Prints the limit in force.
void raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  std::cout << "orvanta-platform: open file limit " << lim.rlim_cur << std::endl;
}

// Blocks of 64 KB and more (request and answer bodies, a member's prompt on
// its way out) are mapped on their own and given back when freed. Left to
// itself the allocator raises that bound to the largest block freed so far, so
// that a burst of streams leaves their freed prompts in the heap for good.
void return_large_blocks() { ::mallopt(M_MMAP_THRESHOLD, 64 * 1024); }

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  auto options = orvanta::parse_options(argc, argv, std::cout, std::cerr, exit_code);
  if (!options) return exit_code;
  orvanta::outbound::set_proxy(options->proxy);
  raise_open_file_limit();
  return_large_blocks();
  try {
    orvanta::App app(std::move(*options));
    return app.run();
  } catch (const std::exception& e) {
    std::cerr << "orvanta-platform: " << e.what() << std::endl;
    return 1;
  }
}
