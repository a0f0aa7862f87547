// `orvanta-fixture-host`: the host with a small test interface embedded, used by
// the end-to-end tests. It adds a `fixture_echo` command, can record external
// addresses in a file instead of opening them (ORVANTA_OPEN_EXTERNAL_LOG) and
// appends ORVANTA_FIXTURE_PAGE (a query) to the start address.
#include <cstdlib>
#include <fstream>

#include "main/app.h"

int main(int argc, char** argv) {
  orvanta::HostVariant variant;
  variant.base_url = ORVANTA_FIXTURE_BASE_URL;
  variant.add_commands = [](orvanta::CommandRegistry& registry) {
    registry.add("fixture_echo", [](const boost::json::object& args, orvanta::CommandDone done) {
      done(orvanta::CommandResult::success(boost::json::object{{"echo", args}}));
    });
  };
  if (const char* log = std::getenv("ORVANTA_OPEN_EXTERNAL_LOG")) {
    std::string path = log;
    variant.launcher = [path](
                           const std::string& address,
                           const std::optional<std::string>& with) -> std::optional<std::string> {
      std::ofstream out(path, std::ios::app);
      out << address << (with ? " with " + *with : "") << "\n";
      if (!out) return "cannot write " + path;
      return std::nullopt;
    };
  }
  if (const char* page = std::getenv("ORVANTA_FIXTURE_PAGE")) variant.start_suffix = page;
  return orvanta::host_main(argc, argv, variant);
}
