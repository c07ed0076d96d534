// The batch command line's subcommands. Each lives in its own file and registers itself at start-up
// with FW_REGISTER_COMMAND; main() only parses and dispatches.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "engine/i18n/dictionary.h"

namespace faultweave_cli {

// Exit codes shared by every subcommand.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // the job failed (for lint: critical findings)
inline constexpr int EXIT_USAGE = 2;   // bad command line or unusable input

struct Subcommand {
  CLI::App* app = nullptr;
  std::function<int()> run;  // called when this subcommand was chosen; returns the exit code
};

using CommandFactory = Subcommand (*)(CLI::App& parent);

// Adds a factory; `order` sorts the subcommands in --help.
bool register_command(int order, CommandFactory factory);

// The language of a command's own messages: `option` (a --lang value) when given, else the
// output-language setting, else the locale (LC_ALL, LC_MESSAGES, LANG), else English.
std::string message_language(const std::string& option);

// The command line's message `key` (under "cli.") in `language`, filled from `values`; the key
// itself when the dictionary cannot be read (a damaged installation still says something).
std::string say(std::string_view key, std::string_view language, const engine::i18n::TemplateValues& values = {});

// A command-line parse error (unknown option, missing value ...) as one line in `language`.
std::string parse_error_message(const CLI::ParseError& error, std::string_view language);

// Sets up logging for batch use: warnings and errors of every logger on standard error, with
// millisecond time stamps; `verbose` shows info lines too.
void setup_cli_logging(bool verbose);

// True when standard error is a terminal (progress bar rather than plain lines).
bool stderr_is_terminal();

// The width of the terminal on standard error, in columns; 80 when it does not say.
int terminal_columns();

// One redraw of the progress bar for a terminal `columns` wide: carriage return, erase the line,
// then "[####....]  42% message", the bar narrowed and the message cut so that the whole fits in
// columns - 1 (a line that fills the last column wraps on some terminals).
std::string progress_bar_line(const std::string& message, int percent, int columns);

// A drawn bar leaves the cursor on its line; anything else written to standard error (a log
// line, the failure) first ends that line, so it never lands behind the bar.
void set_progress_line_open(bool open);
void end_progress_line();

}  // namespace faultweave_cli

#define FW_REGISTER_COMMAND(order, factory) \
  static const bool fw_registered_##factory = ::faultweave_cli::register_command(order, factory)
