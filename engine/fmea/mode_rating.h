// Rows from the per-class failure modes of the knowledge package: which modes a part gets, the
// cause text of each, occurrence from the failure rate under the profile's stresses, and the
// prevention and detection controls with the detection rating of the best control that reveals
// the mode. Every figure, band and sentence comes from data/modes, data/ratings and
// data/controls; this unit holds the arithmetic and the choices.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fmea/stress_calculator.h"
#include "engine/kb/mode_knowledge.h"
#include "engine/kb/part_knowledge.h"
#include "engine/kb/rating_knowledge.h"
#include "engine/models/fmea_db.h"
#include "engine/models/llm.h"

namespace engine::fmea {

// What the ratings read about one part.
struct PartRatingFacts {
  std::string part_class;
  std::string technology;
  std::string value, mpn, description;  // searched for a stated qualification grade
  std::vector<std::string> nets;        // names of the nets on the part's pins
  // The applied-to-rated ratio of the stress the class's rate depends on, when the part's ratings
  // and operating point are known; absent: the rate's reference ratio is used (and said so).
  std::optional<double> stress_ratio;
  // The part's circuit functions: detection controls limited to other functions are left out.
  std::vector<std::string> functions;
};

struct ProfileFacts {
  std::string name;             // the environmental profile ("Cabin", ...)
  double max_ambient_c = 85.0;  // its upper ambient temperature
};

// The modes of a part as the generator's records, largest share first: the class file's modes
// chosen by kb::select_modes with the threshold of modes/settings.yaml. `first_id` numbers them
// (ids only need to be unique within the part).
std::vector<models::FailureMode> modes_for_part(const kb::ModeKnowledge& knowledge, const kb::ClassModes& modes,
                                                const PartRatingFacts& part,
                                                const std::vector<std::string>& circuit_functions,
                                                std::size_t max_modes, int first_id = 1);

// The ranked form the row builder takes, in the output language ("ja" or English).
models::RankedFailureMode ranked_mode(const models::FailureMode& mode, int rank, std::string_view language);

// The failure cause as a row states it: the mode's mechanisms for the technology with their
// driving conditions, then its causes at the next lower level.
std::string cause_text(const kb::ClassMode& mode, std::string_view technology, std::string_view language);

struct OccurrenceRating {
  double base_fit = 0.0;          // the class's rate at reference conditions
  double share_percent = 0.0;     // the mode's share
  double operating_temperature_c = 0.0;
  double temperature_factor = 1.0;
  std::optional<double> stress_ratio;  // the part's, when known
  double stress_factor = 1.0;
  double environment_factor = 1.0;
  double fit = 0.0;               // the mode's rate under the profile
  int occurrence = 10;
  std::string grade;              // the grade stated in the part's fields, empty when none
  std::string why;
};

// Occurrence of one mode of a part: rate = base FIT x share x Arrhenius factor (reference to the
// profile's operating temperature) x stress factor (ratio/reference)^n x environment factor of
// the profile and the rate's sensitivity; O from the scale's bands. Without a rate for the
// technology, O = 10 and the reason says so.
OccurrenceRating rate_occurrence(const kb::ClassModes& modes, const kb::ClassMode& mode, const PartRatingFacts& part,
                                 const kb::PartClass& part_class, const ProfileFacts& profile,
                                 const kb::OccurrenceScale& scale, std::string_view language);

// The applied-to-rated voltage ratio when the part's value or description states its rated voltage
// and its nets' names state their voltages (the scale's operating_voltage patterns): the largest
// voltage across the part over the rating. Absent when either is unknown.
std::optional<double> voltage_stress_ratio(const PartRatingFacts& part, const kb::OccurrenceScale& scale);

// The grade a part's fields state, only when the class can carry one; empty otherwise.
std::string stated_grade(const PartRatingFacts& part, const kb::PartClass& part_class, const kb::OccurrenceScale& scale);

struct ControlRating {
  const kb::PreventionControl* prevention = nullptr;
  const kb::DetectionControl* detection_control = nullptr;
  std::string prevention_text, detection_text;
  int detection = 10;
  std::string why;
};

// The prevention control chosen by the mode's mechanisms and the detection control with the
// lowest rating that reveals the mode's kind and mechanisms (among the controls that apply to the
// part's class); D is that control's rating.
ControlRating rate_controls(const kb::ClassMode& mode, std::string_view technology, const kb::ControlLibrary& library,
                            std::string_view language, std::string_view part_class = {},
                            const std::vector<std::string>& part_functions = {});

// Occurrence, detection and both controls of one row drafted from a per-class mode
// (FailureMode::mode_key set), with their reasons in the output language. The stress ratio of
// the part comes from `stress` when it holds one for the rate's stress kind.
struct ClassModeRowRating {
  int occurrence = 10;
  std::string occurrence_why;
  int detection = 10;
  std::string detection_why;
  std::string prevention_control, detection_control;
  std::string detection_control_id;
  double fit = 0.0;
  // The part's rate under the profile (all its modes), the mode's share, the rate's source and
  // the factors applied, for the FMEDA.
  double part_fit = 0.0;
  double share_percent = 0.0;
  std::string rate_source;
  OccurrenceRating factors;
};
std::optional<ClassModeRowRating> rate_class_mode_row(const models::FailureMode& mode, PartRatingFacts part,
                                                      const kb::PartClass& part_class, const ProfileFacts& profile,
                                                      const StressAnalysisResult* stress, std::string_view language,
                                                      const kb::ModeKnowledge& modes, const kb::RatingKnowledge& ratings);

}  // namespace engine::fmea
