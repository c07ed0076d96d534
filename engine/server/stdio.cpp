#include "engine/server/stdio.h"

#include <iostream>

#include "engine/server/dispatch.h"
#include "engine/server/http.h"
#include "engine/util/text.h"

namespace engine::server {

std::string handle_line(std::string_view line) {
  ordered_json request;
  try {
    // Bounded depth (values are copied and written recursively) and members (so one line
    // cannot hold the service for minutes).
    request = util::parse_json(line, REQUEST_JSON_LIMITS);
  } catch (const util::JsonLimitError& e) {
    return util::dump_compact(error_response(nullptr, std::string("Invalid JSON: ") + e.what()), true);
  } catch (const ordered_json::exception& e) {
    // Not only parse_error: a number beyond the range of a double ("1E400") is out_of_range.
    // Escaped to ASCII: the reader's description may quote the offending bytes.
    return util::dump_compact(error_response(nullptr, std::string("Invalid JSON: ") + e.what()), true);
  }
  if (!request.is_object()) {
    return util::dump_compact(
        error_response(nullptr, std::string("Invalid request: expected a JSON object, got ") + request.type_name()));
  }
  return util::dump_compact(handle_request(request));
}

void serve(std::istream& in, std::ostream& out) {
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = util::strip(raw);
    if (line.empty()) break;
    std::string response = handle_line(line);
    response.push_back('\n');
    out.write(response.data(), static_cast<std::streamsize>(response.size()));
    out.flush();
  }
}

void serve() {
  std::ios::sync_with_stdio(false);
  serve(std::cin, std::cout);
}

}  // namespace engine::server
