// main() of `tonefold-headless`: without arguments the JSON-lines host (headless/host.h),
// with --watch the same host as a service that converts what arrives in the watched folders,
// else the subcommand the first argument names.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_config.h"
#include "base/catalogue.h"
#include "base/product.h"
#include "headless/cli_convert.h"
#include "headless/cli_options.h"
#include "headless/cli_screen.h"
#include "headless/host.h"
#include "headless/texts.h"
#include "platform/environment.h"

namespace {

struct Subcommand {
  std::string_view name;
  int (*run)(std::span<const std::string> args);  // the arguments after the name
};

constexpr Subcommand kSubcommands[] = {
    {"convert", tf::headless::run_convert},
};

// The first argument is no subcommand: help, the version, or a usage error.
int not_a_subcommand(const std::string& first) {
  using namespace tf;
  use_language(RunConfig::language_from_environment());
  if (first == "--help" || first == "-h") {
    std::fputs(headless::help_text("tonefold-headless").c_str(), stdout);
    return headless::kExitDone;
  }
  if (first == "--version") {
    std::printf("tonefold-headless %s\n", product::version);
    return headless::kExitDone;
  }
  std::fprintf(stderr, "tonefold-headless: %s\n%s\n",
               tr(headless::kUnknownCommand, {{"command", headless::printable(first)}}).c_str(),
               tr(headless::kTryHelp, {{"command", "tonefold-headless"}}).c_str());
  return headless::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = tf::platform::program_arguments(argc, argv);
  if (args.empty()) return tf::headless::run_host();
  if (args[0] == "--watch" && args.size() == 1) return tf::headless::run_host(/*watch=*/true);
  for (const Subcommand& sub : kSubcommands)
    if (args[0] == sub.name) return sub.run(std::span(args).subspan(1));
  return not_a_subcommand(args[0]);
}
