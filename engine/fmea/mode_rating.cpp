/*
 * Turns the per-class failure modes of the knowledge package into generator records and rates
 * them. modes_for_part copies the chosen modes into records, and ranked_mode reduces a record to
 * one language. rate_class_mode_row later finds the same mode again through the part_class and
 * mode_key stored in the record, settles the stress ratio, and joins the results of
 * rate_occurrence and rate_controls. The functions share no state. Reasons are templates filled by
 * field name with the figures just calculated, so a reason and its rating come from the same
 * numbers.
 */
#include "engine/fmea/mode_rating.h"

#include <re2/re2.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "engine/util/format.h"

namespace engine::fmea {

namespace {

bool is_ja(std::string_view language) { return language == "ja"; }

// Every language other than exactly "ja" gets English. The result refers into `t`, so it must not
// outlive it.
const std::string& pick(const kb::LocalText& t, std::string_view language) { return is_ja(language) ? t.ja : t.en; }

// Three significant figures, plain notation for the range FIT figures take.
std::string sig(double x) {
  char buf[32];
  // Zero is kept out of the exponent branch so that it prints as "0" and not "0.00e+00". For
  // example, 0.00042 gives "4.20e-04" and 12.345 gives "12.3".
  if (x != 0 && (std::fabs(x) < 0.001 || std::fabs(x) >= 1e6))
    std::snprintf(buf, sizeof buf, "%.2e", x);
  else
    std::snprintf(buf, sizeof buf, "%.3g", x);
  return buf;
}

// Puts the values into the named fields of a template. The map's transparent comparison lets
// find() take the name as a string_view without building a string.
std::string fill(std::string_view tmpl, const std::map<std::string, std::string, std::less<>>& values) {
  auto filled = util::format_named(tmpl, [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = values.find(name);
    if (it == values.end()) return std::string_view();  // a field this sentence has no value for
    return std::string_view(it->second);
  });
  // When the formatter returns no result, the raw template is shown, so the reason is not lost.
  return filled.value_or(std::string(tmpl));
}

// "Sulfur-bearing air" reads inside a sentence as "sulfur-bearing air"; "ESD" and "AEC" stay.
std::string inner(const std::string& s) {
  // The second letter decides: "Su" is an ordinary word, "ES" an abbreviation. The comparisons
  // cover ASCII only, so other text passes through unchanged.
  if (s.size() >= 2 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'a' && s[1] <= 'z') {
    std::string out = s;
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
  }
  return s;
}

// A type outside these four is shown as its raw key.
std::string mode_type_label(std::string_view type) {
  if (type == "no_function") return "No Function";
  if (type == "degraded_function") return "Degraded Function";
  if (type == "intermittent_function") return "Intermittent Function";
  if (type == "unintended_function") return "Unintended Function";
  return std::string(type);
}

// Boltzmann's constant in eV/K.
constexpr double BOLTZMANN_EV = 8.617333262e-5;

}  // namespace

// At most two mechanisms and two causes are stated, in the order the mode lists them. Two of each
// read "A (x); B. Cause: c; d". Without mechanisms the text starts at "Cause: ", and with neither
// it is empty.
std::string cause_text(const kb::ClassMode& mode, std::string_view technology, std::string_view language) {
  const bool ja = is_ja(language);
  const auto mechanisms = mode.mechanisms_for(technology);
  const auto causes = mode.causes_for(technology);
  std::string out;
  const std::size_t nm = std::min<std::size_t>(mechanisms.size(), 2);
  for (std::size_t i = 0; i < nm; ++i) {
    const kb::ModeMechanism& m = *mechanisms[i];
    // The English text decides for both languages whether the brackets appear.
    const bool conditions = !m.conditions.en.empty();
    if (ja)
      out += (i ? "、" : "") + m.text.ja + (conditions ? "（" + m.conditions.ja + "）" : std::string());
    else
      out += (i ? "; " : "") + m.text.en + (conditions ? " (" + inner(m.conditions.en) + ")" : std::string());
  }
  const std::size_t nc = std::min<std::size_t>(causes.size(), 2);
  if (nc > 0) out += ja ? (out.empty() ? "要因：" : "。要因：") : (out.empty() ? "Cause: " : ". Cause: ");
  for (std::size_t i = 0; i < nc; ++i) out += (i ? (ja ? "、" : "; ") : "") + pick(causes[i]->text, language);
  return out;
}

// Both languages are stored in each record, so the output language can be chosen later without
// going back to the class file.
std::vector<models::FailureMode> modes_for_part(const kb::ModeKnowledge& knowledge, const kb::ClassModes& modes,
                                                const PartRatingFacts& part,
                                                const std::vector<std::string>& circuit_functions,
                                                std::size_t max_modes, int first_id) {
  std::vector<models::FailureMode> out;
  int id = first_id;
  for (const kb::SelectedMode& s : kb::select_modes(modes, part.technology, circuit_functions,
                                                    knowledge.settings.relevance_threshold_percent, max_modes)) {
    const kb::ClassMode& m = *s.mode;
    models::FailureMode fm;
    fm.id = id++;
    fm.mode = m.name.en;
    fm.mode_ja = m.name.ja;
    fm.mode_type = mode_type_label(m.type);
    fm.typical_cause = cause_text(m, part.technology, "en");
    fm.typical_cause_ja = cause_text(m, part.technology, "ja");
    fm.typical_effect = m.local_effect.en;
    fm.typical_effect_ja = m.local_effect.ja;
    fm.kind = m.kind;
    // Key, class and technology are what rate_class_mode_row needs to find this mode and its rate
    // again; a record without a matching key gets no class rating.
    fm.mode_key = m.id;
    fm.part_class = modes.part_class;
    fm.technology = part.technology;
    fm.share_percent = s.share;
    // All mechanisms of the technology are kept here, not just the two that the cause text names.
    for (const auto* mech : m.mechanisms_for(part.technology)) fm.mechanisms.push_back(mech->id);
    if (!m.note.empty()) fm.notes = m.note;
    out.push_back(std::move(fm));
  }
  return out;
}

models::RankedFailureMode ranked_mode(const models::FailureMode& fm, int rank, std::string_view language) {
  const bool ja = is_ja(language);
  models::RankedFailureMode r;
  r.failure_mode_id = fm.id;
  r.mode_type = fm.mode_type;
  r.rank = rank;
  // A share of 42.5 percent becomes 0.425; a record without a share scores 0.
  r.relevance_score = util::round_to(fm.share_percent.value_or(0.0) / 100.0, 3);
  r.mode_en = fm.mode;
  // A missing Japanese name falls back to the English one, whereas a missing cause or effect
  // becomes empty text.
  r.mode = ja && fm.mode_ja ? *fm.mode_ja : fm.mode;
  r.typical_cause = (ja ? fm.typical_cause_ja : fm.typical_cause).value_or("");
  r.typical_effect = (ja ? fm.typical_effect_ja : fm.typical_effect).value_or("");
  r.base_occurrence = fm.base_occurrence_rating;
  r.base_detection = fm.base_detection_rating;
  return r;
}

namespace {

// The whole text has to be a number: "50" gives 50, while "50V" gives nothing. std::stod throws on
// text without a number and on out-of-range values; both end as an absent result.
std::optional<double> number(const std::string& text) {
  try {
    std::size_t used = 0;
    const double v = std::stod(text, &used);
    return used == text.size() ? std::optional<double>(v) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The highest net voltage counts as the voltage across the part. With a 50 V rating and nets at 12
// V and 5 V the ratio is 12 / 50 = 0.24; the 5 V is not subtracted.
std::optional<double> voltage_stress_ratio(const PartRatingFacts& part, const kb::OccurrenceScale& scale) {
  const auto& rated_re = scale.rated_voltage_re;
  const auto& net_re = scale.net_voltage_re;
  if (!rated_re || !rated_re->ok() || !net_re || !net_re->ok() || part.nets.empty()) return std::nullopt;
  std::optional<double> rated;
  // The value is searched before the description, which is read only if the value yields no usable
  // number.
  for (const std::string* field : {&part.value, &part.description}) {
    std::string volts;
    if (RE2::PartialMatch(*field, *rated_re, &volts)) {
      rated = number(volts);
      if (rated) break;
    }
  }
  // Written as a negated comparison so that NaN is rejected along with zero and negative ratings,
  // which keeps the division below valid.
  if (!rated || !(*rated > 0)) return std::nullopt;
  const auto& battery_re = scale.battery_net_re;
  std::optional<double> highest;
  for (const std::string& net : part.nets) {
    std::optional<double> v;
    std::string whole, tenths;
    // The battery pattern is tried first, so a matching net takes the scale's battery voltage
    // whatever figures its name holds. Otherwise captures "3" and "3" join to "3.3", and an empty
    // second capture leaves "3".
    if (battery_re && battery_re->ok() && RE2::PartialMatch(net, *battery_re))
      v = scale.battery_voltage_v;
    else if (RE2::PartialMatch(net, *net_re, &whole, &tenths))
      v = number(tenths.empty() ? whole : whole + "." + tenths);
    if (v && (!highest || *v > *highest)) highest = v;
  }
  if (!highest || !(*highest > 0)) return std::nullopt;
  return *highest / *rated;
}

// The patterns only prove that a grade is stated; what is returned is the grade the scale assigns
// to the class, not the matched text.
std::string stated_grade(const PartRatingFacts& part, const kb::PartClass& part_class, const kb::OccurrenceScale& scale) {
  const std::string grade = scale.grade_for(part_class);
  if (grade.empty()) return {};
  for (const auto& re : scale.qualified_res) {
    if (!re || !re->ok()) continue;
    for (const std::string* field : {&part.value, &part.mpn, &part.description})
      if (!field->empty() && RE2::PartialMatch(*field, *re)) return grade;
  }
  return {};
}

// The grade affects only the wording of the reason. The occurrence number comes from the FIT value
// alone.
OccurrenceRating rate_occurrence(const kb::ClassModes& modes, const kb::ClassMode& mode, const PartRatingFacts& part,
                                 const kb::PartClass& part_class, const ProfileFacts& profile,
                                 const kb::OccurrenceScale& scale, std::string_view language) {
  OccurrenceRating o;
  o.share_percent = mode.share_for(part.technology);
  o.operating_temperature_c = scale.operating_temperature(profile.name, profile.max_ambient_c);
  o.grade = stated_grade(part, part_class, scale);
  const kb::ModeRate* rate = modes.rate_for(part.technology);
  std::map<std::string, std::string, std::less<>> v;
  v["mode"] = pick(mode.name, language);
  v["profile"] = profile.name;
  // Only the displayed name is translated; the scale is still queried with profile.name.
  if (is_ja(language))
    if (auto it = scale.profile_names_ja.find(profile.name); it != scale.profile_names_ja.end()) v["profile"] = it->second;
  v["operating_c"] = sig(o.operating_temperature_c);
  v["share"] = sig(o.share_percent);
  v["grade"] = o.grade;
  if (!rate) {
    // The check requires a rate for every technology; an overlay that removed it gets the
    // worst rating rather than a guess.
    o.occurrence = 10;
    // Here zero stands for an unknown rate, not for a part that does not fail.
    o.fit = 0;
  } else {
    o.base_fit = rate->fit;
    // The Arrhenius formula needs kelvin. With 0.4 eV, a 40 °C reference and 85 °C in operation
    // the factor is about 6.4; equal temperatures give 1.
    const double t_ref = rate->reference_temperature_c + 273.15;
    const double t_op = o.operating_temperature_c + 273.15;
    o.temperature_factor = std::exp(rate->activation_energy_ev / BOLTZMANN_EV * (1.0 / t_ref - 1.0 / t_op));
    std::string stress_part;
    if (rate->stress == "none") {
      stress_part = pick(scale.stress_none, language);
    } else if (part.stress_ratio && *part.stress_ratio > 0) {
      o.stress_ratio = part.stress_ratio;
      // A ratio of 0.6 against a reference of 0.5 with exponent 3 gives 1.2^3 = 1.728. In the
      // other two branches the factor stays 1.
      o.stress_factor = std::pow(*part.stress_ratio / rate->reference_stress_ratio, rate->stress_exponent);
      stress_part = fill(pick(scale.stress_known, language),
                         {{"ratio", sig(*part.stress_ratio)}, {"reference_ratio", sig(rate->reference_stress_ratio)},
                          {"stress_factor", sig(o.stress_factor)}});
    } else {
      stress_part = fill(pick(scale.stress_reference, language), {{"reference_ratio", sig(rate->reference_stress_ratio)}});
    }
    o.environment_factor = scale.environment_factor(profile.name, rate->environment_sensitivity);
    // The share is a percentage, hence the division: 10 FIT with a 30 percent share, a temperature
    // factor of 2 and the other factors at 1 gives 6 FIT.
    o.fit = rate->fit * o.share_percent / 100.0 * o.temperature_factor * o.stress_factor * o.environment_factor;
    o.occurrence = scale.occurrence_for(o.fit);
    v["fit"] = sig(o.fit);
    v["base_fit"] = sig(rate->fit);
    v["reference_c"] = sig(rate->reference_temperature_c);
    v["temperature_factor"] = sig(o.temperature_factor);
    v["environment_factor"] = sig(o.environment_factor);
    v["stress"] = stress_part;
  }
  v["occurrence"] = std::to_string(o.occurrence);
  // Three cases: the grade is stated, the class has no grade to state, or it has one that the
  // part's fields do not mention.
  const std::string grade_part = !o.grade.empty() ? fill(pick(scale.qualified, language), {{"grade", o.grade}})
                                 : scale.grade_for(part_class).empty() ? pick(scale.no_grade, language)
                                                                       : pick(scale.not_stated, language);
  v["qualification"] = grade_part;
  v["technology"] = part.technology.empty() ? std::string("default") : part.technology;
  // The stress and qualification sentences were filled beforehand and go in as plain values. The
  // no-rate sentence gets no FIT figures or factors, since these were not set.
  o.why = fill(pick(rate ? scale.reason : scale.no_rate, language), v);
  return o;
}

ControlRating rate_controls(const kb::ClassMode& mode, std::string_view technology, const kb::ControlLibrary& library,
                            std::string_view language, std::string_view part_class,
                            const std::vector<std::string>& part_functions) {
  ControlRating c;
  std::vector<std::string> mechanisms;
  for (const auto* m : mode.mechanisms_for(technology)) mechanisms.push_back(m->id);
  c.prevention = library.prevention_for(mode.kind, mechanisms, part_class);
  c.detection_control = library.best_detection(mode.kind, mechanisms, part_class, part_functions);
  if (c.prevention) c.prevention_text = pick(c.prevention->text, language);
  // Without a matching detection control, D keeps its default of 10 and the control text and
  // reason stay empty.
  if (c.detection_control) {
    c.detection = c.detection_control->detection;
    c.detection_text = pick(c.detection_control->name, language);
    c.why = fill(pick(c.detection_control->reason, language),
                 {{"d", std::to_string(c.detection)}, {"control", c.detection_text}, {"mode", pick(mode.name, language)}});
  }
  return c;
}

// `part` is taken by value because its technology and stress ratio are changed below. An unknown
// class or mode key returns nothing.
std::optional<ClassModeRowRating> rate_class_mode_row(const models::FailureMode& fm, PartRatingFacts part,
                                                      const kb::PartClass& part_class, const ProfileFacts& profile,
                                                      const StressAnalysisResult* stress, std::string_view language,
                                                      const kb::ModeKnowledge& modes, const kb::RatingKnowledge& ratings) {
  const kb::ClassModes* cm = modes.find(fm.part_class);
  const kb::ClassMode* m = cm ? cm->find_mode(fm.mode_key) : nullptr;
  if (!m) return std::nullopt;
  part.technology = fm.technology;
  // Sources for the ratio in order of precedence: the caller's figure, then the voltages read from
  // the part's texts and net names, then the stress analysis. A later source never replaces an
  // earlier one.
  if (!part.stress_ratio)
    if (const kb::ModeRate* rate = cm->rate_for(part.technology); rate && rate->stress == "voltage")
      part.stress_ratio = voltage_stress_ratio(part, ratings.occurrence);
  if (stress && !part.stress_ratio) {
    if (const kb::ModeRate* rate = cm->rate_for(part.technology)) {
      // Stress kinds other than voltage and power give 0, which leaves the ratio absent so that
      // the reference ratio applies.
      const double ratio = rate->stress == "voltage" ? stress->voltage_stress
                           : rate->stress == "power" ? stress->power_stress
                                                     : 0.0;
      if (ratio > 0) part.stress_ratio = ratio;
    }
  }
  const OccurrenceRating o = rate_occurrence(*cm, *m, part, part_class, profile, ratings.occurrence, language);
  const ControlRating c = rate_controls(*m, part.technology, ratings.controls, language, fm.part_class, part.functions);
  ClassModeRowRating r;
  r.occurrence = o.occurrence;
  r.occurrence_why = o.why;
  r.fit = o.fit;
  r.share_percent = o.share_percent;
  // The share is left out on purpose: this is the rate of the whole part, of which r.fit is one
  // mode's portion. It is 0 when the technology has no rate.
  r.part_fit = o.base_fit * o.temperature_factor * o.stress_factor * o.environment_factor;
  if (const kb::ModeRate* rate = cm->rate_for(part.technology))
    r.rate_source = language == "ja" ? rate->source.ja : rate->source.en;
  r.factors = o;
  r.detection = c.detection;
  r.detection_why = c.why;
  r.prevention_control = c.prevention_text;
  r.detection_control = c.detection_text;
  r.detection_control_id = c.detection_control ? c.detection_control->id : std::string();
  return r;
}

}  // namespace engine::fmea
