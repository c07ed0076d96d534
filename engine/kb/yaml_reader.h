// The YAML reading every loader of the knowledge package shares: a file's entries with their
// line numbers, the allowed keys, texts, lists and bilingual texts, each failure naming file and line.
#pragma once

#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kb/part_knowledge.h"

namespace engine::kb::detail {

// ---- reading ----------------------------------------------------------------------------

[[noreturn]] inline void fail(const std::string& file, int line, const std::string& message) {
  throw KnowledgeError(file + ":" + std::to_string(line) + ": " + message, "",
                       "Correct the knowledge package file (faultweave kb check lists every problem)");
}

inline int line_of(const YAML::Node& n) { return n.Mark().line + 1; }

// Wraps one file path; it keeps no parsed state, so load() parses again on each call and the other
// methods work on nodes handed to them. Those nodes must come from this file, or failures name the
// wrong one.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}
  const std::string& file() const { return file_; }

  YAML::Node load() const {
    try {
      return YAML::LoadFile(file_);
    } catch (const YAML::BadFile&) {
      // BadFile derives from YAML::Exception, so its handler has to stand first to be reached.
      fail(file_, 0, "cannot be read");
    } catch (const YAML::Exception& e) {
      fail(file_, e.mark.line + 1, "not valid YAML: " + e.msg);
    }
  }

  // The top-level list under `key`.
  YAML::Node list(const YAML::Node& root, std::string_view key) const {
    if (!root.IsMap()) fail(file_, root.IsNull() ? 1 : line_of(root), "expected a mapping with '" + std::string(key) + "'");
    YAML::Node n = root[std::string(key)];
    if (!n) fail(file_, line_of(root), "missing '" + std::string(key) + "'");
    if (!n.IsSequence()) fail(file_, line_of(n), "'" + std::string(key) + "' must be a list");
    return n;
  }

  // Rejecting unknown keys makes a misspelt optional key fail instead of being silently skipped.
  void keys(const YAML::Node& entry, std::initializer_list<std::string_view> allowed) const {
    if (!entry.IsMap()) fail(file_, line_of(entry), "each entry must be a mapping");
    for (const auto& kv : entry) {
      // A key that is itself a list or mapping makes as() throw a YAML::Exception, which the
      // loader around the read turns into a failure with its line.
      const std::string k = kv.first.as<std::string>();
      if (std::find(allowed.begin(), allowed.end(), k) == allowed.end())
        fail(file_, line_of(kv.first), "unknown key '" + k + "'");
    }
  }

  // An absent key and an explicit null count the same: empty text, or a failure when required. A
  // required text also rejects ''; an optional one accepts it.
  std::string text(const YAML::Node& entry, std::string_view key, bool required = false) const {
    const YAML::Node n = entry[std::string(key)];
    if (!n || n.IsNull()) {
      if (required) fail(file_, line_of(entry), "missing '" + std::string(key) + "'");
      return {};
    }
    if (!n.IsScalar()) fail(file_, line_of(n), "'" + std::string(key) + "' must be a text");
    std::string s = n.as<std::string>();
    if (required && s.empty()) fail(file_, line_of(n), "'" + std::string(key) + "' is empty");
    return s;
  }

  std::vector<std::string> texts(const YAML::Node& entry, std::string_view key) const {
    const YAML::Node n = entry[std::string(key)];
    std::vector<std::string> out;
    if (!n || n.IsNull()) return out;
    // Shorthand: a lone text stands for a list of one, so 'key: a' and 'key: [a]' give the same.
    if (n.IsScalar()) return {n.as<std::string>()};
    if (!n.IsSequence()) fail(file_, line_of(n), "'" + std::string(key) + "' must be a text or a list of texts");
    for (const auto& item : n) {
      if (!item.IsScalar()) fail(file_, line_of(item), "'" + std::string(key) + "' must hold texts");
      out.push_back(item.as<std::string>());
    }
    return out;
  }

  double confidence(const YAML::Node& entry) const {
    const YAML::Node n = entry["confidence"];
    if (!n) fail(file_, line_of(entry), "missing 'confidence'");
    double v = 0;
    try {
      v = n.as<double>();
    } catch (const YAML::Exception&) {
      fail(file_, line_of(n), "'confidence' must be a number");
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is rejected
    // too.
    if (!(v > 0.0 && v <= 1.0)) fail(file_, line_of(n), "'confidence' must lie in (0, 1]");
    // As written (0.94, not the nearest binary fraction's long decimal form in reports).
    return std::round(v * 1e4) / 1e4;
  }

  // A number under `key`; absent: `fallback` unless required.
  double number(const YAML::Node& entry, std::string_view key, bool required, double fallback = 0.0) const {
    const YAML::Node n = entry[std::string(key)];
    if (!n || n.IsNull()) {
      if (required) fail(file_, line_of(entry), "missing '" + std::string(key) + "'");
      return fallback;
    }
    double v = 0;
    // decode returns false where as() would throw, so one test covers text it cannot read as a
    // number and the infinities and NaN that YAML allows.
    if (!n.IsScalar() || !YAML::convert<double>::decode(n, v) || !std::isfinite(v))
      fail(file_, line_of(n), "'" + std::string(key) + "' must be a number");
    return v;
  }

  bool boolean(const YAML::Node& entry, std::string_view key, bool fallback) const {
    const YAML::Node n = entry[std::string(key)];
    if (!n || n.IsNull()) return fallback;
    bool v = false;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v))
      fail(file_, line_of(n), "'" + std::string(key) + "' must be true or false");
    return v;
  }

  // Both languages are required and must not be empty, and no third key is allowed.
  LocalText local(const YAML::Node& entry, std::string_view key) const {
    const YAML::Node n = entry[std::string(key)];
    if (!n) fail(file_, line_of(entry), "missing '" + std::string(key) + "'");
    keys(n, {"en", "ja"});
    return {text(n, "en", true), text(n, "ja", true)};
  }

  // Compiles the pattern only to test it and drops the result. Case is ignored, and RE2's own
  // logging is off because the error goes into the failure message. An empty pattern counts as
  // none.
  void pattern(const std::string& p, const YAML::Node& entry) const {
    if (p.empty()) return;
    RE2::Options o;
    o.set_case_sensitive(false);
    o.set_log_errors(false);
    RE2 re(p, o);
    if (!re.ok()) fail(file_, line_of(entry), "pattern '" + p + "' does not compile: " + re.error());
  }

  Origin origin(const YAML::Node& entry) const { return {file_, line_of(entry)}; }

 private:
  std::string file_;
};

// Reads `relative` (e.g. "controls/library.yaml") of every package folder that has it, in order,
// with `read(reader)`; a YAML error names the file and line. Returns the files read.
template <typename Read>
std::vector<std::string> read_package_files(const std::vector<std::filesystem::path>& package_dirs,
                                            const std::filesystem::path& relative, const Read& read) {
  std::vector<std::string> files;
  for (const std::filesystem::path& dir : package_dirs) {
    const std::filesystem::path f = dir / relative;
    std::error_code ec;
    // With an error code a missing file gives false rather than an exception, so packages may
    // leave the file out.
    if (!std::filesystem::is_regular_file(f, ec)) continue;
    const Reader r(f.string());
    try {
      read(r);
    } catch (const YAML::Exception& e) {
      fail(f.string(), e.mark.line + 1, "unexpected value: " + e.msg);
    }
    files.push_back(f.string());
  }
  return files;
}

}  // namespace engine::kb::detail
