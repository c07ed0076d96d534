#include "engine/graph/circuit_graph.h"

#include <utility>

#include "engine/exceptions.h"

namespace engine::graph {

std::string component_key(std::string_view reference) {
  std::string key = "comp:";
  key += reference;
  return key;
}

std::string net_key(std::string_view net_name) {
  std::string key = "net:";
  key += net_name;
  return key;
}

// Derived tables are not copied: the copy builds its own on first use.
CircuitGraph::CircuitGraph(const CircuitGraph& other)
    : nodes_(other.nodes_), edges_(other.edges_), index_(other.index_), edge_index_(other.edge_index_) {}

CircuitGraph& CircuitGraph::operator=(const CircuitGraph& other) {
  if (this != &other) {
    nodes_ = other.nodes_;
    edges_ = other.edges_;
    index_ = other.index_;
    edge_index_ = other.edge_index_;
    invalidate();
  }
  return *this;
}

CircuitGraph::CircuitGraph(CircuitGraph&& other) noexcept
    : nodes_(std::move(other.nodes_)),
      edges_(std::move(other.edges_)),
      index_(std::move(other.index_)),
      edge_index_(std::move(other.edge_index_)) {
  other.invalidate();
}

CircuitGraph& CircuitGraph::operator=(CircuitGraph&& other) noexcept {
  if (this != &other) {
    nodes_ = std::move(other.nodes_);
    edges_ = std::move(other.edges_);
    index_ = std::move(other.index_);
    edge_index_ = std::move(other.edge_index_);
    invalidate();
    other.invalidate();
  }
  return *this;
}

std::uint64_t CircuitGraph::pair_key(NodeIndex a, NodeIndex b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

std::optional<NodeIndex> CircuitGraph::find(std::string_view key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

NodeIndex CircuitGraph::ensure_node(std::string_view key) {
  if (auto found = find(key)) return *found;
  const NodeIndex index = nodes_.size();
  nodes_.push_back(Node{std::string(key), {}, {}});
  index_.emplace(std::string(key), index);
  return index;
}

NodeIndex CircuitGraph::add_node(std::string_view key, NodeAttributes attributes) {
  invalidate();
  const NodeIndex index = ensure_node(key);
  nodes_[index].attributes = std::move(attributes);
  return index;
}

EdgeIndex CircuitGraph::add_edge(std::string_view a, std::string_view b, EdgeAttributes attributes) {
  if (a == b) throw ProcessingError("Circuit graph edge from a node to itself: " + std::string(a));
  invalidate();
  const NodeIndex ia = ensure_node(a);
  const NodeIndex ib = ensure_node(b);
  const std::uint64_t k = pair_key(ia, ib);
  if (auto it = edge_index_.find(k); it != edge_index_.end()) {
    edges_[it->second].attributes = std::move(attributes);
    return it->second;
  }
  const EdgeIndex e = edges_.size();
  edges_.push_back(Edge{ia, ib, std::move(attributes)});
  edge_index_.emplace(k, e);
  nodes_[ia].adjacent.push_back({ib, e});
  nodes_[ib].adjacent.push_back({ia, e});
  return e;
}

const NodeAttributes* CircuitGraph::attributes(std::string_view key) const {
  auto index = find(key);
  return index ? &nodes_[*index].attributes : nullptr;
}

std::optional<EdgeIndex> CircuitGraph::find_edge(NodeIndex a, NodeIndex b) const {
  auto it = edge_index_.find(pair_key(a, b));
  if (it == edge_index_.end()) return std::nullopt;
  return it->second;
}

const EdgeAttributes* CircuitGraph::edge_attributes(std::string_view a, std::string_view b) const {
  auto ia = find(a);
  auto ib = find(b);
  if (!ia || !ib) return nullptr;
  auto e = find_edge(*ia, *ib);
  return e ? &edges_[*e].attributes : nullptr;
}

std::vector<std::string> CircuitGraph::neighbors(std::string_view key) const {
  std::vector<std::string> out;
  auto index = find(key);
  if (!index) return out;
  out.reserve(nodes_[*index].adjacent.size());
  for (const Adjacent& a : nodes_[*index].adjacent) out.push_back(nodes_[a.node].key);
  return out;
}

std::vector<std::vector<std::string>> CircuitGraph::connected_components() const {
  std::vector<std::vector<std::string>> out;
  std::vector<bool> seen(nodes_.size(), false);
  std::vector<NodeIndex> queue;
  for (NodeIndex start = 0; start < nodes_.size(); ++start) {
    if (seen[start]) continue;
    seen[start] = true;
    queue.assign(1, start);
    // Breadth first; the queue itself is the component in meeting order.
    for (std::size_t head = 0; head < queue.size(); ++head)
      for (const Adjacent& a : nodes_[queue[head]].adjacent)
        if (!seen[a.node]) {
          seen[a.node] = true;
          queue.push_back(a.node);
        }
    auto& component = out.emplace_back();
    component.reserve(queue.size());
    for (NodeIndex i : queue) component.push_back(nodes_[i].key);
  }
  return out;
}

}  // namespace engine::graph
