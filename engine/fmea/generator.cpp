#include "engine/fmea/generator.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "engine/fmea/action_engine.h"
#include "engine/fmea/circuit_functions.h"
#include "engine/fmea/circuit_rows.h"
#include "engine/fmea/effect_chain.h"
#include "engine/fmea/fmeda.h"
#include "engine/kb/circuit_knowledge.h"
#include "engine/fmea/effect_analyzer/effect_analyzer.h"
#include "engine/fmea/mode_rating.h"
#include "engine/fmea/risk_analyzer.h"
#include "engine/fmea/stress_calculator.h"
#include "engine/fmea/structure_mapper.h"
#include "engine/fmea/why_engine.h"
#include "engine/graph/graph_builder.h"
#include "engine/graph/part_recognizer.h"
#include "engine/graph/topology_classifier.h"
#include "engine/i18n/dictionary.h"
#include "engine/kb/part_knowledge.h"
#include "engine/kb/safety_knowledge.h"
#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::fmea {

namespace {

using models::ComponentRole;
using models::DFMEARow;
using models::FailureMode;
using models::RankedFailureMode;

struct FunctionTemplate {
  ComponentRole role;
  std::string_view higher, focus, lower;
};

const FunctionTemplate _FUNCTION_TEMPLATES[] = {
    {ComponentRole::POWER, "Provide stable power supply to the circuit", "Regulate input voltage to {value} output",
     "Input/output voltage, current capacity, thermal performance"},
    {ComponentRole::SIGNAL, "Process and route signals within the system", "Provide signal path for {ref}",
     "Signal integrity, impedance matching, timing"},
    {ComponentRole::PROTECTION, "Protect circuit from electrical stress", "Provide {value} protection for connected nets",
     "Clamping voltage, response time, energy absorption"},
    {ComponentRole::DECOUPLING, "Maintain stable power supply to ICs",
     "Decouple power supply noise for nearby IC with {value}", "Capacitance value, ESR, frequency response"},
    {ComponentRole::BYPASS, "Filter power supply noise", "Provide bypass filtering with {value}",
     "Capacitance, ESR, frequency characteristics"},
    {ComponentRole::FILTER, "Ensure signal quality", "Filter signal with {value}", "Cutoff frequency, attenuation, impedance"},
    {ComponentRole::CLOCK, "Provide stable timing reference", "Generate {value} clock signal",
     "Frequency accuracy, jitter, start-up time"},
    {ComponentRole::COMMUNICATION, "Enable external communication interface", "Provide {value} communication interface",
     "Contact reliability, signal integrity, mating durability"},
    {ComponentRole::INDICATOR, "Provide visual status indication", "Indicate operational status via {ref} LED",
     "Forward voltage, luminous intensity, lifespan"},
    {ComponentRole::RESET, "Ensure reliable system initialization", "Provide reset function via {ref}",
     "Threshold voltage, timing, debounce"},
    {ComponentRole::PULL_UP, "Maintain signal integrity", "Provide pull-up bias with {value}",
     "Resistance value, power rating, tolerance"},
    {ComponentRole::PULL_DOWN, "Maintain signal integrity", "Provide pull-down bias with {value}",
     "Resistance value, power rating, tolerance"},
};
const FunctionTemplate DEFAULT_FUNCTION = {ComponentRole::OTHER, "Support circuit operation",
                                           "Provide electrical function via {ref}", "Component parameters and ratings"};

const FunctionTemplate _FUNCTION_TEMPLATES_JA[] = {
    {ComponentRole::POWER, "回路に安定した電源を供給する", "入力電圧を{value}出力に変換する", "入出力電圧、電流容量、熱性能"},
    {ComponentRole::SIGNAL, "システム内の信号を処理・伝送する", "{ref}の信号経路を提供する",
     "信号品質、インピーダンス整合、タイミング"},
    {ComponentRole::PROTECTION, "電気的ストレスから回路を保護する", "接続ネットに{value}保護を提供する",
     "クランプ電圧、応答時間、エネルギー吸収"},
    {ComponentRole::DECOUPLING, "ICへの安定した電源供給を維持する", "{value}で近傍ICの電源ノイズをデカップリングする",
     "容量値、ESR、周波数応答"},
    {ComponentRole::BYPASS, "電源ノイズをフィルタリングする", "{value}でバイパスフィルタリングを提供する", "容量、ESR、周波数特性"},
    {ComponentRole::FILTER, "信号品質を確保する", "{value}で信号をフィルタリングする", "カットオフ周波数、減衰量、インピーダンス"},
    {ComponentRole::CLOCK, "安定したタイミング基準を提供する", "{value}クロック信号を生成する", "周波数精度、ジッタ、起動時間"},
    {ComponentRole::COMMUNICATION, "外部通信インターフェースを実現する", "{value}通信インターフェースを提供する",
     "接触信頼性、信号品質、嵌合耐久性"},
    {ComponentRole::INDICATOR, "視覚的なステータス表示を提供する", "{ref} LEDで動作状態を表示する", "順方向電圧、光度、寿命"},
    {ComponentRole::RESET, "信頼性の高いシステム初期化を確保する", "{ref}によるリセット機能を提供する",
     "閾値電圧、タイミング、デバウンス"},
    {ComponentRole::PULL_UP, "信号品質を維持する", "{value}でプルアップバイアスを提供する", "抵抗値、定格電力、公差"},
    {ComponentRole::PULL_DOWN, "信号品質を維持する", "{value}でプルダウンバイアスを提供する", "抵抗値、定格電力、公差"},
};
const FunctionTemplate DEFAULT_FUNCTION_JA = {ComponentRole::OTHER, "回路動作をサポートする",
                                              "{ref}を通じて電気的機能を提供する", "部品パラメータおよび仕様"};

std::string today_iso() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

int ap_rating_of(models::ActionPriority ap) {
  switch (ap) {
    case models::ActionPriority::HIGH: return 8;
    case models::ActionPriority::MEDIUM: return 5;
    case models::ActionPriority::LOW: return 2;
  }
  return 5;
}

// Everything about one component that every one of its rows shares.
struct ComponentFacts {
  std::string ref, value, lib_id, type_name, context;
  models::RoleEstimation role;
  std::string structure_higher, structure_focus, structure_lower;
  std::vector<std::string> functions;
  effect_analyzer::ComponentEffectContext effect_context;
  // The part's class and what the ratings of per-class modes read about it.
  const kb::PartClass* part_class = nullptr;
  PartRatingFacts rating_facts;
  // The part's place in the circuit and the references its rows list (itself first); null when
  // the circuit view is not available.
  const PartFunction* circuit_part = nullptr;
  std::vector<std::string> group;
};

// The English texts of a ranked mode: its class file's own, found by id among the modes chosen.
struct EnglishMode {
  std::string mode, cause, effect;
  const FailureMode* source = nullptr;  // the candidate the ranked mode came from
  std::string kind;  // what the mode does at the part's pins; "" when its class file gives none
};

EnglishMode english_of(const RankedFailureMode& ranked, const std::vector<FailureMode>& candidates) {
  for (const auto& fm : candidates)
    if (fm.id == ranked.failure_mode_id)
      return {fm.mode, fm.typical_cause.value_or(""), fm.typical_effect.value_or(""), &fm, fm.kind};
  // A backend that ranked something we did not give it: trust its English name if it has one.
  return {ranked.mode_en.empty() ? ranked.mode : ranked.mode_en, ranked.typical_cause, ranked.typical_effect};
}

// The circuit functions of a part in its block (ids of modes/vocabulary.yaml), the deciding one
// first: they decide which of its class's modes matter beyond their share.
std::vector<std::string> circuit_functions_of(const ComponentFacts& c) {
  return c.circuit_part ? c.circuit_part->functions : std::vector<std::string>{};
}

// The names of the nets on a component's pins.
std::vector<std::string> nets_of(const graph::CircuitGraph& g, const std::string& node) {
  std::vector<std::string> out;
  for (const std::string& key : g.neighbors(node))
    if (const graph::NodeAttributes* a = g.attributes(key); a && !a->net_name.empty()) out.push_back(a->net_name);
  return out;
}

class RunState {
 public:
  RunState(const graph::CircuitGraph& g, const models::GraphAnalysisResult& analysis, const db::FailureModeDB& db,
           const llm::LLMBackend& backend, const models::DFMEAConfig& config, const models::EnvironmentalProfile& profile,
           EffectInputs inputs)
      : g_(g), analysis_(analysis), db_(db), backend_(backend), config_(config), profile_(profile), inputs_(inputs),
        calculator_(get_calculator()), why_(get_why_engine()) {
    operating_.ambient_temp_min_c =
        profile.temp_range_min && *profile.temp_range_min != 0 ? static_cast<double>(*profile.temp_range_min) : -40.0;
    operating_.ambient_temp_max_c =
        profile.temp_range_max && *profile.temp_range_max != 0 ? static_cast<double>(*profile.temp_range_max) : 85.0;
    operating_.location = profile.name;
  }

