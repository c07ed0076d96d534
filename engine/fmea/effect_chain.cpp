/*
 * Fills the knowledge package's text templates with values taken from the circuit around one part.
 * describe_part and effect_chain both start by having variables() turn the part and its row group
 * into a placeholder map, then choose a template, take its language with pick() and expand it with
 * fill(). Templates are chosen by falling back from the specific to the general: the part's
 * function, then the mode kind or a generic entry. In effect_chain the end effect has to be
 * settled before the action text, which may name it. gap_action works apart from this, with a
 * small map of its own. No state is kept between calls.
 */
#include "engine/fmea/effect_chain.h"

#include <algorithm>
#include <map>

#include "engine/graph/graph_builder.h"
#include "engine/util/text.h"

namespace engine::fmea {

namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// Any language other than "ja" gives the English text. The result refers into t, so t has to
// outlive it.
const std::string& pick(const kb::LocalText& t, std::string_view language) { return language == "ja" ? t.ja : t.en; }

std::string separator(std::string_view language) { return language == "ja" ? "、" : ", "; }

// A name the package lacks gives an empty string, so a placeholder fed from it vanishes from the
// text instead of staying visible as "{name}".
std::string named_text(const kb::CircuitKnowledge& k, const char* name, std::string_view language) {
  auto it = k.texts.find(name);
  return it == k.texts.end() ? std::string() : pick(it->second, language);
}

// "{name}" replaced by its value; an unknown name stays as written so that a check can see it.
std::string fill(std::string_view text, const Vars& vars) {
  std::string out;
  out.reserve(text.size() + 32);
  // Inserted values are not scanned again, so a brace inside a net name or value cannot start
  // another replacement.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i);
      if (close != std::string_view::npos) {
        // The name runs to the first closing brace. When it is unknown only the "{" is copied and
        // scanning goes on right behind it, so "{x{ref}}" with ref R1 still becomes "{xR1}".
        auto it = vars.find(text.substr(i + 1, close - i - 1));
        if (it != vars.end()) {
          out += it->second;
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

std::string own(std::string_view net) { return std::string(graph::net_own_name(net)); }

// Takes the list by value because it cuts it. The mark for the rest comes on top of the limit:
// seven references with a limit of five give five references and "…", while exactly five are
// listed without a mark.
std::string list_of(std::vector<std::string> refs, std::string_view language, std::size_t most = 5) {
  if (refs.size() > most) {
    refs.resize(most);
    refs.push_back(language == "ja" ? "ほか" : "…");
  }
  return util::join(refs, separator(language));
}

// Builds the values that the templates can name. A value the circuit does not give falls back to a
// more general one or to a named text of the package, so sentences still read without it. Later
// entries reuse earlier ones ("out_net" takes "net", "bus" takes "nets", "related" takes "refs"),
// so the order of the assignments matters.
Vars variables(const CircuitFunctions& circuit, const PartFunction& p, const std::vector<std::string>& group,
               std::string_view language) {
  const kb::CircuitKnowledge& k = circuit.knowledge();
  Vars v;
  const std::vector<std::string> refs = group.empty() ? std::vector<std::string>{p.reference} : group;
  v["ref"] = p.reference;
  v["refs"] = list_of(refs, language, 8);
  // A resistance written as a bare number ("120") is in ohms.
  v["value"] = p.value;
  // "120" becomes "120 Ω", while "4.7k" stays as written because of its letter. The test for an
  // empty value is needed since all_of accepts an empty string.
  if (p.part_class.starts_with("resistor") && !p.value.empty() &&
      std::all_of(p.value.begin(), p.value.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; }))
    v["value"] = p.value + " Ω";
  const std::string served = named_text(k, "served_circuit", language);
  // A row of several equivalent parts serves the parts all of them serve.
  std::vector<std::string> owners;
  // Collects each owner once, in row order; references the circuit does not know are passed over.
  for (const auto& r : refs)
    if (const PartFunction* q = circuit.of(r); q && !q->owner.empty() &&
                                               std::find(owners.begin(), owners.end(), q->owner) == owners.end())
      owners.push_back(q->owner);
  if (owners.empty() && !p.owner.empty()) owners.push_back(p.owner);
  v["owner"] = owners.empty() ? served : list_of(owners, language);
  // These three stay empty when nothing is known, and the general supply text is put in only when
  // they are stored, so that volts() can still tell a real rail name from a missing one. A part
  // with only an output rail uses it for all three.
  const std::string rail = !p.rail.empty() ? own(p.rail) : !p.output_rail.empty() ? own(p.output_rail) : "";
  const std::string out_rail = !p.output_rail.empty() ? own(p.output_rail) : rail;
  const std::string in_rail = !p.input_rail.empty() ? own(p.input_rail) : rail;
  const std::string no_rail = named_text(k, "supply_rail", language);
  v["rail"] = rail.empty() ? no_rail : rail;
  v["out_rail"] = out_rail.empty() ? no_rail : out_rail;
  v["in_rail"] = in_rail.empty() ? no_rail : in_rail;
  // Gives the voltage with the rail name in brackets, the bare name when no voltage can be read
  // from it, and the general supply text when there is no name.
  auto volts = [&](const std::string& name) {
    const std::string volt = rail_voltage(name);
    return volt.empty() ? (name.empty() ? no_rail : name) : volt + " (" + name + ")";
  };
  v["rail_v"] = volts(rail);
  v["out_v"] = volts(out_rail);
  v["in_v"] = volts(in_rail);
  std::vector<std::string> loads =
      circuit.downstream_loads(!p.output_rail.empty() ? p.output_rail : p.rail, p.reference);
  // The equivalent parts of the row can hang on the same rail; without this the row could name its
  // own parts as the loads it affects.
  for (const auto& r : refs) loads.erase(std::remove(loads.begin(), loads.end(), r), loads.end());
  v["loads"] = loads.empty() ? named_text(k, "rail_loads", language) : list_of(loads, language);
  std::vector<std::string> signal, all;
  auto add = [](std::vector<std::string>& list, std::string n) {
    if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(std::move(n));
  };
  // Rails are told apart by the full net name, but the lists hold and compare the short own names,
  // so two nets with the same own name appear once.
  for (const auto& n : p.nets) {
    add(all, own(n));
    if (n != p.rail && n != p.output_rail && n != p.input_rail) add(signal, own(n));
  }
  // The signal nets of every part of the row (a group of pull-ups names SDA and SCL).
  for (const auto& r : refs)
    if (const PartFunction* q = r == p.reference ? nullptr : circuit.of(r))
      for (const auto& n : q->nets)
        if (n != q->rail && n != q->output_rail && n != q->input_rail) add(signal, own(n));
  // Signal nets joined by "/" come first, then the part's first net, then the rail text stored
  // above. A part that sits only between rails therefore still names a net.
  v["net"] = signal.empty() ? (all.empty() ? v["rail"] : all.front()) : util::join(signal, "/");
  v["nets"] = util::join(all, "/");
  // The net on the part's output pin (a switch's load line), else its signal net.
  v["out_net"] = v["net"];
  static const std::vector<std::string> OUT_PINS{"@switch_output"};
  // The first matching pin that is not on the part's supply rail wins; with no match "out_net"
  // keeps the signal net set above.
  for (const auto& [net, pin] : p.pins)
    if (k.pin_matches(pin, OUT_PINS) && net != p.rail) {
      v["out_net"] = own(net);
      break;
    }
  std::vector<std::string> bus;
  static const std::vector<std::string> BUS_PINS{"@bus_pins"};
  for (const auto& [net, pin] : p.pins)
    if (k.pin_matches(pin, BUS_PINS) && std::find(bus.begin(), bus.end(), own(net)) == bus.end()) bus.push_back(own(net));
  v["bus"] = bus.empty() ? v["nets"] : util::join(bus, "/");
  v["related"] = p.related.empty() ? v["refs"] : list_of(p.related, language);
  return v;
}

// The function's effect for the kind: an entry of the part's variant first, then one for any
// part, then the default entry the same way.
const kb::KindEffect* effect_for(const kb::CircuitFunction* f, std::string_view kind, std::string_view variant) {
  if (!f) return nullptr;
  // This makes four passes: kind with the part's variant, kind without a variant, "default" with
  // the variant, "default" without. An entry for the kind that holds for any part thus beats a
  // default entry written for the variant. The pointer returned refers into the knowledge package.
  for (std::string_view k : {kind, std::string_view("default")})
    for (const bool own_variant : {true, false})
      for (const auto& e : f->effects) {
        // The first pass skips entries without a variant, so a part that has none is served only
        // by the second pass.
        if (own_variant ? (e.variant.empty() || e.variant != variant) : !e.variant.empty()) continue;
        if (std::find(e.kinds.begin(), e.kinds.end(), k) != e.kinds.end()) return &e;
      }
  return nullptr;
}

}  // namespace

CircuitRowTexts describe_part(const CircuitFunctions& circuit, const PartFunction& part,
                              const std::vector<std::string>& group, std::string_view product, std::string_view language) {
  const kb::CircuitKnowledge& k = circuit.knowledge();
  const Vars v = variables(circuit, part, group, language);
  CircuitRowTexts t;
  // The part needs at least one function, as front() on an empty list is undefined. If "general"
  // is missing too, the block and requirement texts stay empty.
  const kb::CircuitFunction* f = k.find_function(part.functions.front());
  if (!f) f = k.find_function("general");
  t.block = f ? fill(pick(f->block, language), v) : std::string();
  t.focus = v.at("refs") + (part.value.empty() ? "" : " (" + part.value + ")");
  t.function_focus = f ? fill(pick(f->requirement, language), v) : std::string();
  // The block's function: the requirement of the part served, else of the regulator making the
  // part's rail, else what the product does for the vehicle.
  const PartFunction* owner = part.owner.empty() ? nullptr : circuit.of(part.owner);
  if (!owner) {
    // A regulator is not taken as the source of its own function, and a rail source whose leading
    // function is something else does not count.
    const PartFunction* source = circuit.source_of(part.rail);
    if (source && source != &part && source->functions.front() == "voltage_regulation") owner = source;
  }
  const kb::CircuitFunction* of_owner = owner ? k.find_function(owner->functions.front()) : nullptr;
  auto pt = k.products.find(std::string(product));
  if (pt == k.products.end() || pt->second.function.en.empty()) pt = k.products.find("generic");
  // The requirement is filled with the owner's own values and an empty group, so its "{ref}" and
  // "{refs}" name the owner and not the part described. An owner whose function the package does
  // not hold falls through to the product's function, which is used without filling.
  if (owner && of_owner)
    t.function_higher = fill(pick(of_owner->requirement, language), variables(circuit, *owner, {}, language));
  else if (pt != k.products.end())
    t.function_higher = pick(pt->second.function, language);
  // A part with a value (resistance, capacitance) rests on that value; any other on its ratings.
  t.function_lower = fill(named_text(k, component_value(part.part_class, part.value) ? "characteristic" : "characteristic_rated", language), v);
  return t;
}

EffectChain effect_chain(const CircuitFunctions& circuit, const PartFunction& part,
                         const std::vector<std::string>& group, std::string_view kind, std::string_view product,
                         std::string_view language, const kb::LocalText* mode_local) {
  const kb::CircuitKnowledge& k = circuit.knowledge();
  Vars v = variables(circuit, part, group, language);
  const kb::KindText* kt = k.find_kind(kind);
  const kb::KindEffect* fe = nullptr;
  // The first function with any matching entry decides, and its "default" entry is enough. A later
  // function with an entry for this very kind is then not looked at, so the order of
  // part.functions matters.
  for (const auto& fn : part.functions)
    if ((fe = effect_for(k.find_function(fn), kind, part.variant))) break;

  EffectChain c;
  // Two modes of one kind differ at the pins (a smart switch cycling in thermal shutdown, a joint
  // crack of it): the mode's own text says which, the kind's text only what the kind does.
  const kb::LocalText* local = fe && !fe->local.en.empty()              ? &fe->local
                               : mode_local && !mode_local->en.empty() ? mode_local
                               : kt                                    ? &kt->local
                                                                       : nullptr;
  if (local) c.local = fill(pick(*local, language), v);
  // Once an entry is found, its next-higher text is used; the kind's text serves only when there
  // is no entry.
  const kb::LocalText* next = fe ? &fe->next : kt ? &kt->next : nullptr;
  if (next) c.next_higher = fill(pick(*next, language), v);

  const kb::EndEffect* end = nullptr;
  // The entry's end effect is tried first, then its alternative, then the kind's, and last the
  // general "function_degraded". Each step runs only while nothing has resolved. If even the last
  // gives nothing, the id stays empty and the severity 0.
  if (fe) end = circuit.resolve_end(fe->end, part, product);
  if (!end && fe && !fe->otherwise.empty()) end = circuit.resolve_end(fe->otherwise, part, product);
  if (!end && kt) end = circuit.resolve_end(kt->end, part, product);
  if (!end) end = k.end_effect(product, "function_degraded");
  // A signal the product cannot run without (the crank position of an engine) ends where the
  // product's table says, not at the substitute value of an ordinary reading.
  if (end) {
    std::vector<std::string> names;
    for (const auto& n : part.nets) names.push_back(own(n));
    // The replacement happens before anything is copied into the result, so id, text, severity and
    // safety flag come from one and the same entry.
    if (const kb::EndEffect* s = k.signal_end(product, end->id, names)) end = s;
  }
  if (end) {
    c.end_effect_id = end->id;
    c.end = pick(end->text, language);
    c.severity = end->severity;
    c.safety = end->safety;
    const kb::SeverityLine* line = k.severity_line(end->severity);
    // Filled from a map of its own: only these three placeholders are known here, and one such as
    // "{ref}" would stay as written. A severity without a line in the package leaves "{line}"
    // empty.
    c.severity_reason = fill(pick(k.severity_reason, language),
                             Vars{{"severity", std::to_string(end->severity)},
                                  {"end_effect", c.end},
                                  {"line", line ? pick(line->text, language) : std::string()}});
  }
  // Added only now that the end effect is settled, so the action can name it. The local and
  // next-higher texts were filled earlier and do not know this placeholder.
  v["end_effect"] = c.end;
  const kb::LocalText* action = fe && !fe->action.en.empty() ? &fe->action : nullptr;
  // Without an action in the entry, the first of the part's functions that has one supplies it,
  // and the kind's general action comes last. An empty English text counts as no action in either
  // language.
  if (!action)
    for (const auto& fn : part.functions)
      if (const kb::CircuitFunction* f = k.find_function(fn); f && !f->action.en.empty()) {
        action = &f->action;
        break;
      }
  if (!action && kt) action = &kt->action;
  if (action) c.action = fill(pick(*action, language), v);
  return c;
}

std::string gap_action(const CircuitFunctions& circuit, const ProtectionGap& gap, std::string_view language) {
  const kb::CircuitKnowledge& k = circuit.knowledge();
  std::vector<std::string> missing;
  // A stage without a display name is listed by its id, so nothing missing drops out of the
  // sentence.
  for (const auto& m : gap.missing) {
    auto it = k.stage_names.find(m);
    missing.push_back(it == k.stage_names.end() ? m : pick(it->second, language));
  }
  std::vector<std::string> nets;
  for (const auto& n : gap.nets) nets.push_back(own(n));
  // The second text belongs to bus ESD gaps, the first to every other kind of gap.
  const kb::LocalText& t = gap.kind == "bus_esd" ? k.gap_texts[1] : k.gap_texts[0];
  return fill(pick(t, language), Vars{{"entry", gap.entry},
                                      {"target", gap.target},
                                      {"missing", util::join(missing, separator(language))},
                                      {"nets", util::join(nets, "/")}});
}

}  // namespace engine::fmea
