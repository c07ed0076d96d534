// Recommended actions for rows of high or medium action priority: a template picked by topology
// type, failure-mode keyword and AP level, filled with the circuit's words and composed as
// action + conditions + purpose; a built-in sentence when no template fits.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/ordered_map.h"

namespace engine::fmea {

struct ActionTemplate {
  std::string action_id;
  std::string topology_type;
  std::string failure_mode_keyword;  // "|"-separated lower-case keywords
  std::string ap_level = "M";
  std::string action_text;
  std::string conditions;
  std::string purpose;
  std::vector<std::string> evidence;
  bool operator==(const ActionTemplate&) const = default;
};

using ActionContext = util::OrderedMap<std::string, std::string>;

// actions/action_templates.yaml of the knowledge package (the data directory).
std::filesystem::path default_action_template_file();

class ActionEngine {
 public:
  // Loads at once; a file that cannot be read prints one "Warning: Failed to load action
  // templates from ..." line on standard error and leaves no templates.
  explicit ActionEngine(std::optional<std::filesystem::path> template_file = std::nullopt);
  // An engine over templates already read (a generation run reads the file once, not per row).
  explicit ActionEngine(std::shared_ptr<const std::vector<ActionTemplate>> templates)
      : templates_(templates ? std::move(templates) : std::make_shared<const std::vector<ActionTemplate>>()) {}

  // `ap_rating` 1 to 10 stands for the AP (8 for "H", 5 for "M"); 3 or less gives no action.
  std::string generate_action(std::string_view topology_type, std::string_view failure_mode, int ap_rating,
                              const ActionContext& context) const;

  const std::vector<ActionTemplate>& templates() const { return *templates_; }

 private:
  std::shared_ptr<const std::vector<ActionTemplate>> templates_;
};

// The templates of an action file; throws on a file that cannot be read or parsed.
std::vector<ActionTemplate> load_action_templates(const std::filesystem::path& path);
// As above, but a file that cannot be read prints the engine's warning line and gives none.
std::vector<ActionTemplate> load_action_templates_or_warn(const std::filesystem::path& path);

}  // namespace engine::fmea
