/*
 * Loads two ordered rule lists from a YAML file and uses them to lift an effect text one or two
 * levels up. The constructor reads and checks both lists, and the mapping calls afterwards only
 * read them. A mapping lower-cases the incoming effect, takes the first rule whose words fit and
 * fills that rule's text. Level 1 must yield a text, so its list has to end in a rule without
 * conditions; level 2 may yield nothing. The chain call feeds the finished level 1 text, not the
 * original effect, to the level 2 rules.
 */
#include "engine/fmea/effect_analyzer/end_effect_mapper.h"

#include <algorithm>

#include "engine/kb/yaml_reader.h"
#include "engine/paths.h"
#include "engine/util/text.h"

namespace engine::fmea::effect_analyzer {

namespace {

using kb::detail::fail;
using kb::detail::line_of;
using kb::detail::Reader;

std::vector<LevelRule> read_level(const Reader& r, const YAML::Node& root, std::string_view key, bool must_end_open) {
  std::vector<LevelRule> out;
  for (const auto& e : r.list(root, key)) {
    r.keys(e, {"when", "text"});
    LevelRule rule;
    // A missing or null 'when' leaves the rule's groups empty, and such a rule meets every effect.
    if (const YAML::Node when = e["when"]; when && !when.IsNull()) {
      if (!when.IsSequence()) fail(r.file(), line_of(when), "'when' must be a list of word lists");
      for (const auto& group : when) {
        // An empty group could never be met, since no word in it can be found, so the rule would
        // be dead; it is rejected at load.
        if (!group.IsSequence() || group.size() == 0)
          fail(r.file(), line_of(group), "each group of 'when' must be a list of words");
        std::vector<std::string> words;
        for (const auto& w : group) {
          // An empty word would be found in every text and make its group pass for all effects.
          // The accepted words are stored in lower case because the effect is lowered before the
          // search.
          if (!w.IsScalar() || w.as<std::string>().empty()) fail(r.file(), line_of(w), "a word of 'when' must be a text");
          words.push_back(util::to_lower(w.as<std::string>()));
        }
        rule.when.push_back(std::move(words));
      }
    }
    rule.text = r.local(e, "text");
    rule.origin = r.origin(e);
    out.push_back(std::move(rule));
  }
  // Only the last entry is checked. map_to_level_1 dereferences the lookup result without a null
  // test and relies on this.
  if (must_end_open && (out.empty() || !out.back().when.empty()))
    fail(r.file(), line_of(root[std::string(key)]),
         "'" + std::string(key) + "' must end with an entry without 'when', which every effect meets");
  return out;
}

// Groups are joined by AND, the words in a group by OR. With [[open, short], [supply]] the text
// "short on supply" applies and "short on output" does not. Words are searched as substrings, so
// "short" also meets "shorted".
bool applies(const LevelRule& rule, std::string_view lowered) {
  return std::all_of(rule.when.begin(), rule.when.end(), [&](const std::vector<std::string>& group) {
    return std::any_of(group.begin(), group.end(),
                       [&](const std::string& w) { return lowered.find(w) != std::string_view::npos; });
  });
}

// File order is priority: the first rule that applies wins, so narrow rules belong before broad
// ones. The pointer refers into the given vector and lives no longer than its elements.
const LevelRule* first_applying(const std::vector<LevelRule>& rules, std::string_view effect) {
  const std::string lowered = util::to_lower(effect);
  for (const LevelRule& rule : rules)
    if (applies(rule, lowered)) return &rule;
  return nullptr;
}

// Text "{ref}: {effect}" with ref R1 and effect "open" becomes "R1: open". Braces around another
// name are copied unchanged, character by character.
std::string fill(const LevelRule& rule, std::string_view effect, std::string_view ref, std::string_view topology) {
  // One pass over the text, so a filled value that looks like a field is never filled again.
  std::string out;
  std::string_view t = rule.text.en;
  for (std::size_t i = 0; i < t.size();) {
    bool filled = false;
    for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{"{effect}", effect},
                                      {"{ref}", ref},
                                      {"{topology}", topology}})
      if (t.substr(i, name.size()) == name) {
        out.append(value);
        i += name.size();
        filled = true;
        break;
      }
    if (!filled) out.push_back(t[i++]);
  }
  return out;
}

}  // namespace

EndEffectMapper::EndEffectMapper(const std::filesystem::path& rules_file) {
  const Reader r(rules_file.string());
  const YAML::Node root = r.load();
  // Conversion errors raised by the YAML library are turned into the reader's own error form. The
  // library counts lines from 0, hence the + 1.
  try {
    level_1_ = read_level(r, root, "level_1", true);
    level_2_ = read_level(r, root, "level_2", false);
  } catch (const YAML::Exception& e) {
    fail(r.file(), e.mark.line + 1, "unexpected value: " + e.msg);
  }
}

std::string EndEffectMapper::map_to_level_1(std::string_view level_0_effect, std::string_view component_ref,
                                            std::string_view topology_type) const {
  // The last rule meets every effect (the reader makes sure).
  return fill(*first_applying(level_1_, level_0_effect), level_0_effect, component_ref, topology_type);
}

std::optional<std::string> EndEffectMapper::map_to_level_2(std::string_view level_1_effect,
                                                           std::string_view component_ref) const {
  const LevelRule* rule = first_applying(level_2_, level_1_effect);
  if (!rule) return std::nullopt;
  // Level 2 has no topology to offer, so a {topology} field in its text is replaced by nothing.
  return fill(*rule, level_1_effect, component_ref, "");
}

std::tuple<std::string, std::string, std::string> EndEffectMapper::get_effect_chain(std::string_view generic_effect,
                                                                                    std::string_view component_ref,
                                                                                    std::string_view topology_type) const {
  std::string l1 = map_to_level_1(generic_effect, component_ref, topology_type);
  // A missing level 2 rule becomes an empty string here, so callers of the chain can't tell it
  // from a rule with an empty text.
  std::string l2 = map_to_level_2(l1, component_ref).value_or("");
  return {std::string(generic_effect), std::move(l1), std::move(l2)};
}

std::filesystem::path default_end_effect_level_file() { return get_data_dir() / "effects" / "end_effect_levels.yaml"; }

const EndEffectMapper& get_end_effect_mapper() {
  static const EndEffectMapper mapper(default_end_effect_level_file());
  return mapper;
}

}  // namespace engine::fmea::effect_analyzer
