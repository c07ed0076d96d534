#include "engine/server/main_entry.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "engine/logging.h"
#include "engine/server/http.h"
#include "engine/server/stdio.h"
#include "engine/version.h"

namespace engine::server {

int main_entry(int argc, char** argv) {
  CLI::App app{"Faultweave JSON-RPC Server"};
  bool http = false;
  int port = 8765;
  std::string host = "127.0.0.1";
  std::string log_level = "INFO";
  app.add_flag("--http", http, "Run as HTTP server (default: stdio mode)");
  // 0 asks the system for a free port (the log names the one bound), as tests and scripts do.
  app.add_option("--port", port, "HTTP port (default: 8765)")->check(CLI::Range(0, 65535));
  app.add_option("--host", host, "HTTP host (default: 127.0.0.1)");
  // Any case on the command line; the canonical upper-case name from here on.
  app.add_option("--log-level", log_level, "Log level (default: INFO)")
      ->transform(CLI::IsMember({"DEBUG", "INFO", "WARNING", "ERROR"}, CLI::ignore_case));
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;  // a command-line error, as every command of ours reports it
  }

  try {
    logging::setup_engine_logging();
  } catch (const std::exception& e) {
    std::cerr << "Cannot set up logging: " << e.what() << "\n";
    return 1;
  }
  logging::Logger& engine_log = logging::get_logger("engine");
  if (!engine_log.has_handlers()) engine_log.add_handler(std::make_shared<logging::StreamHandler>(stderr));
  engine_log.set_level(*logging::parse_level(log_level));
  engine_log.info(std::string("Faultweave Server v") + VERSION + " starting (log_level=" + log_level + ")");

  if (http) {
    try {
      serve_http(host, port);
    } catch (const std::exception& e) {
      logging::get_logger("engine.server").error(std::string("HTTP service failed: ") + e.what());
      std::cerr << "Hint: stop the program that holds the port, or start with --port and a free port\n";
      return 1;
    }
    // Requests cut off by the stop (already answered as cancelled) may still be running on their
    // threads: end here rather than destroy what they use under them. Log lines are written
    // whole as they come; only the standard streams need flushing.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  serve();
  return 0;
}

}  // namespace engine::server