  const PathIndex& paths() const { return paths_; }
  void set_circuit(const CircuitFunctions* circuit) { circuit_ = circuit; }

  DFMEARow generate_row(const ComponentFacts& c, const RankedFailureMode& ranked, const EnglishMode& en);

  // Modes of the part's class file; nullptr when its class has none.
  const kb::ClassModes* class_modes(const ComponentFacts& c) const {
    return c.part_class ? mode_knowledge_->find(c.part_class->name) : nullptr;
  }
  const kb::ModeKnowledge& mode_knowledge() const { return *mode_knowledge_; }

 private:
  const std::shared_ptr<const std::vector<ActionTemplate>>& action_templates() {
    if (!action_templates_)
      action_templates_ =
          std::make_shared<const std::vector<ActionTemplate>>(load_action_templates_or_warn(default_action_template_file()));
    return action_templates_;
  }

  // The AP table does not change during a run; each triple is looked up once. Errors (a rating
  // outside 1 to 10, a missing triple) are raised on every lookup, as they are not cached.
  models::ActionPriority action_priority(int s, int o, int d) {
    const int key = (s * 11 + o) * 11 + d;
    auto it = ap_cache_.find(key);
    if (it == ap_cache_.end()) it = ap_cache_.emplace(key, lookup_action_priority(s, o, d, db_)).first;
    return it->second;
  }

