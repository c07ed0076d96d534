// What the graph analyses hand to the rest of the system: component roles, power, signal and
// protection paths, missing-protection findings, and the bundle of them. Links into the graph
// are node identifiers as text ("comp:U1", "net:GND").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/json.h"

namespace engine::models {

enum class ComponentRole {
  POWER,
  SIGNAL,
  PROTECTION,
  FILTER,
  CLOCK,
  COMMUNICATION,
  DECOUPLING,
  PULL_UP,
  PULL_DOWN,
  BYPASS,
  INDICATOR,
  RESET,
  DEBUG,
  IO_EXPANSION,
  OTHER,
};
std::string_view to_string(ComponentRole role);
std::optional<ComponentRole> parse_component_role(std::string_view text);

enum class Confidence { HIGH, MEDIUM, LOW };
std::string_view to_string(Confidence confidence);
std::optional<Confidence> parse_confidence(std::string_view text);

enum class PathType { POWER, SIGNAL, PROTECTION };
std::string_view to_string(PathType type);
std::optional<PathType> parse_path_type(std::string_view text);

struct CircuitNode {
  std::string node_id;
  std::string node_type;  // "component" or "net"
  std::string reference;
  std::string value;
  std::string lib_id;
  std::string net_name;
  bool operator==(const CircuitNode&) const = default;
};

struct CircuitEdge {
  std::string source;
  std::string target;
  std::string pin_number;
  std::string pin_name;
  std::string net_name;
  bool operator==(const CircuitEdge&) const = default;
};

struct PathResult {
  PathType path_type = PathType::POWER;
  std::vector<std::string> nodes;
  std::string description;
  std::string start_node;
  std::string end_node;
  std::string rail_name;
  std::string bus_type;
  std::string protected_net;
  bool operator==(const PathResult&) const = default;
};

struct RoleEstimation {
  std::string reference;
  ComponentRole role = ComponentRole::OTHER;
  Confidence confidence = Confidence::LOW;
  std::string reason;
  std::string sub_role;
  bool operator==(const RoleEstimation&) const = default;
};

// What a part is (its class from the knowledge package's vocabulary), how it is built and
// packaged, which rule decided and how sure that is.
struct PartClassification {
  std::string reference;
  std::string part_class;
  std::string label;       // the class's name for people, in the output language (English in analyses)
  std::string technology;  // e.g. mlcc, disc, thick_film_chip; empty when no rule says
  std::string package;     // e.g. 0603, SOIC-8, disc; empty when the footprint says nothing
  std::string mounting;    // "SMD", "THT" or empty
  std::string rule;        // the deciding rule's id; "fallback.<letters>" or "unrecognised" otherwise
  double confidence = 0.0;
  bool recognised = false;  // false: no rule matched and the class is a guess from the reference
  std::string reason;
  std::string label_ja;  // the class's Japanese name, for Japanese sheets (empty when it has none)
  bool operator==(const PartClassification&) const = default;
};

// {"class", "label", "technology", "package", "mounting", "rule", "confidence", "recognised", "reason"}.
ordered_json part_classification_json(const PartClassification& p);

struct ProtectionGap {
  std::string net_name;
  std::string expected_protection;  // "TVS or fuse" or "ESD protection"
  std::string reason;
  bool operator==(const ProtectionGap&) const = default;
};

struct GraphAnalysisResult {
  std::vector<PathResult> power_paths;
  std::vector<PathResult> signal_paths;
  std::vector<PathResult> protection_paths;
  std::vector<RoleEstimation> role_estimations;
  std::vector<ProtectionGap> protection_gaps;
  std::vector<PartClassification> part_classes;
  std::vector<std::string> power_rails;
  bool operator==(const GraphAnalysisResult&) const = default;
};

}  // namespace engine::models
