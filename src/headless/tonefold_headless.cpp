// main() of `tonefold-headless`; the host itself is headless/host.h.
#include "headless/host.h"

int main() {
  return tf::headless::run_host();
}
