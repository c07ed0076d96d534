/*
 * Routes a request object to its handler by name and wraps the outcome in a response envelope with
 * the same id. Handlers report failure by throwing; handle_request turns the exception's kind into
 * an error code and logs it. The ping, status and shutdown handlers live here too. The shutdown
 * action is the one piece of changeable state shared between threads, and it is reached only under
 * its mutex.
 */
#include "engine/server/dispatch.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/exceptions.h"
#include "engine/logging.h"
#include "engine/server/error_translation.h"
#include "engine/server/handlers.h"
#include "engine/server/jobs.h"
#include "engine/util/format.h"
#include "engine/version.h"

namespace engine::server {

namespace {

logging::Logger& log() {
  static logging::Logger& l = logging::get_logger("engine.server");
  return l;
}

// A function-local static is built on first use, and safely so under concurrent calls, so it
// exists even for a caller running during static initialisation.
std::mutex& shutdown_mutex() {
  static std::mutex m;
  return m;
}

std::function<void()>& shutdown_action() {
  // std::_Exit runs no static destructors, so objects that other threads still use are not torn
  // down under them.
  static std::function<void()> action = [] { std::_Exit(0); };
  return action;
}

// Resident memory in bytes, or -1.
long long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0;
  long long resident = 0;
  // The first two fields are total and resident size, both in pages, hence the multiplication by
  // the page size.
  if (!(statm >> size >> resident)) return -1;
  return resident * sysconf(_SC_PAGESIZE);
}

// Seconds since the operating system created this process, or -1.
double process_age_seconds() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The command name stands in parentheses and may itself hold spaces or a closing parenthesis, so
  // only the last one marks its end.
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // Fields after the command name start at field 3 (state); start time is field 22.
  for (int i = 3; i < 22; ++i)
    if (!(rest >> field)) return -1;
  unsigned long long start_ticks = 0;
  if (!(rest >> start_ticks)) return -1;
  std::ifstream uptime_file("/proc/uptime");
  double system_uptime = 0;
  if (!(uptime_file >> system_uptime)) return -1;
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return -1;
  // Start time is in clock ticks since boot. With an uptime of 1000 s, 95000 ticks at 100 per
  // second give an age of 50 s.
  return system_uptime - static_cast<double>(start_ticks) / static_cast<double>(ticks);
}

// Imitates the layout of a Python traceback but holds no stack frames, only the method, the
// exception type and its message.
std::string trace_of(const std::exception& e, const std::string& method) {
  return "Traceback (most recent call last):\n  handler for method \"" + method + "\"\n" + exception_type_name(e) +
         ": " + e.what();
}

}  // namespace

void set_shutdown_action(std::function<void()> action) {
  std::lock_guard lock(shutdown_mutex());
  shutdown_action() = std::move(action);
}

// Booleans are spelled True and False, unlike JSON. The string "7" and the number 7 look the same
// in the log.
std::string id_text(const ordered_json& id) {
  if (id.is_null()) return "None";
  if (id.is_string()) return id.get<std::string>();
  if (id.is_boolean()) return id.get<bool>() ? "True" : "False";
  if (id.is_number_float()) return util::format_real(id.get<double>());
  return util::dump_compact(id);
}

// Empty detail and hint are left out, so a client must treat both fields as optional.
ordered_json error_response(const ordered_json& id, const std::string& message, const std::string& detail, int code,
                             const std::string& user_hint) {
  ordered_json error = ordered_json::object();
  error["code"] = code;
  error["message"] = message;
  if (!detail.empty()) error["detail"] = detail;
  if (!user_hint.empty()) error["user_hint"] = user_hint;
  ordered_json response = ordered_json::object();
  response["id"] = id;
  response["error"] = std::move(error);
  return response;
}

ordered_json handle_ping(const ordered_json&) { return ordered_json{{"status", "ok"}, {"version", VERSION}}; }

