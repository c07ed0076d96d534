/*
 * Turns what the circuit view knows about a part into the texts of a draft row, and carries
 * missing protection over to rows that exist. The row is first built as a value, its chain in the
 * draft's language and in English, and then copied into the DFMEA row. Gaps find their row by
 * focus element and severity, so both must be filled in before they are added.
 */
#include "engine/fmea/circuit_rows.h"

#include <algorithm>

#include "engine/util/text.h"

namespace engine::fmea {

CircuitRow circuit_row_of(const CircuitFunctions& circuit, const PartFunction& part,
                          const std::vector<std::string>& group, std::string_view kind, std::string_view product,
                          std::string_view language, const kb::LocalText* mode_local) {
  CircuitRow r;
  if (kind.empty()) return r;
  r.chain = effect_chain(circuit, part, group, kind, product, language, mode_local);
  // At severity 0 the result goes back with drafted still false and its texts empty, so callers
  // must test drafted first.
  if (r.chain.severity == 0) return r;
  r.drafted = true;
  r.texts = describe_part(circuit, part, group, product, language);
  const EffectChain en = language == "en" ? r.chain : effect_chain(circuit, part, group, kind, product, "en", mode_local);
  auto& e = r.english;
  e.local_effect = en.local;
  e.next_higher_effect = en.next_higher;
  e.end_effect = en.end;
  for (const std::string* t : {&en.local, &en.next_higher, &en.end})
    if (!t->empty()) e.effect_chain.push_back(*t);
  e.effect_description = util::join(e.effect_chain, effect_analyzer::EFFECT_ARROW);
  e.severity_hint = en.severity;
  e.safety_relevant = en.safety;
  // Needs at least one function in the part; the first is the deciding one.
  e.topology_context = part.functions.front();
  return r;
}

void apply_circuit_row(models::DFMEARow& row, const CircuitRow& c) {
  row.higher_level_element = c.texts.block;
  row.focus_element = c.texts.focus;
  row.function_higher = c.texts.function_higher;
  row.function_focus = c.texts.function_focus;
  row.function_lower = c.texts.function_lower;
  row.failure_effect_local = c.chain.local;
  row.failure_effect_next_higher = c.chain.next_higher;
  row.failure_effect_end = c.chain.end;
  std::vector<std::string> chain;
  for (const std::string* t : {&c.chain.local, &c.chain.next_higher, &c.chain.end})
    if (!t->empty()) chain.push_back(*t);
  row.failure_effect = util::join(chain, effect_analyzer::EFFECT_ARROW);
}

bool needs_action(int severity, models::ActionPriority ap) {
  return severity >= 9 || ap == models::ActionPriority::HIGH || ap == models::ActionPriority::MEDIUM;
}

void add_protection_gaps(models::DFMEADocument& doc, const CircuitFunctions& circuit, std::string_view language) {
  for (const ProtectionGap& gap : circuit.gaps()) {
    const std::string text = gap_action(circuit, gap, language);
    // The note is kept even when no row matches below.
    doc.generation_notes.push_back(text);
    // The rows of the part reached: the group's lead reference opens its focus element.
    const std::vector<std::string>& group = circuit.group_of(gap.target);
    const std::string lead = group.empty() ? gap.target : group.front();
    models::DFMEARow* best = nullptr;
    for (auto& row : doc.rows) {
      const std::string& focus = row.focus_element;
      // The lead must be followed by a space, a comma or the end, so R1 matches "R1, R2" but not
      // "R10".
      if (!focus.starts_with(lead) || (focus.size() > lead.size() && focus[lead.size()] != ' ' && focus[lead.size()] != ','))
        continue;
      // Strictly greater keeps the earliest of equals: severities 7, 9, 9 pick the second row.
      if (!best || row.severity > best->severity) best = &row;
    }
    if (!best) continue;
    if (best->recommended_action.find(text) != std::string::npos) continue;
    best->recommended_action = best->recommended_action.empty() ? text : best->recommended_action + "\n" + text;
  }
}

}  // namespace engine::fmea
