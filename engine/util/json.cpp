/*
 * Converts between ordered_json values and text in both directions. Writing goes through the
 * library's dump or through PrettyJsonWriter, whose calls append to one string and share a stack
 * of open levels that decides commas and indentation. Reading runs the library's SAX parser into
 * LinearBuilder, which fills the caller's root in place and stops when a nesting or member limit
 * is passed. Parse errors leave as exceptions, so a false result from the parser means a limit was
 * hit; the file functions add the path to syntax errors.
 */
#include "engine/util/json.h"

#include <unordered_map>
#include <vector>

#include "engine/exceptions.h"
#include "engine/util/file.h"

namespace engine::util {

// An indent of -1 puts everything on one line. The replace handler turns invalid UTF-8 into
// U+FFFD, where the default handler would throw.
std::string dump_compact(const ordered_json& value, bool ascii_only) {
  return value.dump(-1, ' ', ascii_only, ordered_json::error_handler_t::replace);
}

std::string dump_pretty(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

void PrettyJsonWriter::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

// Before a value: an array element goes on a line of its own, after a comma from the one before;
// an object member's value follows its name.
void PrettyJsonWriter::place() {
  // key() has already written the comma, the line break and the name, so only the flag is cleared.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.members++ > 0) out_ += ',';
  newline_indent(levels_.size());
}

// place() must run before the push: the bracket counts as a member of the enclosing level and is
// indented to that level.
void PrettyJsonWriter::open(char bracket) {
  place();
  out_ += bracket;
  levels_.push_back({bracket == '{', 0});
}

// Needs an open level. Popping before indenting lines the bracket up with the line that opened it;
// an empty container stays on one line as {} or [].
void PrettyJsonWriter::close(char bracket) {
  const bool empty = levels_.back().members == 0;
  levels_.pop_back();
  if (!empty) newline_indent(levels_.size());
  out_ += bracket;
}

// Valid only while an object is the innermost open level, and a value, null or container must
// follow. The name goes through string(), because value() would call place() and count it as a
// member.
void PrettyJsonWriter::key(std::string_view name) {
  Level& level = levels_.back();
  if (level.members++ > 0) out_ += ',';
  newline_indent(levels_.size());
  string(name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyJsonWriter::string(std::string_view text) {
  // Printable ASCII without quote or backslash is written as it is; anything else (escapes,
  // UTF-8, invalid bytes) the way the JSON library writes it.
  bool plain = true;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || b == '"' || b == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out_ += '"';
    out_.append(text);
    out_ += '"';
  } else {
    out_ += ordered_json(std::string(text)).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
}

void PrettyJsonWriter::value(std::string_view text) {
  place();
  string(text);
}

void PrettyJsonWriter::value(bool b) {
  place();
  out_ += b ? "true" : "false";
}

void PrettyJsonWriter::null() {
  place();
  out_ += "null";
}

void PrettyJsonWriter::value(const ordered_json& v) {
  place();
  // The dump is indented as if it stood at depth zero, so each line after the first is shifted.
  // With an indent of 2 and two levels open, those lines gain 4 spaces.
  const std::string text = v.dump(indent_, ' ', false, ordered_json::error_handler_t::replace);
  // Its lines indented to this depth; a string inside never holds a raw line break.
  const std::size_t depth = levels_.size() * static_cast<std::size_t>(indent_);
  std::size_t from = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    out_.append(text, from, nl + 1 - from);
    out_.append(depth, ' ');
    from = nl + 1;
  }
  out_.append(text, from, std::string::npos);
}

// Scans without validating: only brackets outside strings count. For [{"a":"]"}] the depth goes 1,
// 2, 1, 0 and the result is 2. An unmatched closer at depth zero is ignored, which keeps the
// unsigned counter from wrapping.
std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

namespace {

// Builds the value as the reader reports it. Open containers sit on a stack of pointers; a
// container's pointer stays valid because nothing is added to its parent while it is open.
class LinearBuilder {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  LinearBuilder(ordered_json& root, const JsonLimits& limits) : root_(root), limits_(limits) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(ordered_json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    if (!deeper()) return false;
    ordered_json* made = put_container(ordered_json::object());
    if (made == nullptr) return false;
    open_.push_back({made, {}});
    return true;
  }
  // Finds or appends the member and points slot_ at its value, which the next event fills. A
  // repeated name reuses its entry, so the last value wins at the first one's position. Repeats
  // count towards max_members but not towards max_object_members.
  bool key(string_t& name) {
    Open& o = open_.back();
    if (++members_ > limits_.max_members)
      return fail("more than " + std::to_string(limits_.max_members) + " object members");
    // ordered_map's own insertion searches all existing names each time; appending through its
    // vector base avoids that, so uniqueness must be ensured here.
    auto& items = static_cast<Items&>(*o.value->get_ptr<ordered_json::object_t*>());
    // Small objects are searched; a large one gets an index of its names.
    std::size_t found = items.size();
    if (o.index.empty() && items.size() < INDEX_FROM) {
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].first == name) {
          found = i;
          break;
        }
    } else {
      // Built once, when a key arrives with INDEX_FROM members present: the 33rd distinct name
      // first indexes the 32 before it. Afterwards the non-empty index keeps this branch in use.
      if (o.index.empty())
        for (std::size_t i = 0; i < items.size(); ++i) o.index.emplace(items[i].first, i);
      // Stores the position a new member is about to take. The index copies the name, so moving it
      // into items below is harmless.
      auto [it, added] = o.index.emplace(name, items.size());
      if (!added) found = it->second;
    }
    if (found == items.size()) {
      if (items.size() >= limits_.max_object_members)
        return fail("more than " + std::to_string(limits_.max_object_members) + " members in one object");
      items.emplace_back(std::move(name), nullptr);
    }
    slot_ = &items[found].second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (!deeper()) return false;
    ordered_json* made = put_container(ordered_json::array());
    if (made == nullptr) return false;
    open_.push_back({made, {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    --depth_;
    return true;
  }
  // Throws instead of returning false. The casts recover the concrete type, since throwing the
  // base reference would slice it; out_of_range covers numbers too large for a double, such as
  // 1e999.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The same errors ordered_json::parse throws.
    if (const auto* e = dynamic_cast<const json::parse_error*>(&ex)) throw *e;
    if (const auto* e = dynamic_cast<const json::out_of_range*>(&ex)) throw *e;
    throw std::runtime_error(ex.what());
  }

  const std::string& failure() const { return failure_; }

 private:
  using Items = std::vector<std::pair<const std::string, ordered_json>>;
  static constexpr std::size_t INDEX_FROM = 32;
  struct Open {
    ordered_json* value;
    std::unordered_map<std::string, std::size_t> index;
  };

  // Returning false from an event makes the parser stop, leaving the reason for parse_json to
  // collect.
  bool fail(std::string why) {
    failure_ = std::move(why);
    return false;
  }
  // Counts the container before it is created: with max_depth 3, [[[ passes and a fourth bracket
  // fails. The end events undo the count.
  bool deeper() {
    if (++depth_ > limits_.max_depth)
      return fail("nesting deeper than " + std::to_string(limits_.max_depth) + " levels");
    return true;
  }
  // Where the next value goes: the root, the member just named, or the end of an array.
  ordered_json* target() {
    if (open_.empty()) return &root_;
    ordered_json& top = *open_.back().value;
    if (top.is_object()) return slot_;
    // Appending may move earlier elements, which is harmless because any container among them is
    // already closed.
    top.get_ptr<ordered_json::array_t*>()->emplace_back(nullptr);
    return &top.back();
  }
  template <typename T>
  bool put(T&& v) {
    *target() = ordered_json(std::forward<T>(v));
    return true;
  }
  ordered_json* put_container(ordered_json empty) {
    ordered_json* t = target();
    *t = std::move(empty);
    return t;
  }

  ordered_json& root_;
  JsonLimits limits_;
  std::vector<Open> open_;
  // Set by key() and used by the very next value; a nested object may then overwrite it, since the
  // outer object names its next member before needing it again.
  ordered_json* slot_ = nullptr;
  std::size_t depth_ = 0;
  std::size_t members_ = 0;
  std::string failure_;
};

}  // namespace

ordered_json parse_json(std::string_view text, const JsonLimits& limits) {
  ordered_json root;
  LinearBuilder builder(root, limits);
  if (!ordered_json::sax_parse(text.begin(), text.end(), &builder)) throw JsonLimitError(builder.failure());
  return root;
}

// Copying the base keeps the error's id and byte position, so handlers for json::parse_error still
// work.
JsonFileError::JsonFileError(const json::parse_error& error, const std::filesystem::path& path)
    : json::parse_error(error), message_("Invalid JSON in " + path.string() + ": " + error.what()) {}

ordered_json parse_json_file_text(std::string_view text, const std::filesystem::path& path) {
  try {
    return parse_json(text);
  } catch (const json::parse_error& e) {
    throw JsonFileError(e, path);
  }
}

// read_file runs outside the try block, so its exceptions reach the caller unchanged.
ordered_json read_json_file(const std::filesystem::path& path) { return parse_json_file_text(read_file(path), path); }

}  // namespace engine::util