ordered_json handle_status(const ordered_json&) {
  double memory_mb = 0;
  long long uptime = 0;
  long long rss = resident_bytes();
  double age = process_age_seconds();
  // Both readings must succeed; if either fails, memory and uptime are both reported as 0 and the
  // status stays ok.
  if (rss >= 0 && age >= 0) {
    memory_mb = util::round_to(static_cast<double>(rss) / 1048576.0, 2);
    uptime = static_cast<long long>(age);
  }
  ordered_json result = ordered_json::object();
  result["status"] = "ok";
  result["version"] = VERSION;
  result["memory_mb"] = memory_mb;
  result["uptime_seconds"] = uptime;
  return result;
}

ordered_json handle_shutdown(const ordered_json&) {
  std::function<void()> action;
  {
    std::lock_guard lock(shutdown_mutex());
    // Copied under the lock and run without it, so the delay blocks nobody, and replacing the
    // action later does not affect a shutdown already under way.
    action = shutdown_action();
  }
  // Detached: the delayed exit must not keep the process alive, and the response goes out first.
  std::thread([action] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    action();
  }).detach();
  return ordered_json{{"status", "shutting_down"}};
}

const std::vector<std::pair<std::string, MethodHandler>>& method_table() {
  static const std::vector<std::pair<std::string, MethodHandler>> table = {
      {"ping", handle_ping},         {"parse", handle_parse},       {"analyze", handle_analyze},
      {"generate", handle_generate}, {"export", handle_generate},   {"shutdown", handle_shutdown},
      {"status", handle_status},     {"config", handle_config},     {"open_file", handle_open_file},
      {"lint", handle_lint},         {"progress", handle_progress}, {"profiles", handle_profiles},
  };
  return table;
}

// A request that is not an object keeps the defaults and ends as an unknown method with a null id.
// Params are passed on in whatever JSON type they came, so handlers must check the shape
// themselves.
ordered_json handle_request(const ordered_json& request) {
  ordered_json id = nullptr;
  std::string method;
  ordered_json params = ordered_json::object();
  if (request.is_object()) {
    if (auto it = request.find("id"); it != request.end()) id = *it;
    if (auto it = request.find("method"); it != request.end())
      method = it->is_string() ? it->get<std::string>() : util::dump_compact(*it);
    if (auto it = request.find("params"); it != request.end()) params = *it;
  }

  log().debug("Handling request: method=" + method + ", id=" + id_text(id));

  // Points into the static table, which is never changed after it is built, so the pointer stays
  // valid during the call.
  const MethodHandler* handler = nullptr;
  for (const auto& [name, h] : method_table())
    if (name == method) {
      handler = &h;
      break;
    }
  if (handler == nullptr) {
    log().warning("Unknown method: " + method);
    return error_response(id, "Unknown method: " + method, "", CODE_UNKNOWN_METHOD);
  }

  try {
    ordered_json result = (*handler)(params);
    log().debug("Request " + id_text(id) + " completed successfully");
    ordered_json response = ordered_json::object();
    response["id"] = id;
    response["result"] = std::move(result);
    return response;
  } catch (const std::exception& e) {
    std::string trace = trace_of(e, method);
    log().error("Request " + id_text(id) + " failed: " + e.what() + "\n" + trace);
    int code = CODE_GENERIC;
    switch (error_kind_of(e)) {
      case ErrorKind::INPUT:
        code = CODE_INPUT;
        break;
      case ErrorKind::PROCESSING:
        code = CODE_PROCESSING;
        break;
      case ErrorKind::OUTPUT:
        code = CODE_OUTPUT;
        break;
      case ErrorKind::OTHER:
        break;
    }
    if (code != CODE_GENERIC) {
      // The cast to a reference throws std::bad_cast on a mismatch, so error_kind_of must give a
      // kind other than OTHER only for FaultweaveError types.
      auto [message, hint] = translate_exception(dynamic_cast<const FaultweaveError&>(e));
      return error_response(id, message, trace, code, hint);
    }
    return error_response(id, e.what(), trace, CODE_GENERIC);
  } catch (...) {
    // Reached for thrown values not derived from std::exception, which carry no message to pass
    // on.
    log().error("Request " + id_text(id) + " failed: unknown error");
    return error_response(id, "Unknown error", "", CODE_GENERIC);
  }
}

}  // namespace engine::server
