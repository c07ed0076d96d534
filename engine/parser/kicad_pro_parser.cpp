/*
 * Parses a project's JSON and picks out schematic file names, text variables and net classes, then
 * keeps the whole document beside them. The file reader only loads the text and passes on the bare
 * file name; the text reader does the rest. Bad JSON, too deep nesting or a top level that is no
 * object throws KicadProParseError. Below the top level, a section that is absent or of another
 * type is skipped, leaving its part of the project empty.
 */
#include "engine/parser/kicad_pro_parser.h"

#include <algorithm>

#include "engine/exceptions.h"
#include "engine/util/file.h"
#include "engine/util/json.h"

namespace engine::parser {

namespace {

constexpr std::string_view PRO_SUFFIX = ".kicad_pro";
constexpr std::string_view SCH_SUFFIX = ".kicad_sch";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A JSON value as text: strings as they are, anything else in its JSON form (5, 1.5, true).
std::string as_text(const ordered_json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

models::KicadProject parse_kicad_pro_text(std::string_view text, std::string_view filename) {
  // Parsed values are copied and written recursively: a file nested thousands deep would exhaust
  // the stack. KiCad's own project files nest a handful of levels.
  if (util::json_nesting_depth(text) > MAX_KICAD_PRO_DEPTH)
    throw KicadProParseError("JSON parse error: nesting deeper than " + std::to_string(MAX_KICAD_PRO_DEPTH) +
                             " levels");
  ordered_json doc;
  try {
    doc = ordered_json::parse(text.begin(), text.end());
  } catch (const ordered_json::exception& e) {
    // The JSON reader's exception is still being handled here, which is what lets it be nested as
    // the cause.
    std::throw_with_nested(KicadProParseError(std::string("JSON parse error: ") + e.what()));
  }
  if (!doc.is_object())
    throw KicadProParseError(std::string("Not a valid kicad_pro file: the top-level JSON value is ") +
                             doc.type_name() + ", not an object");

  models::KicadProject project;
  project.filename = std::string(filename);
  // Keeps the first occurrence of a name, so the list stays in the order found without duplicates.
  auto add_schematic = [&](std::string name) {
    if (std::find(project.schematic_files.begin(), project.schematic_files.end(), name) ==
        project.schematic_files.end())
      project.schematic_files.push_back(std::move(name));
  };
  // The root schematic is derived first and so heads the list: "amp.kicad_pro" gives
  // "amp.kicad_sch". A name without the suffix, such as the empty default, adds none.
  if (ends_with(filename, PRO_SUFFIX))
    add_schematic(std::string(filename.substr(0, filename.size() - PRO_SUFFIX.size())) + std::string(SCH_SUFFIX));

  auto sheets = doc.find("sheets");
  if (sheets != doc.end() && sheets->is_array()) {
    for (const auto& entry : *sheets) {
      if (!entry.is_array()) continue;
      // Items are chosen by suffix, not by position in the entry, so other strings in it are
      // passed over.
      for (const auto& item : entry)
        if (item.is_string() && ends_with(item.get_ref<const std::string&>(), SCH_SUFFIX))
          add_schematic(item.get<std::string>());
    }
  }

  auto vars = doc.find("text_variables");
  if (vars != doc.end() && vars->is_object())
    for (const auto& [key, value] : vars->items()) project.text_variables.insert_or_assign(key, as_text(value));

  auto settings = doc.find("net_settings");
  if (settings != doc.end() && settings->is_object()) {
    auto classes = settings->find("classes");
    if (classes != settings->end() && classes->is_array()) {
      for (const auto& cls : *classes) {
        if (!cls.is_object()) continue;
        auto name = cls.find("name");
        if (name == cls.end()) continue;
        // The class object is copied whole under its name; a later class of the same name replaces
        // the earlier one.
        project.net_classes.insert_or_assign(as_text(*name), cls);
      }
    }
  }

  // Moved last, because `sheets`, `vars` and `settings` are iterators into `doc`.
  project.raw_data = std::move(doc);
  return project;
}

models::KicadProject parse_kicad_pro(const std::filesystem::path& filepath) {
  std::string text = util::read_file(filepath);
  return parse_kicad_pro_text(text, filepath.filename().string());
}

}  // namespace engine::parser