  // Rated values and stress of a type: the operating conditions are fixed for the run.
  struct TypeStress {
    RatedValues rated;
    StressAnalysisResult stress;
  };
  const TypeStress& type_stress(const std::string& type_name) {
    auto it = type_stress_.find(type_name);
    if (it != type_stress_.end()) return it->second;
    TypeStress t;
    if (auto d = calculator_.get_default_rated_values(type_name)) {
      t.rated = *d;
    } else {
      t.rated.temp_min_c = -55.0;
      t.rated.temp_max_c = 125.0;
      t.rated.component_type = type_name;
    }
    t.stress = calculator_.analyze_stress(t.rated, operating_);
    return type_stress_.emplace(type_name, std::move(t)).first->second;
  }

  // A text made from two texts and two numbers, made once per distinct input.
  template <typename Make>
  static const std::string& memo(std::unordered_map<std::string, std::string>& cache,
                                 std::initializer_list<std::string_view> texts, int a, int b, Make&& make) {
    std::string key;
    for (std::string_view t : texts) key.append(t).append(1, '\0');
    key.append(std::to_string(a)).append(1, '\0').append(std::to_string(b));
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(std::move(key), make()).first;
    return it->second;
  }

  const graph::CircuitGraph& g_;
  const models::GraphAnalysisResult& analysis_;
  const db::FailureModeDB& db_;
  const llm::LLMBackend& backend_;
  const models::DFMEAConfig& config_;
  const models::EnvironmentalProfile& profile_;
  EffectInputs inputs_;
  const StressCalculator& calculator_;
  const WhyEngine& why_;
  OperatingConditions operating_;
  PathIndex paths_{analysis_};
  std::shared_ptr<const std::vector<ActionTemplate>> action_templates_;
  std::unordered_map<int, models::ActionPriority> ap_cache_;
  std::unordered_map<std::string, TypeStress> type_stress_;
  std::unordered_map<std::string, std::string> occurrence_whys_, detection_whys_;
  std::shared_ptr<const kb::ModeKnowledge> mode_knowledge_ = kb::active_mode_knowledge();
  std::shared_ptr<const kb::RatingKnowledge> rating_knowledge_;
  ProfileFacts profile_facts_;

  std::string stated_grade_text(const ComponentFacts& c) {
    if (!c.part_class) return "no stated";
    if (!rating_knowledge_) rating_knowledge_ = kb::active_rating_knowledge();
    const std::string grade = stated_grade(c.rating_facts, *c.part_class, rating_knowledge_->occurrence);
    return grade.empty() ? std::string("no stated") : grade;
  }

  // Occurrence from the mode's failure rate, detection from the best control that reveals it.
  void apply_class_mode_rating(const ComponentFacts& c, const FailureMode& mode, const StressAnalysisResult& stress,
                               std::string& prevention, std::string& detection, models::SODEstimate& sod) {
    const auto r = rate_mode(c, mode, stress);
    if (!r) return;
    sod.occurrence = r->occurrence;
    sod.occurrence_why = r->occurrence_why;
    sod.detection = r->detection;
    sod.detection_why = r->detection_why;
    if (!r->prevention_control.empty()) prevention = r->prevention_control;
    if (!r->detection_control.empty()) detection = r->detection_control;
  }
  const CircuitFunctions* circuit_ = nullptr;

