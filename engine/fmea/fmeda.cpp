/*
 * Sorts failure modes into fault classes for each safety goal and works out the hardware metrics
 * from the sums. compute_fmeda first finds which safety mechanisms the fitted parts provide, then
 * for each goal picks the relevant mechanisms and parts, gives each mode of those parts a row, and
 * hands the rows to sum_fmeda_goal. covers() and disables() hold the matching rules between a
 * mechanism and a mode. parse_safety_goal and safety_goal_problem serve the goals themselves: the
 * first reads one from text, the second tests it against a product's end effects.
 */
#include "engine/fmea/fmeda.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "engine/util/text.h"

namespace engine::fmea {

namespace {

using models::FaultClass;
using models::FmedaGoalResult;
using models::FmedaModeInput;
using models::FmedaRow;

bool has(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// A mechanism found on the board. It points into the safety knowledge, which has to outlive it.
struct PresentMechanism {
  const kb::SafetyMechanism* m = nullptr;
  // A set, because a part appears once per mode in the input and must still count as one provider.
  std::set<std::string> providers;  // references
};

// What the mechanism can see of a mode: its kind or its id, on a part it watches (the provider
// itself, or a part of a watched class whose output rail, where the mechanism needs it, is
// measured by a part of one of its sensing functions).
bool covers(const PresentMechanism& p, const FmedaModeInput& mode, const std::vector<FmedaModeInput>& modes) {
  const kb::SafetyMechanism& m = *p.m;
  if (!has(m.covers_kinds, mode.kind) && !has(m.covers_modes, mode.mode_id)) return false;
  if (!m.covers_end_effects.empty() && !has(m.covers_end_effects, mode.end_effect_id)) return false;
  if (m.covers_self && p.providers.count(mode.reference)) return true;
  if (!has(m.covers_classes, mode.part_class)) return false;
  if (m.sensed_through.empty()) return true;
  // Needed before the comparison below: an empty output rail would otherwise equal the empty rail
  // of any part without one.
  if (mode.output_rail.empty()) return false;
  // The mode list stands in for the part list here, as each entry carries its part's rail and
  // functions. The sensing part need not be one of the mechanism's providers.
  return std::any_of(modes.begin(), modes.end(), [&](const FmedaModeInput& q) {
    return q.rail == mode.output_rail &&
           std::any_of(q.functions.begin(), q.functions.end(), [&](const std::string& f) { return has(m.sensed_through, f); });
  });
}

// A mode of a providing part that leaves the mechanism off.
bool disables(const kb::SafetyMechanism& m, const FmedaModeInput& mode) {
  return has(m.disabled_by_kinds, mode.kind) || has(m.disabled_by_modes, mode.mode_id);
}

}  // namespace

void sum_fmeda_goal(FmedaGoalResult& g, double lifetime_hours) {
  // Starting from zero lets the metrics be worked out again after rows have changed.
  g.total_fit = g.spf_fit = g.rf_fit = g.mpf_latent_fit = g.mpf_detected_fit = 0.0;
  for (const FmedaRow& r : g.rows) {
    g.total_fit += r.mode_fit;
    g.spf_fit += r.spf_fit;
    g.rf_fit += r.rf_fit;
    g.mpf_latent_fit += r.mpf_latent_fit;
    g.mpf_detected_fit += r.mpf_detected_fit;
  }
  // With 100 FIT in total, 2 single-point and 3 residual, SPFM is 1 - 5/100 = 0.95.
  g.spfm = g.total_fit > 0 ? 1.0 - (g.spf_fit + g.rf_fit) / g.total_fit : 1.0;
  const double rest = g.total_fit - g.spf_fit - g.rf_fit;
  // Continuing with those numbers, 95 FIT remain; 9.5 of them latent give LFM = 1 - 9.5/95 = 0.9.
  g.lfm = rest > 0 ? 1.0 - g.mpf_latent_fit / rest : 1.0;
  // One FIT is 1e-9 per hour, so the product of two rates carries 1e-18 and one factor 1e-9 is
  // left after turning back to FIT. For 10 FIT latent, 20 FIT detected and 10000 hours the term is
  // 0.5 * 10 * 20 * 10000 * 1e-9 = 0.001 FIT.
  g.pmhf_fit = g.spf_fit + g.rf_fit + 0.5 * g.mpf_latent_fit * g.mpf_detected_fit * lifetime_hours * 1e-9;
}

models::FmedaResult compute_fmeda(const std::vector<FmedaModeInput>& modes, const std::vector<models::SafetyGoal>& goals,
                                  std::string_view asil, const kb::SafetyKnowledge& safety, std::string_view language,
                                  std::string_view product) {
  models::FmedaResult out;
  out.lifetime_hours = safety.lifetime_hours;
  out.targets.asil = std::string(asil);
  // For a level the package does not list, the targets keep their initial values.
  if (const kb::AsilTarget* t = safety.target(asil)) {
    out.targets.spfm_min = t->spfm_percent / 100.0;
    out.targets.lfm_min = t->lfm_percent / 100.0;
    out.targets.pmhf_max_fit = t->pmhf_fit;
  }

  // The mechanisms the board has: enough providing parts fitted (of a providing class, with one
  // of the functions asked for), every class it needs besides, and the product type it is for.
  std::set<std::string> classes;
  // Known only through the modes passed in: a fitted part without any mode in the list neither
  // meets a required class nor provides a mechanism.
  for (const auto& m : modes) classes.insert(m.part_class);
  std::vector<PresentMechanism> present;
  for (const kb::SafetyMechanism& m : safety.mechanisms) {
    if (!m.for_products.empty() && !has(m.for_products, product)) continue;
    if (!std::all_of(m.requires_classes.begin(), m.requires_classes.end(),
                     [&](const std::string& c) { return classes.count(c) > 0; }))
      continue;
    PresentMechanism p{&m, {}};
    for (const auto& mode : modes)
      if (has(m.provided_by, mode.part_class) &&
          (m.provider_functions.empty() || std::any_of(mode.functions.begin(), mode.functions.end(), [&](const std::string& f) {
             return has(m.provider_functions, f);
           })))
        p.providers.insert(mode.reference);
    // A minimum of 0 still asks for one provider. With a minimum of 2, a single part listed with
    // three modes is one provider and the mechanism is absent.
    if (!p.providers.empty() && p.providers.size() >= static_cast<std::size_t>(std::max(m.min_providers, 1)))
      present.push_back(std::move(p));
  }
  const bool ja = language == "ja";

  for (const models::SafetyGoal& goal : goals) {
    FmedaGoalResult g;
    g.goal = goal;
    auto violates = [&](const FmedaModeInput& m) { return !m.end_effect_id.empty() && has(goal.end_effects, m.end_effect_id); };
    // Mechanisms that matter for this goal: those covering at least one violating mode.
    std::vector<const PresentMechanism*> relevant;
    // The pointers collected here refer to elements of present, which must not grow or be
    // reordered from this point on.
    for (const auto& p : present)
      if (std::any_of(modes.begin(), modes.end(), [&](const auto& m) { return violates(m) && covers(p, m, modes); }))
        relevant.push_back(&p);
    // Works by part, not by mode: one violating mode brings in all modes of its part, and the
    // harmless ones then raise the total rate that SPFM divides by.
    std::set<std::string> related;
    for (const auto& m : modes)
      if (violates(m)) related.insert(m.reference);
    for (const auto* p : relevant) related.insert(p->providers.begin(), p->providers.end());

    for (const auto& m : modes) {
      if (!related.count(m.reference)) continue;
      FmedaRow r;
      r.mode = m;
      // A part of 20 FIT whose mode has a share of 15 percent gives 3 FIT.
      r.mode_fit = m.part_fit * m.share_percent / 100.0;
      r.violates = violates(m);
      if (r.violates) {
        const PresentMechanism* best = nullptr;
        // The comparison is strict, so of two mechanisms with equal coverage the one listed first
        // in the package is named.
        for (const auto* p : relevant)
          if (covers(*p, m, modes) && (!best || p->m->dc_percent > best->m->dc_percent)) best = p;
        if (best) {
          r.fault_class = FaultClass::RESIDUAL;
          r.mechanism_id = best->m->id;
          r.mechanism_name = ja ? best->m->name.ja : best->m->name.en;
          r.dc_percent = best->m->dc_percent;
          r.rf_fit = r.mode_fit * (1.0 - r.dc_percent / 100.0);
          // Taken as the remainder so that both portions add up to the mode's rate: 3 FIT at 90
          // percent coverage split into 0.3 residual and 2.7 detected.
          r.mpf_detected_fit = r.mode_fit - r.rf_fit;
        } else {
          r.fault_class = FaultClass::SINGLE_POINT;
          r.spf_fit = r.mode_fit;
        }
      } else {
        // Reached only by modes that do not violate the goal. The first mechanism switched off
        // takes the whole rate and the loop ends, so a mode that disables several is counted once.
        // With no match the row keeps its initial fault class and adds only to the total.
        for (const auto* p : relevant)
          if (p->providers.count(m.reference) && disables(*p->m, m)) {
            r.fault_class = FaultClass::MULTIPLE_POINT_LATENT;
            r.mechanism_id = p->m->id;
            r.mechanism_name = ja ? p->m->name.ja : p->m->name.en;
            r.mpf_latent_fit = r.mode_fit;
            break;
          }
      }
      g.rows.push_back(std::move(r));
    }
    sum_fmeda_goal(g, out.lifetime_hours);
    out.goals.push_back(std::move(g));
  }
  return out;
}

std::string safety_goal_problem(const models::SafetyGoal& goal, const kb::CircuitKnowledge& knowledge,
                                std::string_view product) {
  if (util::strip(goal.text).empty()) return "the safety goal has no text";
  if (goal.end_effects.empty()) return "the safety goal '" + goal.text + "' names no end effect";
  // Stops at the first id the table does not hold, so a goal with several wrong ids reports one at
  // a time.
  for (const auto& id : goal.end_effects)
    if (!knowledge.end_effect(product, id))
      return "the safety goal '" + goal.text + "' names the end effect '" + id +
             "', which the end-effect table of product type '" + std::string(product) + "' does not hold";
  return {};
}

models::SafetyGoal parse_safety_goal(std::string_view text) {
  // The last "=" splits, so the text may contain others: "Torque = 0=a,b" gives the text "Torque =
  // 0" and the ids a and b.
  const std::size_t eq = text.rfind('=');
  if (eq == std::string_view::npos) throw std::invalid_argument("expected TEXT=end_effect_id[,end_effect_id...]");
  models::SafetyGoal goal;
  goal.text = std::string(util::strip(text.substr(0, eq)));
  for (const auto& id : util::split(text.substr(eq + 1), ",")) {
    std::string t(util::strip(id));
    // Blank entries are dropped, so "a,,b" gives two ids. Whether an id exists is not tested here;
    // that takes the product type and is left to safety_goal_problem.
    if (!t.empty()) goal.end_effects.push_back(std::move(t));
  }
  // Tested after stripping, so a side holding only spaces or commas between ids counts as empty
  // too.
  if (goal.text.empty() || goal.end_effects.empty())
    throw std::invalid_argument("expected TEXT=end_effect_id[,end_effect_id...]");
  return goal;
}

}  // namespace engine::fmea
