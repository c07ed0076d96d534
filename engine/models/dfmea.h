// A generated Design FMEA in the AIAG-VDA form: rows (steps 2 to 6 plus meta columns), the
// planning header (step 1), counts, and the document that carries them from the generator to the
// workbook, the report and the service.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/models/fmeda.h"
#include "engine/models/graph.h"

namespace engine::models {

// The action priority the AP table gives a row's S, O and D.
enum class ActionPriority { HIGH, MEDIUM, LOW };
// "H", "M" or "L": the one text of a priority in JSON replies, workbooks and the AP table.
std::string_view to_string(ActionPriority priority);
// The priority written as `text`; nullopt for any other text (callers refuse it with their context).
std::optional<ActionPriority> parse_action_priority(std::string_view text);

// What the draft was made from: a KiCad schematic (pin-level connections), or a BOM CSV and a
// netlist (net-level only).
enum class InputType { SCHEMATIC, BOM_NETLIST };
// "A" or "B", as requests, replies and the workbook name the input type.
std::string_view to_string(InputType type);
// The type named `text` ("A" or "B"); nullopt for any other text.
std::optional<InputType> parse_input_type(std::string_view text);

// One failure mode of one component.
struct DFMEARow {
  // Step 2: structure
  std::string higher_level_element;
  std::string focus_element;
  std::string lower_level_element;
  std::string component_role;  // ComponentRole text, e.g. "Decoupling"
  // Step 3: function
  std::string function_higher;
  std::string function_focus;
  std::string function_lower;
  // Step 4: failure
  std::string failure_effect;
  std::string failure_effect_local;
  std::string failure_effect_next_higher;
  std::string failure_effect_end;
  std::string failure_mode;
  std::string failure_cause;
  // Step 5: risk analysis
  std::string prevention_control;
  std::string detection_control;
  int severity = 1;
  std::string severity_why;
  int occurrence = 1;
  std::string occurrence_why;
  int detection = 1;
  std::string detection_why;
  ActionPriority action_priority = ActionPriority::LOW;
  // Step 6: optimisation (the person, date and taken action are the user's to fill)
  std::string recommended_action;
  std::string responsible_person;
  std::string target_date;
  std::string status = "Open";
  std::string action_taken;
  std::optional<int> revised_severity;
  std::optional<int> revised_occurrence;
  std::optional<int> revised_detection;
  std::optional<ActionPriority> revised_ap;
  // Meta
  std::string evidence_source = "Template";  // EvidenceSource text
  Confidence confidence = Confidence::MEDIUM;
  std::string safety_relevance;              // "", "Safety-relevant", "Potentially safety-relevant"
  std::string special_characteristics;
  std::string review_status = "Unreviewed";
  // Identity that survives regeneration (see make_row_key); empty for rows built elsewhere.
  std::string row_key;
  // The references the row lists, its key's reference first, when it stands for a group of
  // equivalent parts; empty when it is one part's row.
  std::vector<std::string> references;
  // The text form of the identity earlier builds gave the same row (make_text_row_key), so a
  // workbook written with it finds its rows once; empty when there is none.
  std::string text_key;
  // Cells the team wrote over the draft, kept from the previous workbook, by field name: the
  // fields above hold the draft, the workbook shows these texts instead.
  std::map<std::string, std::string> kept_values;
  bool operator==(const DFMEARow&) const = default;
};

// "C12|capacitor_ceramic|flex_crack": the reference of the part (of a group's first part), the
// part's class id and the mode's id in its class file. Neither texts nor values enter it, so a
// row keeps its identity when the package rewords a mode or cause, when values or nets change
// and in either language. '|' inside a part is written as '/', a space as '_' (row_key_part).
std::string make_row_key(std::string_view reference, std::string_view part_class, std::string_view mode_id);

// One part of such a key as written in it.
std::string row_key_part(std::string_view part);

// "R12|Resistor|Open circuit|Solder joint crack": the text form of the identity, from the
// reference, the class, the English failure mode and cause. Earlier builds keyed every row so;
// it stays the identity of rows drafted without a mode id. '|' inside a part is written as '/'.
std::string make_text_row_key(std::string_view reference, std::string_view part_class, std::string_view failure_mode,
                              std::string_view failure_cause);

// The form's planning block. Dates are texts in ISO form (YYYY-MM-DD) where the system fills them.
struct DFMEAHeader {
  std::string company_name;
  std::string design_location;
  std::string customer_name;
  std::string product_name;
  std::string model_year;
  std::string fmea_id;
  std::string design_responsibility;
  std::string start_date;
  std::string revision_date;
  std::string confidentiality;
  std::string analysis_scope;
  std::string assumptions;
  std::string lifecycle_phase;
  std::string team_members;
  std::string revision_history;
  std::string open_issues;
  std::string related_documents;
  bool operator==(const DFMEAHeader&) const = default;
};

struct DFMEAStatistics {
  int total_rows = 0;
  int total_components = 0;
  int total_failure_modes = 0;
  int ap_high_count = 0;
  int ap_medium_count = 0;
  int ap_low_count = 0;
  int confidence_high_count = 0;
  int confidence_medium_count = 0;
  int confidence_low_count = 0;
  // Rows per evidence-source text, kept in ascending order of the text.
  std::map<std::string, int> evidence_sources;
  bool operator==(const DFMEAStatistics&) const = default;
};

struct DFMEADocument {
  DFMEAHeader header;
  std::vector<DFMEARow> rows;
  DFMEAStatistics statistics;
  std::string environmental_profile = "Cabin";
  InputType input_type = InputType::SCHEMATIC;
  std::vector<std::string> generation_notes;
  // The class of every analysed part, in the order the parts were drafted.
  std::vector<PartClassification> part_classes;
  // The FMEDA of the run's safety goals; absent when the run was given none.
  std::optional<FmedaResult> fmeda;

  // "High Precision" for schematic input, "Standard" for a BOM and netlist.
  std::string_view analysis_precision() const;
  // One sentence on what the input allowed the analysis to see.
  std::string_view analysis_precision_detail() const;

  bool operator==(const DFMEADocument&) const = default;
};

struct DFMEAConfig {
  int max_failure_modes_per_component = 5;
  bool include_low_confidence = true;  // declared; generation does not consult it
  std::string environmental_profile_name = "Cabin";
  bool generate_recommendations = true;
  int safety_critical_threshold = 9;
  std::string output_language = "en";
  // The product type whose end effects and severities the draft uses (end_effects/<type>.yaml).
  std::string product_type = "generic";
  // The safety goals and ASIL of the FMEDA; no goal: no FMEDA.
  std::vector<SafetyGoal> safety_goals;
  std::string asil;
  bool operator==(const DFMEAConfig&) const = default;
};

}  // namespace engine::models