 public:
  // The rating of a per-class mode of the part under the run's profile and the part type's stress.
  std::optional<ClassModeRowRating> rate_mode(const ComponentFacts& c, const FailureMode& mode,
                                              const StressAnalysisResult& stress) {
    if (!rating_knowledge_) rating_knowledge_ = kb::active_rating_knowledge();
    if (profile_facts_.name.empty()) {
      profile_facts_.name = profile_.name;
      profile_facts_.max_ambient_c = operating_.ambient_temp_max_c.value_or(85.0);
    }
    return rate_class_mode_row(mode, c.rating_facts, *c.part_class, profile_facts_, &stress, config_.output_language,
                               *mode_knowledge_, *rating_knowledge_);
  }
  std::optional<ClassModeRowRating> rate_mode(const ComponentFacts& c, const FailureMode& mode) {
    return rate_mode(c, mode, type_stress(c.type_name).stress);
  }
};

DFMEARow RunState::generate_row(const ComponentFacts& c, const RankedFailureMode& ranked, const EnglishMode& en) {
  // The circuit's effect chain when the part is placed in it and its mode has a kind; the rating
  // inputs stay English whatever the draft's language.
  // A mode of the class files brings its own effect at the part's pins.
  kb::LocalText mode_local;
  if (en.source && !en.source->mode_key.empty())
    mode_local = {en.source->typical_effect.value_or(""), en.source->typical_effect_ja.value_or("")};
  const CircuitRow circuit_row = circuit_ && c.circuit_part
                                     ? circuit_row_of(*circuit_, *c.circuit_part, c.group, en.kind,
                                                      config_.product_type, config_.output_language, &mode_local)
                                     : CircuitRow{};
  const auto effect = circuit_row.drafted
                          ? circuit_row.english
                          : effect_analyzer::analyze_failure_effect(c.effect_context, c.ref, en.mode, en.effect, c.role, g_,
                                                                    effect_analyzer::get_rule_engine(),
                                                                    effect_analyzer::EffectDetail::ROW);

  std::string prevention = backend_.generate_prevention_control(en.mode, en.cause, c.type_name, c.role.role);
  std::string detection =
      backend_.generate_detection_control(en.mode, effect.effect_description, c.type_name, c.role.role);

  const std::string rating_context =
      c.ref + " (" + c.value + ") as " + std::string(models::to_string(c.role.role));
  models::SODEstimate sod = estimate_risk(en.mode, en.cause, effect, c.ref, c.role.role, rating_context,
                                          ranked.base_occurrence, ranked.base_detection, profile_, backend_);

  const TypeStress& ts = type_stress(c.type_name);
  const RatedValues& rated = ts.rated;
  const StressAnalysisResult& stress = ts.stress;

  if (circuit_row.drafted) {
    // One end effect, one severity: the row's S is its end effect's.
    sod.severity = circuit_row.chain.severity;
    sod.severity_why = circuit_row.chain.severity_reason;
  } else {
    sod.severity_why = why_.generate_severity_why(en.mode, effect.effect_description, c.ref, c.role.role, "",
                                                  sod.severity, &rated, &operating_, &stress);
  }
  // The occurrence and detection reasons name no part: rows of one type share them.
  // The grade the reason names: the one the part's data state, and only one its class can carry.
  const std::string grade = stated_grade_text(c);
  sod.occurrence_why = memo(occurrence_whys_, {en.mode, c.type_name, grade}, ranked.base_occurrence, sod.occurrence, [&] {
    return why_.generate_occurrence_why(en.mode, c.type_name, &rated, &operating_, &stress, ranked.base_occurrence,
                                        sod.occurrence, grade);
  });
  sod.detection_why = memo(detection_whys_, {en.mode, detection}, sod.detection, 0, [&] {
    return why_.generate_detection_why(en.mode, prevention, detection, sod.detection);
  });

  if (en.source && !en.source->mode_key.empty()) apply_class_mode_rating(c, *en.source, stress, prevention, detection, sod);

  const models::ActionPriority ap = action_priority(sod.severity, sod.occurrence, sod.detection);

  std::string action;
  if (circuit_row.drafted && config_.generate_recommendations && needs_action(sod.severity, ap)) {
    action = circuit_row.chain.action;
  } else if (config_.generate_recommendations && (ap == models::ActionPriority::HIGH || ap == models::ActionPriority::MEDIUM)) {
    const std::string topology_key = effect.topology_context.empty() ? c.type_name : effect.topology_context;
    ActionContext vars;
    vars["component_ref"] = c.ref;
    vars["component_type"] = c.type_name;
    vars["rail_name"] = topology_key;
    vars["failure_mode"] = en.mode;
    const ActionEngine engine(action_templates());
    action = engine.generate_action(topology_key, en.mode, ap_rating_of(ap), vars);
    if (action.empty())
      action = backend_.generate_recommended_action(ranked.mode, effect.effect_description, models::to_string(ap), c.ref, c.type_name);
  }

  std::string safety;
  if (circuit_row.drafted && circuit_row.chain.safety)
    safety = "Safety-relevant";
  else if (effect.safety_relevant)
    safety = "Safety-relevant";
  else if (sod.severity >= config_.safety_critical_threshold)
    safety = "Potentially safety-relevant";

  DFMEARow row;
  row.higher_level_element = c.structure_higher;
  row.focus_element = c.structure_focus;
  row.lower_level_element = c.structure_lower;
  row.component_role = std::string(models::to_string(c.role.role));
  row.function_higher = c.functions[0];
  row.function_focus = c.functions[1];
  row.function_lower = c.functions[2];
  row.failure_effect = effect.effect_description;
  row.failure_effect_local = effect.local_effect;
  row.failure_effect_next_higher = effect.next_higher_effect;
  row.failure_effect_end = effect.end_effect;
  row.failure_mode = ranked.mode;
  row.failure_cause = ranked.typical_cause;
  // The identity from the package's ids where the mode has one, the text form otherwise (modes of
  // the knowledge base's component types); the text form is kept for workbooks written with it.
  row.text_key = models::make_text_row_key(c.ref, c.type_name, en.mode, en.cause);
  if (c.part_class && en.source && !en.source->mode_key.empty())
    row.row_key = models::make_row_key(c.ref, c.part_class->name, en.source->mode_key);
  else
    row.row_key = row.text_key;
  if (c.group.size() > 1) row.references = c.group;
  if (circuit_row.drafted) apply_circuit_row(row, circuit_row);
  row.prevention_control = prevention;
  row.detection_control = detection;
  row.severity = sod.severity;
  row.severity_why = std::move(sod.severity_why);
  row.occurrence = sod.occurrence;
  row.occurrence_why = std::move(sod.occurrence_why);
  row.detection = sod.detection;
  row.detection_why = std::move(sod.detection_why);
  row.action_priority = ap;
  row.recommended_action = std::move(action);
  row.evidence_source = "Template";
  row.confidence = sod.confidence;
  row.safety_relevance = std::move(safety);
  row.review_status = "Unreviewed";
  return row;
}

}  // namespace

