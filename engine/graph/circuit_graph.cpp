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
    : nodes_(other.nodes_),
      keys_(other.keys_),
      edges_(other.edges_),
      index_(other.index_),
      edge_index_(other.edge_index_) {}

CircuitGraph& CircuitGraph::operator=(const CircuitGraph& other) {
  if (this != &other) {
    nodes_ = other.nodes_;
    keys_ = other.keys_;
    edges_ = other.edges_;
    index_ = other.index_;
    edge_index_ = other.edge_index_;
    invalidate();
  }
  return *this;
}

CircuitGraph::CircuitGraph(CircuitGraph&& other) noexcept
    : nodes_(std::move(other.nodes_)),
      keys_(std::move(other.keys_)),
      edges_(std::move(other.edges_)),
      index_(std::move(other.index_)),
      edge_index_(std::move(other.edge_index_)) {
  other.invalidate();
}

CircuitGraph& CircuitGraph::operator=(CircuitGraph&& other) noexcept {
  if (this != &other) {
    nodes_ = std::move(other.nodes_);
    keys_ = std::move(other.keys_);
    edges_ = std::move(other.edges_);
    index_ = std::move(other.index_);
    edge_index_ = std::move(other.edge_index_);
    invalidate();
    other.invalidate();
  }
  return *this;
}

void CircuitGraph::IndexTable::place(std::uint64_t hash, std::uint64_t value) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = mix(hash) & mask;
  while (slots_[i].value != 0) i = (i + 1) & mask;
  slots_[i] = {hash, value};
}

void CircuitGraph::IndexTable::rehash(std::size_t slot_count) {
  std::vector<Slot> old(slot_count);
  old.swap(slots_);
  for (const Slot& s : old)
    if (s.value != 0) place(s.hash, s.value);
}

void CircuitGraph::IndexTable::reserve(std::size_t count) {
  // At most three quarters full.
  std::size_t slots = 16;
  while (slots * 3 < (count + 1) * 4) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

void CircuitGraph::IndexTable::insert(std::uint64_t hash, std::size_t index) {
  if ((count_ + 1) * 4 > slots_.size() * 3) reserve(count_ + 1);
  place(hash, static_cast<std::uint64_t>(index) + 1);
  ++count_;
}

std::uint64_t CircuitGraph::key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// The two ends packed into one word: stored as the entry's hash it identifies the edge exactly,
// so a look-up never has to touch the edge itself. Node counts stay far below 2^32.
std::uint64_t CircuitGraph::pair_key(NodeIndex a, NodeIndex b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

std::optional<NodeIndex> CircuitGraph::find(std::string_view key) const {
  return index_.find(key_hash(key), [&](std::size_t i) { return keys_[i] == key; });
}

NodeIndex CircuitGraph::ensure_node(std::string_view key) {
  const std::uint64_t hash = key_hash(key);
  if (auto found = index_.find(hash, [&](std::size_t i) { return keys_[i] == key; })) return *found;
  const NodeIndex index = nodes_.size();
  nodes_.push_back(Node{std::string(key), {}, {}});
  keys_.emplace_back(key);
  index_.insert(hash, index);
  return index;
}

void CircuitGraph::reserve(std::size_t nodes, std::size_t edges) {
  nodes_.reserve(nodes);
  keys_.reserve(nodes);
  index_.reserve(nodes);
  edges_.reserve(edges);
  edge_index_.reserve(edges);
}

NodeIndex CircuitGraph::add_node(std::string_view key, NodeAttributes attributes) {
  invalidate();
  const NodeIndex index = ensure_node(key);
  nodes_[index].attributes = std::move(attributes);
  return index;
}

EdgeIndex CircuitGraph::add_edge(std::string_view a, std::string_view b, EdgeAttributes attributes) {
  if (a == b) throw ProcessingError("Circuit graph edge from a node to itself: " + std::string(a));
  const NodeIndex ia = ensure_node(a);
  const NodeIndex ib = ensure_node(b);
  return add_edge(ia, ib, std::move(attributes));
}

EdgeIndex CircuitGraph::add_edge(NodeIndex ia, NodeIndex ib, EdgeAttributes attributes) {
  if (ia >= nodes_.size() || ib >= nodes_.size()) throw ProcessingError("Circuit graph edge to a node that is not there");
  if (ia == ib) throw ProcessingError("Circuit graph edge from a node to itself: " + nodes_[ia].key);
  invalidate();
  const std::uint64_t k = pair_key(ia, ib);
  if (auto found = find_edge(ia, ib)) {
    edges_[*found].attributes = std::move(attributes);
    return *found;
  }
  const EdgeIndex e = edges_.size();
  edges_.push_back(Edge{ia, ib, std::move(attributes)});
  edge_index_.insert(k, e);
  nodes_[ia].adjacent.push_back({ib, e});
  nodes_[ib].adjacent.push_back({ia, e});
  return e;
}

const NodeAttributes* CircuitGraph::attributes(std::string_view key) const {
  auto index = find(key);
  return index ? &nodes_[*index].attributes : nullptr;
}

std::optional<EdgeIndex> CircuitGraph::find_edge(NodeIndex a, NodeIndex b) const {
  return edge_index_.find(pair_key(a, b), [](std::size_t) { return true; });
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
