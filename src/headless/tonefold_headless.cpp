// main() of `tonefold-headless`; the host itself is headless/host.h.
#include <cstring>

#include "headless/host.h"

int main(int argc, char** argv) {
  // --watch: a service that converts what arrives in the watched folders (README.md).
  const bool watch = argc > 1 && std::strcmp(argv[1], "--watch") == 0;
  return tf::headless::run_host(watch);
}