namespace detail {

std::vector<std::string> generate_functions(std::string_view ref, std::string_view value, ComponentRole role,
                                            const llm::LLMBackend& llm_backend, std::string_view output_language) {
  const bool ja = output_language == "ja";
  const FunctionTemplate* t = ja ? &DEFAULT_FUNCTION_JA : &DEFAULT_FUNCTION;
  for (const auto& f : ja ? std::span<const FunctionTemplate>(_FUNCTION_TEMPLATES_JA)
                          : std::span<const FunctionTemplate>(_FUNCTION_TEMPLATES))
    if (f.role == role) t = &f;
  llm::DescriptionContext ctx;
  ctx["ref"] = std::string(ref);
  ctx["value"] = std::string(value);
  return {llm_backend.generate_description(t->higher, ctx), llm_backend.generate_description(t->focus, ctx),
          llm_backend.generate_description(t->lower, ctx)};
}

models::DFMEAStatistics compute_statistics(const std::vector<DFMEARow>& rows, std::size_t component_count) {
  models::DFMEAStatistics s;
  s.total_rows = s.total_failure_modes = static_cast<int>(rows.size());
  s.total_components = static_cast<int>(component_count);
  for (const auto& r : rows) {
    if (r.action_priority == models::ActionPriority::HIGH)
      ++s.ap_high_count;
    else if (r.action_priority == models::ActionPriority::MEDIUM)
      ++s.ap_medium_count;
    else
      ++s.ap_low_count;
    if (r.confidence == models::Confidence::HIGH)
      ++s.confidence_high_count;
    else if (r.confidence == models::Confidence::MEDIUM)
      ++s.confidence_medium_count;
    else
      ++s.confidence_low_count;
    ++s.evidence_sources[r.evidence_source];
  }
  return s;
}

}  // namespace detail

