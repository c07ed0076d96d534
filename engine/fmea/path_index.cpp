/*
 * Builds hash maps from node name to path, so later lookups need no scan. Keys are views of the
 * analysis's own strings, not copies.
 */
#include "engine/fmea/path_index.h"

#include <algorithm>

namespace engine::fmea {

namespace {

void index_nodes(const std::vector<models::PathResult>& paths,
                 std::unordered_map<std::string_view, const models::PathResult*>& first) {
  for (const models::PathResult& p : paths)
    for (const std::string& node : p.nodes) first.emplace(node, &p);  // emplace keeps the earliest path
}

}  // namespace

PathIndex::PathIndex(const models::GraphAnalysisResult& analysis) {
  index_nodes(analysis.power_paths, power_);
  index_nodes(analysis.signal_paths, signal_);
  index_nodes(analysis.protection_paths, protection_);
  for (const models::PathResult& p : analysis.power_paths) {
    if (p.end_node == "loads") continue;
    // Only a path's first component is entered; if several paths begin with the same one, the
    // earliest stays.
    auto it = std::find_if(p.nodes.begin(), p.nodes.end(), [](const std::string& n) { return n.starts_with("comp:"); });
    if (it != p.nodes.end()) regulator_.emplace(*it, &p);
  }
}

}  // namespace engine::fmea
