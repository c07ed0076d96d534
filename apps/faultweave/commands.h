// The batch command line's subcommands. Each lives in its own file and registers itself at start-up
// with FW_REGISTER_COMMAND; main() only parses and dispatches.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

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