std::string type_b_note(std::string_view language) { return i18n::t("generation.type_b", i18n::from_code(language)); }

namespace detail {

std::vector<DFMEARow>& adjust_confidence_for_type_b(std::vector<DFMEARow>& rows) {
  for (auto& r : rows) {
    if (r.confidence == models::Confidence::HIGH)
      r.confidence = models::Confidence::MEDIUM;
    else if (r.confidence == models::Confidence::MEDIUM)
      r.confidence = models::Confidence::LOW;
  }
  return rows;
}

}  // namespace detail

namespace {

// A generation note of the assumptions sheet in the draft's language ("generation" texts).
std::string generation_text(std::string_view key, std::string_view language, const i18n::TemplateValues& values) {
  return i18n::te("generation." + std::string(key), i18n::from_code(language), values);
}

// The note for a part that is not fitted. The reasons come from the schematic reader as
// "; "-joined English phrases; each one the dictionary knows is told in the draft's language.
std::string not_fitted_note(const std::string& ref, const std::string& value, const std::string& reason,
                            std::string_view language) {
  const i18n::Locale locale = i18n::from_code(language);
  std::vector<std::string> reasons;
  for (const std::string& r : util::split(reason, "; ")) {
    const std::string key = "generation.not_fitted_reason." + r;
    reasons.push_back(r.find('.') == std::string::npos && i18n::get_dictionary()->has_key(key, locale) ? i18n::t(key, locale) : r);
  }
  return generation_text("not_fitted", language,
              {{"ref", ref}, {"value", value}, {"reason", util::join(reasons, i18n::t("generation.reason_separator", locale))}});
}

// A part technology as the workbook names it (the id itself where the dictionary has no name).
std::string technology_name(const std::string& technology, std::string_view language) {
  const i18n::Locale locale = i18n::from_code(language);
  const std::string key = "excel.value.technology." + technology;
  if (technology.empty() || technology.find('.') != std::string::npos || !i18n::get_dictionary()->has_key(key, locale))
    return technology;
  return i18n::t(key, locale);
}

// The FMEDA's view of every mode of the parts (all modes of the class for the technology, not
// only those drafted), each equivalent part on its own row, and the metrics of the run's goals.
models::FmedaResult draft_fmeda(RunState& run, const CircuitFunctions& circuit, const std::vector<ComponentFacts>& parts,
                                const models::DFMEAConfig& config) {
  const bool ja = config.output_language == "ja";
  std::vector<models::FmedaModeInput> inputs;
  for (const ComponentFacts& c : parts) {
    const kb::ClassModes* class_modes = run.class_modes(c);
    if (!class_modes || !c.circuit_part) continue;
    for (const kb::ClassMode& m : class_modes->modes) {
      if (!(m.share_for(c.rating_facts.technology) > 0)) continue;
      FailureMode fm;
      fm.mode_key = m.id;
      fm.part_class = class_modes->part_class;
      fm.technology = c.rating_facts.technology;
      fm.kind = m.kind;
      const auto rating = run.rate_mode(c, fm);
      if (!rating) continue;
      const EffectChain chain =
          effect_chain(circuit, *c.circuit_part, c.group, m.kind, config.product_type, config.output_language);
      models::FmedaModeInput in;
      in.part_class = class_modes->part_class;
      in.class_label = ja ? c.part_class->label.ja : c.part_class->label.en;
      in.technology = c.rating_facts.technology;
      in.mode_id = m.id;
      in.mode_name = ja ? m.name.ja : m.name.en;
      in.kind = m.kind;
      in.share_percent = rating->share_percent;
      in.part_fit = rating->part_fit;
      in.rate_source = rating->rate_source;
      const OccurrenceRating& f = rating->factors;
      // Temperature and its factor; stress ratio (or the rate's reference) and its factor; environment factor.
      in.stresses = generation_text("fmeda_stresses", config.output_language,
                         {{"temperature", util::format_fixed(f.operating_temperature_c, 0)},
                          {"temperature_factor", util::format_fixed(f.temperature_factor, 2)},
                          {"stress", f.stress_ratio ? util::format_fixed(*f.stress_ratio, 2)
                                                    : generation_text("fmeda_reference_stress", config.output_language, {})},
                          {"stress_factor", util::format_fixed(f.stress_factor, 2)},
                          {"environment_factor", util::format_fixed(f.environment_factor, 2)}});
      in.end_effect_id = chain.end_effect_id;
      in.functions = c.circuit_part->functions;
      in.rail = c.circuit_part->rail;
      in.output_rail = c.circuit_part->output_rail;
      for (const std::string& ref : c.group.empty() ? std::vector<std::string>{c.ref} : c.group) {
        in.reference = ref;
        inputs.push_back(in);
      }
    }
  }
  return compute_fmeda(inputs, config.safety_goals, config.asil, *kb::active_safety_knowledge(), config.output_language,
                       config.product_type);
}

}  // namespace

