/*
 * Turns the words/ folders of the knowledge packages into one WordLists, checked entry by entry
 * against the WORD_LISTS table. load_word_lists hands each file in turn to read_file, which merges
 * its entries into the same result, so the order of directories and files decides which entry
 * replaces or extends which. Only when all are read does it test that no list is missing.
 * check_word_lists then looks for repeated words in a loaded result, and active_word_lists shares
 * one loaded result between callers.
 */
#include "engine/kb/word_lists.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "engine/kb/active_package.h"
#include "engine/kb/yaml_reader.h"
#include "engine/paths.h"

namespace engine::kb {

namespace fs = std::filesystem;

namespace {

using detail::fail;
using detail::line_of;
using detail::Reader;

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact; AS_WRITTEN
// meets neither test. For UPPER, 'd' becomes 'd' - 'a' + 'A' = 'D'.
std::string fold(std::string s, WordCase c) {
  for (char& ch : s) {
    if (c == WordCase::UPPER && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (c == WordCase::LOWER && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

std::vector<std::string> read_words(const std::string& file, const YAML::Node& n, std::string_view key, WordCase c) {
  if (!n.IsSequence()) fail(file, line_of(n), "'" + std::string(key) + "' must be a list of words");
  std::vector<std::string> out;
  for (const auto& w : n) {
    if (!w.IsScalar()) fail(file, line_of(w), "'" + std::string(key) + "' must hold words");
    std::string s = w.as<std::string>();
    if (s.empty()) fail(file, line_of(w), "an empty word matches every text");
    out.push_back(fold(std::move(s), c));
  }
  return out;
}

void read_file(const Reader& r, WordLists& out) {
  const std::string& file = r.file();
  const YAML::Node root = r.load();
  if (!root.IsMap() || !root["lists"]) fail(file, root.IsNull() ? 1 : line_of(root), "expected a mapping with 'lists'");
  r.keys(root, {"lists"});
  for (const auto& e : r.list(root, "lists")) {
    r.keys(e, {"name", "words", "add", "groups", "note"});
    if (!e["name"] || !e["name"].IsScalar()) fail(file, line_of(e), "missing 'name'");
    const std::string name = e["name"].as<std::string>();
    const WordListShape* shape = find_word_list_shape(name);
    if (!shape) fail(file, line_of(e), "unknown list '" + name + "' (the engine reads no list of that name)");
    const int given = (e["words"] ? 1 : 0) + (e["add"] ? 1 : 0) + (e["groups"] ? 1 : 0);
    if (given != 1) fail(file, line_of(e), "list '" + name + "' needs exactly one of 'words', 'add' or 'groups'");
    // With exactly one key given, this rejects 'words' for a grouped list (true != false) and
    // 'groups' for a plain one (false != true). 'add' passes here and is tested against the shape
    // further down.
    if (shape->grouped != static_cast<bool>(e["groups"]) && !e["add"])
      fail(file, line_of(e), shape->grouped ? "list '" + name + "' is read as groups: give 'groups'"
                                           : "list '" + name + "' is a plain list: give 'words'");
    WordList list{name, {}, {}, {file, line_of(e)}};
    if (e["words"]) {
      list.words = read_words(file, e["words"], "words", shape->fold);
    } else if (e["groups"]) {
      if (!e["groups"].IsSequence()) fail(file, line_of(e["groups"]), "'groups' must be a list");
      for (const auto& g : e["groups"]) {
        if (!g.IsMap() || !g["key"] || !g["key"].IsScalar() || !g["words"])
          fail(file, line_of(g), "each group needs 'key' and 'words'");
        r.keys(g, {"key", "words"});
        list.groups.push_back({g["key"].as<std::string>(), read_words(file, g["words"], "words", shape->fold)});
      }
      if (list.groups.empty()) fail(file, line_of(e), "list '" + name + "' has no groups");
    } else {
      // The map fills entry by entry, so an earlier entry of the same file can be extended too.
      auto it = out.lists.find(name);
      if (it == out.lists.end()) fail(file, line_of(e), "'add' to list '" + name + "', which no earlier file defines");
      if (shape->grouped) fail(file, line_of(e), "list '" + name + "' is read as groups: replace it with 'groups'");
      for (auto& w : read_words(file, e["add"], "add", shape->fold)) it->second.words.push_back(std::move(w));
      // Skips the assignment below, which would replace the extended list with the still empty
      // local one.
      continue;
    }
    out.lists.insert_or_assign(name, std::move(list));
  }
}

}  // namespace

const WordListShape* find_word_list_shape(std::string_view name) {
  for (const auto& s : WORD_LISTS)
    if (s.name == name) return &s;
  return nullptr;
}

// For an unknown name the reference is to a shared empty vector, otherwise into this object, so it
// must not outlive it. A grouped list has no words here, only in its groups.
const std::vector<std::string>& WordLists::words(std::string_view name) const {
  static const std::vector<std::string> none;
  auto it = lists.find(name);
  return it == lists.end() ? none : it->second.words;
}

const std::vector<WordGroup>& WordLists::groups(std::string_view name) const {
  static const std::vector<WordGroup> none;
  auto it = lists.find(name);
  return it == lists.end() ? none : it->second.groups;
}

WordLists load_word_lists(const std::vector<fs::path>& package_dirs) {
  WordLists out;
  for (const fs::path& dir : package_dirs) {
    const fs::path words = dir / "words";
    std::error_code ec;
    if (!fs::is_directory(words, ec)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(words, ec))
      if (entry.is_regular_file() && (entry.path().extension() == ".yaml" || entry.path().extension() == ".yml"))
        files.push_back(entry.path());
    // Directory order is unspecified, and a later file overrides an earlier one, so sorting makes
    // the result repeatable. The comparison is by text: 10.yaml comes before 2.yaml.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      const Reader r(f.string());
      try {
        read_file(r, out);
      } catch (const YAML::Exception& e) {
        fail(r.file(), e.mark.line + 1, "unexpected value: " + e.msg);
      }
      out.files.push_back(r.file());
    }
  }
  const std::string where = package_dirs.empty() ? "words" : (package_dirs.front() / "words").string();
  for (const auto& shape : WORD_LISTS)
    if (!out.lists.count(shape.name)) fail(where, 0, "no list '" + std::string(shape.name) + "' (the engine reads it)");
  return out;
}

std::vector<Problem> check_word_lists(const WordLists& lists) {
  std::vector<Problem> out;
  for (const auto& entry : lists.lists) {
    const std::string& name = entry.first;
    const auto& list = entry.second;
    // Reports each repeat after the first: a word held three times gives two problems. Words are
    // already folded, so 'gnd' and 'GND' in an upper-case list count as the same.
    auto duplicates = [&](const std::vector<std::string>& words, const std::string& where) {
      std::set<std::string_view> seen;
      for (const auto& w : words)
        if (!seen.insert(w).second)
          out.push_back({list.origin.file, list.origin.line, where + " holds '" + w + "' twice"});
    };
    duplicates(list.words, "list '" + name + "'");
    // emplace keeps the first group seen for a word. If group A and then group B hold 'X', the
    // second emplace fails and finds A, and the word is reported against B.
    std::map<std::string_view, std::string_view> group_of;
    for (const auto& g : list.groups) {
      duplicates(g.words, "group '" + g.key + "' of list '" + name + "'");
      for (const auto& w : g.words)
        if (auto [it, fresh] = group_of.emplace(w, g.key); !fresh && it->second != g.key)
          out.push_back({list.origin.file, list.origin.line,
                         "'" + w + "' of group '" + g.key + "' of list '" + name + "' never decides: group '" +
                             std::string(it->second) + "' before it holds it"});
    }
  }
  return out;
}

std::shared_ptr<const WordLists> active_word_lists() {
  static ActivePackage<WordLists> active;
  return active.get([](const std::vector<fs::path>& dirs) { return load_word_lists(dirs); });
}

}  // namespace engine::kb
