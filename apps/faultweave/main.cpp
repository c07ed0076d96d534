// faultweave: the batch command line. Subcommands register themselves (see commands.h).
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <vector>

#include "apps/faultweave/commands.h"
#include "engine/lint/texts.h"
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

namespace {

std::atomic<bool> progress_line_open{false};

// The log's own stderr handler, which first ends a drawn progress bar's line.
class VerboseHandler : public engine::logging::StreamHandler {
 public:
  VerboseHandler() : StreamHandler(stderr, engine::logging::Level::NOTSET, engine::logging::TimeFormat::Milliseconds) {}

 protected:
  void write_line(const std::string& line) override {
    end_progress_line();
    StreamHandler::write_line(line);
  }
};

// Without -v: a warning is one plain "Warning: ..." line (its first line only), and errors are
// left to the command, which reports its failure once with the hint. The log's layout (time,
// level, logger) and traces are for -v.
class TerseHandler : public engine::logging::Handler {
 public:
  TerseHandler() : Handler(engine::logging::Level::WARNING, engine::logging::TimeFormat::Milliseconds) {}

 protected:
  void write_line(const std::string& line) override {
    // The line reads "<date> <time> [LEVEL] <logger>: <message>".
    std::size_t level_at = line.find(" [");
    std::size_t level_end = line.find("] ", level_at == std::string::npos ? 0 : level_at);
    if (level_at == std::string::npos || level_end == std::string::npos) return;
    if (line.compare(level_at + 2, level_end - level_at - 2, "WARNING") != 0) return;
    std::size_t message_at = line.find(": ", level_end);
    if (message_at == std::string::npos) return;
    std::string message = line.substr(message_at + 2);
    message = message.substr(0, message.find('\n'));
    end_progress_line();
    std::fprintf(stderr, "Warning: %s\n", message.c_str());
    std::fflush(stderr);
  }
};

}  // namespace

void setup_cli_logging(bool verbose) {
  using namespace engine::logging;
  Logger& root = root_logger();
  if (!root.has_handlers()) {
    if (verbose)
      root.add_handler(std::make_shared<VerboseHandler>());
    else
      root.add_handler(std::make_shared<TerseHandler>());
  }
  root.set_level(verbose ? Level::INFO : Level::WARNING);
  // The engine logger would otherwise stay at the level a service sets; batch runs follow the root.
  get_logger("engine").set_level(verbose ? Level::INFO : Level::WARNING);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

int terminal_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string progress_bar_line(const std::string& message, int percent, int columns) {
  percent = std::clamp(percent, 0, 100);
  // "[" bar "] " "100%" " " message, within columns - 1.
  const int room = std::max(columns - 1, 1);
  // The bar gives way first: it keeps 20 columns for the percentage and the message, and goes
  // when fewer than 5 are left for it.
  const int bar = std::clamp(room - 3 - 20, 0, 30);
  std::string line = "\r\033[K";
  int used = 0;
  if (bar >= 5) {
    int filled = percent * bar / 100;
    line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(bar - filled), '.') + "] ";
    used += bar + 3;
  }
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", percent);
  line += pct;
  used += 4;
  // The message, cut to the room left (counted in code points).
  int left = room - used - 1;
  if (left > 0 && !message.empty()) {
    line += ' ';
    int count = 0;
    for (std::size_t i = 0; i < message.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(message[i]);
      if ((b & 0xC0) != 0x80 && ++count > left) break;
      line += message[i];
    }
  }
  return line;
}

std::string message_language(const std::string& option) {
  return option.empty() ? engine::lint::default_lint_language() : engine::lint::lint_language(option);
}

std::string say(std::string_view key, std::string_view language, const engine::i18n::TemplateValues& values) {
  try {
    return engine::i18n::te("cli." + std::string(key), engine::i18n::from_code(language), values);
  } catch (const std::exception&) {
    return std::string(key);
  }
}

std::string parse_error_message(const CLI::ParseError& error, std::string_view language) {
  // CLI11 words its errors "<option>: <detail>"; the parts are taken from that wording.
  const std::string what = error.what();
  const std::size_t colon = what.find(": ");
  const std::string head = colon == std::string::npos ? what : what.substr(0, colon);
  const std::string rest = colon == std::string::npos ? std::string() : what.substr(colon + 2);
  auto text = [&](std::string_view key, const engine::i18n::TemplateValues& values) {
    return say("parse." + std::string(key), language, values);
  };
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !rest.empty())
    return text("unexpected", {{"arguments", rest}});
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    if (what == "A subcommand is required") return text("subcommand_required", {});
    const std::string tail = " is required";
    if (what.ends_with(tail) && what.find(' ') == what.size() - tail.size())
      return text("required", {{"option", what.substr(0, what.size() - tail.size())}});
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && !rest.empty() && head.starts_with("-"))
    return text("value_missing", {{"option", head}});
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr && !rest.empty()) {
    for (const auto& [prefix, key] : {std::pair<std::string_view, std::string_view>{"File does not exist: ", "no_file"},
                                      {"Directory does not exist: ", "no_folder"},
                                      {"Path does not exist: ", "no_path"}})
      if (rest.starts_with(prefix)) return text(key, {{"option", head}, {"path", rest.substr(prefix.size())}});
    if (const std::size_t at = rest.find(" not in {"); at != std::string::npos)
      return text("not_a_choice", {{"option", head}, {"value", rest.substr(0, at)}, {"choices", rest.substr(at + 8)}});
    return text("bad_value", {{"option", head}, {"detail", rest}});
  }
  return text("other", {{"detail", what}});
}

void set_progress_line_open(bool open) { progress_line_open.store(open); }

void end_progress_line() {
  if (progress_line_open.exchange(false)) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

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
    // The --lang the line asked for, when the parser got that far; else the user's language.
    std::string asked;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--lang" && i + 1 < argc) asked = argv[i + 1];
      if (arg.starts_with("--lang=")) asked = std::string(arg.substr(7));
    }
    const std::string language = message_language(asked);
    if (language == "en") {
      app.exit(e);
    } else {
      std::cerr << parse_error_message(e, language) << "\n" << say("parse.help", language) << "\n";
    }
    return EXIT_USAGE;
  }
  for (const auto& c : commands)
    if (c.app != nullptr && c.app->parsed()) return c.run();
  std::cerr << app.help();
  return EXIT_USAGE;
}