models::DFMEADocument generate_dfmea(const graph::CircuitGraph& g, const models::GraphAnalysisResult& analysis,
                                     const db::FailureModeDB& db, const llm::LLMBackend& llm_backend,
                                     const std::optional<models::EnvironmentalProfile>& env_profile,
                                     const std::optional<models::DFMEAConfig>& config_in,
                                     const std::optional<models::DFMEAHeader>& header_in, models::InputType input_type,
                                     EffectInputs effect_inputs) {
  const models::DFMEAConfig config = config_in.value_or(models::DFMEAConfig{});
  models::DFMEAHeader header;
  if (header_in) {
    header = *header_in;
  } else {
    header.start_date = header.revision_date = today_iso();
  }
  models::EnvironmentalProfile profile;
  if (env_profile) {
    profile = *env_profile;
  } else if (auto found = db.get_environmental_profile(config.environmental_profile_name)) {
    profile = *found;
  } else {
    profile.name = "Cabin";
    profile.occurrence_modifier = 1.0;
  }

  std::unordered_map<std::string, const models::RoleEstimation*> roles;
  for (const auto& r : analysis.role_estimations) roles[r.reference] = &r;
  // Every part's class decides its failure modes; an analysis made without them gets them here.
  const std::shared_ptr<const kb::PartMatcher> matcher = kb::active_part_matcher();
  std::vector<models::PartClassification> recognised;
  if (analysis.part_classes.empty()) recognised = graph::recognise_parts(g, *matcher);
  std::unordered_map<std::string, const models::PartClassification*> classes;
  for (const auto& p : analysis.part_classes.empty() ? recognised : analysis.part_classes) classes[p.reference] = &p;

  models::DFMEADocument doc;
  RunState run(g, analysis, db, llm_backend, config, profile, effect_inputs);
  // What every part does in the circuit, its equivalent parts and the protection gaps.
  const std::shared_ptr<const kb::CircuitKnowledge> circuit_knowledge = kb::active_circuit_knowledge();
  const CircuitFunctions circuit(g, analysis.part_classes.empty() ? recognised : analysis.part_classes,
                                 *circuit_knowledge,
                                 [&matcher](std::string_view net) { return matcher->is_supply_net(net); });
  run.set_circuit(&circuit);
  std::set<std::string> analysed;
  const std::size_t max_modes = static_cast<std::size_t>(std::max(config.max_failure_modes_per_component, 0));

  std::vector<ComponentFacts> fmeda_parts;  // the parts drafted from their class's modes, for the FMEDA
  const std::vector<std::string> component_nodes = graph::get_component_nodes(g);
  // Room for the usual number of rows, so the rows are not moved as the list grows.
  doc.rows.reserve(component_nodes.size() * std::min<std::size_t>(max_modes, 8));
  for (const std::string& node : component_nodes) {
    const graph::NodeAttributes* attrs = g.attributes(node);
    ComponentFacts c;
    c.ref = attrs->reference;
    c.value = attrs->value;
    c.lib_id = attrs->lib_id;
    if (c.ref.empty()) continue;
    if (attrs->not_fitted) {
      // Listed with its class (not_fitted) on the summary, noted with the reason, never drafted.
      if (auto it = classes.find(c.ref); it != classes.end()) {
        doc.part_classes.push_back(*it->second);
        if (const kb::PartClass* pc = matcher->knowledge().find_class(it->second->part_class))
          doc.part_classes.back().label = config.output_language == "ja" ? pc->label.ja : pc->label.en;
      }
      doc.generation_notes.push_back(not_fitted_note(c.ref, c.value, attrs->not_fitted_reason, config.output_language));
      continue;
    }
    analysed.insert(c.ref);
    if (auto it = roles.find(c.ref); it != roles.end())
      c.role = *it->second;
    else
      c.role = models::RoleEstimation{c.ref, ComponentRole::OTHER, models::Confidence::LOW, "No role estimation available"};

    const graph::TopologyContext topo = graph::classify_component(g, node, c.ref, c.value, c.lib_id, attrs->footprint);
    c.context = topo.context;
    const models::PartClassification* part = nullptr;
    const kb::PartClass* part_class = nullptr;
    if (auto it = classes.find(c.ref); it != classes.end()) {
      part = it->second;
      part_class = matcher->knowledge().find_class(part->part_class);
      doc.part_classes.push_back(*part);
      if (part_class)
        doc.part_classes.back().label = config.output_language == "ja" ? part_class->label.ja : part_class->label.en;
    }
    if (part_class) {
      // The class decides which modes apply; a class without a type (test points, parts not
      // fitted) has no function of its own to analyse.
      if (part_class->fmea_type.empty()) {
        doc.generation_notes.push_back(generation_text("no_function", config.output_language,
                                            {{"ref", c.ref},
                                             {"label", config.output_language == "ja" ? part_class->label.ja : part_class->label.en},
                                             {"class", part_class->name}}));
        continue;
      }
      c.type_name = part_class->fmea_type;
      c.part_class = part_class;
      c.rating_facts = {part_class->name, part ? part->technology : std::string(), c.value, attrs->part_number,
                        attrs->description, nets_of(g, node), std::nullopt};
    } else {
      // A class the vocabulary does not hold (an overlay removed it): say so, draft nothing.
      doc.generation_notes.push_back(part ? generation_text("unknown_class_named", config.output_language,
                                                 {{"ref", c.ref}, {"class", part->part_class}})
                                          : generation_text("unknown_class", config.output_language, {{"ref", c.ref}}));
      continue;
    }

    // Parts equivalent in the circuit share the rows of the first of them.
    c.circuit_part = circuit.of(c.ref);
    c.group = circuit.group_of(c.ref);
    c.rating_facts.functions = circuit_functions_of(c);
    if (c.group.size() > 1 && c.group.front() != c.ref) continue;

    // Structure and functions depend on the component alone: worked out once for all its rows.
    auto prepare = [&] {
      std::tie(c.structure_higher, c.structure_focus, c.structure_lower) =
          map_structure(c.ref, c.value, c.role, g, run.paths(), config.output_language);
      c.functions = detail::generate_functions(c.ref, c.value, c.role.role, llm_backend, config.output_language);
      const bool sees_part = effect_inputs == EffectInputs::PART_AND_CONTEXT;
      c.effect_context = effect_analyzer::component_effect_context(c.ref, c.role, g, run.paths(),
                                                                   sees_part ? std::string_view(c.context) : "",
                                                                   sees_part ? std::string_view(c.lib_id) : "",
                                                                   sees_part ? std::string_view(c.value) : "");
    };
    if (const kb::ClassModes* class_modes = run.class_modes(c)) {
      const std::vector<FailureMode> chosen = modes_for_part(run.mode_knowledge(), *class_modes, c.rating_facts,
                                                             circuit_functions_of(c), max_modes);
      if (chosen.empty()) {
        doc.generation_notes.push_back(generation_text("no_class_modes", config.output_language,
                                            {{"ref", c.ref}, {"class", part_class->name},
                                             {"technology", technology_name(c.rating_facts.technology, config.output_language)}}));
        continue;
      }
      prepare();
      if (!config.safety_goals.empty()) fmeda_parts.push_back(c);
      for (std::size_t i = 0; i < chosen.size(); ++i)
        doc.rows.push_back(run.generate_row(c, ranked_mode(chosen[i], static_cast<int>(i) + 1, config.output_language),
                                            english_of(ranked_mode(chosen[i], 0, "en"), chosen)));
      continue;
    }

    // A class the vocabulary holds but without a modes file of its own (an overlay added it):
    // nothing to draft from.
    doc.generation_notes.push_back(
        generation_text("no_modes_file", config.output_language, {{"ref", c.ref}, {"class", part_class->name}}));
  }

  add_protection_gaps(doc, circuit, config.output_language);
  if (!config.safety_goals.empty()) doc.fmeda = draft_fmeda(run, circuit, fmeda_parts, config);

  if (input_type == models::InputType::BOM_NETLIST) {
    detail::adjust_confidence_for_type_b(doc.rows);
    doc.generation_notes.push_back(type_b_note(config.output_language));
  }
  doc.statistics = detail::compute_statistics(doc.rows, analysed.size());
  doc.header = std::move(header);
  doc.environmental_profile = profile.name;
  doc.input_type = input_type;
  return doc;
}

}  // namespace engine::fmea
