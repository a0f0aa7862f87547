// The desktop host executable `orvanta`.
#include <orvanta/build_config.h>

#include "main/app.h"

int main(int argc, char** argv) {
  orvanta::HostVariant variant;
  variant.base_url = orvanta::build::kBaseUrl;
  return orvanta::host_main(argc, argv, variant);
}
