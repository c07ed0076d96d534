// The paths of a graph analysis by node, found once for a whole run: the structure mapper and the
// effect analysis ask for every component which paths pass through it, and scanning all paths per
// component grows with the square of the board.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/models/graph.h"

namespace engine::fmea {

// Holds pointers into `analysis`, which must outlive the index and stay unchanged.
class PathIndex {
 public:
  explicit PathIndex(const models::GraphAnalysisResult& analysis);

  // The first path of each list (in list order) that has `node_id` among its nodes.
  const models::PathResult* first_power_path(std::string_view node_id) const { return find(power_, node_id); }
  const models::PathResult* first_signal_path(std::string_view node_id) const { return find(signal_, node_id); }
  const models::PathResult* first_protection_path(std::string_view node_id) const {
    return find(protection_, node_id);
  }
  // The first power path through a regulator (one not ending at "loads") whose first component
  // node is `component_key`: the path the regulator feeds.
  const models::PathResult* regulator_path(std::string_view component_key) const {
    return find(regulator_, component_key);
  }

 private:
  using Map = std::unordered_map<std::string_view, const models::PathResult*>;
  static const models::PathResult* find(const Map& map, std::string_view key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
  }
  Map power_, signal_, protection_, regulator_;
};

}  // namespace engine::fmea
