// faultweave: the batch command line. Subcommands register themselves (see commands.h).
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "apps/faultweave/commands.h"
#include "engine/logging.h"
#include "engine/version.h"

namespace faultweave_cli {

namespace {
std::vector<std::pair<int, CommandFactory>>& factories() {
  static std::vector<std::pair<int, CommandFactory>> list;
  return list;
}
}  // namespace

bool register_command(int order, CommandFactory factory) {
  factories().emplace_back(order, factory);
  return true;
}

void setup_cli_logging(bool verbose) {
  using namespace engine::logging;
  Logger& root = root_logger();
  if (!root.has_handlers())
    root.add_handler(std::make_shared<StreamHandler>(stderr, Level::NOTSET, TimeFormat::Milliseconds));
  root.set_level(verbose ? Level::INFO : Level::WARNING);
  // The engine logger would otherwise stay at the level a service sets; batch runs follow the root.
  get_logger("engine").set_level(verbose ? Level::INFO : Level::WARNING);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace faultweave_cli

int main(int argc, char** argv) {
  using namespace faultweave_cli;
  CLI::App app{"Faultweave: draft a Design FMEA (AIAG-VDA) from a KiCad schematic or a BOM plus netlist, "
               "and lint FMEA workbooks."};
  app.set_version_flag("--version", std::string("faultweave ") + engine::VERSION);
  app.require_subcommand(1);
  std::vector<std::pair<int, CommandFactory>> list = factories();
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Subcommand> commands;
  for (const auto& [order, factory] : list) commands.push_back(factory(app));
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return EXIT_USAGE;
  }
  for (const auto& c : commands)
    if (c.app != nullptr && c.app->parsed()) return c.run();
  std::cerr << app.help();
  return EXIT_USAGE;
}
