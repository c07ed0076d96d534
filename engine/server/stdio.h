// The line service over standard input and output: one JSON request per line in, one compact
// JSON response per line out, in order.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace engine::server {

// What the service answers to one input line (already stripped of surrounding white space and
// not empty): the response line without its line feed.
std::string handle_line(std::string_view line);

// Reads lines until an empty line or the end of input.
void serve(std::istream& in, std::ostream& out);
void serve();

}  // namespace engine::server
