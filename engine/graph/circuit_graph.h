// The circuit graph container: an undirected simple graph with text keys, typed node and edge
// attributes, insertion-ordered nodes and neighbours in the order their edges were first added.
//
//   CircuitGraph g;
//   g.add_node("comp:U1", {.node_type = "component", .reference = "U1"});
//   g.add_node("net:GND", {.node_type = "net", .net_name = "GND", .is_power = true});
//   g.add_edge("comp:U1", "net:GND", {.pin_number = "4", .pin_name = "GND", .net_name = "GND"});
//   for (const Adjacent& a : g.adjacent(*g.find("comp:U1"))) g.node(a.node).key;  // no copies
//
// Adding an existing key or edge replaces its attributes and keeps its place. Key look-ups are
// O(1); an edge look-up walks the shorter neighbour list of its ends when that is short and
// uses a table built on first need otherwise. Node indices are stable: nodes are never removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/graph/detail/index_table.h"

namespace engine::graph {

inline constexpr std::string_view NODE_TYPE_COMPONENT = "component";
inline constexpr std::string_view NODE_TYPE_NET = "net";

// "comp:" + reference and "net:" + net name.
std::string component_key(std::string_view reference);
std::string net_key(std::string_view net_name);

// Attributes of one node. Missing attributes read as empty texts; the two attributes whose
// presence the analyses and reports tell apart (`category`, `input_type`: type B only) are optional.
struct NodeAttributes {
  std::string node_type;  // "component" or "net"
  // Component nodes.
  std::string reference;
  std::string value;
  std::string lib_id;
  std::string footprint;
  std::string part_number;
  std::string manufacturer;
  // The part's and its library symbol's description and keywords, one text.
  std::string description;
  std::optional<std::string> category;
  // A part that is not fitted (DNP, off the board or out of the BOM) keeps its node with the
  // reason but has no edges: nothing passes through it, so a not-fitted series part is an open.
  bool not_fitted = false;
  std::string not_fitted_reason;
  // Net nodes.
  std::string net_name;
  bool is_power = false;
  // Both kinds, type B graphs only: "B".
  std::optional<std::string> input_type;
  bool operator==(const NodeAttributes&) const = default;
};

struct EdgeAttributes {
  std::string pin_number;
  std::string pin_name;
  std::string net_name;
  bool operator==(const EdgeAttributes&) const = default;
};

using NodeIndex = std::size_t;
using EdgeIndex = std::size_t;

// One entry of a node's neighbour list: the neighbour and the edge that joins them.
struct Adjacent {
  NodeIndex node = 0;
  EdgeIndex edge = 0;
};

class CircuitGraph {
 public:
  struct Node {
    std::string key;
    NodeAttributes attributes;
  };
  struct Edge {
    NodeIndex a = 0;
    NodeIndex b = 0;
    EdgeAttributes attributes;
  };

  CircuitGraph() = default;
  CircuitGraph(const CircuitGraph& other);
  CircuitGraph& operator=(const CircuitGraph& other);
  CircuitGraph(CircuitGraph&& other) noexcept;
  CircuitGraph& operator=(CircuitGraph&& other) noexcept;
  ~CircuitGraph() = default;

  // Adds the node, or replaces the attributes of an existing one (which keeps its place).
  NodeIndex add_node(std::string_view key, NodeAttributes attributes);
  // Adds the edge, or replaces the attributes of an existing one (which keeps its place in both
  // neighbour lists). An end that is not in the graph yet is added with empty attributes.
  // A self-loop is refused with ProcessingError: the graph is simple.
  EdgeIndex add_edge(std::string_view a, std::string_view b, EdgeAttributes attributes);

  // The same by index, for builders that keep the indices of the nodes they made.
  EdgeIndex add_edge(NodeIndex a, NodeIndex b, EdgeAttributes attributes);
  // Room for this many nodes and edges, so that building does not rehash.
  void reserve(std::size_t nodes, std::size_t edges);
  // Room for this many neighbours of one node (a builder that knows the pin counts).
  void reserve_adjacent(NodeIndex index, std::size_t count);

  bool has_node(std::string_view key) const { return find(key).has_value(); }
  std::optional<NodeIndex> find(std::string_view key) const;
  const Node& node(NodeIndex index) const { return nodes_[index]; }
  // nullptr when the key is absent.
  const NodeAttributes* attributes(std::string_view key) const;
  // nullptr when either end is absent or they are not joined.
  const EdgeAttributes* edge_attributes(std::string_view a, std::string_view b) const;
  std::optional<EdgeIndex> find_edge(NodeIndex a, NodeIndex b) const;
  const Edge& edge(EdgeIndex index) const { return edges_[index]; }

  // All nodes in insertion order.
  std::span<const Node> nodes() const { return nodes_; }
  std::span<const Edge> edges() const { return edges_; }
  // Valid until the graph changes.
  std::span<const Adjacent> adjacent(NodeIndex index) const {
    const Slice& s = slices_[index];
    return {pool_.data() + s.offset, s.size};
  }
  // Keys of a node's neighbours in edge order; empty for an absent key.
  std::vector<std::string> neighbors(std::string_view key) const;

  std::size_t node_count() const { return nodes_.size(); }
  std::size_t edge_count() const { return edges_.size(); }

  // The graph's connected components (graph-theoretic), each as keys in the order a walk from
  // its first node in insertion order meets them; components in order of their first node.
  std::vector<std::vector<std::string>> connected_components() const;

  // A table derived from the graph by `make`, built once per graph and kept until the graph
  // changes. Analyses use it for per-graph facts (lower-case texts, per-net counts) so that a
  // query per component never walks a whole net. Safe to call from several threads; the
  // reference stays valid until the next change of the graph.
  template <typename T, typename Make>
  const T& derived(Make&& make) const {
    const std::type_index key(typeid(T));
    {
      std::lock_guard lock(cache_mutex_);
      auto it = cache_.find(key);
      if (it != cache_.end()) return *static_cast<const T*>(it->second.get());
    }
    // Built outside the lock so that `make` may ask for other derived tables.
    auto made = std::make_shared<const T>(make(*this));
    std::lock_guard lock(cache_mutex_);
    auto [it, inserted] = cache_.emplace(key, std::move(made));
    return *static_cast<const T*>(it->second.get());
  }

 private:
  // Changing a graph while another thread reads it is not allowed anyway, so the emptiness
  // test needs no lock; it keeps the lock off the building path.
  void invalidate() {
    if (cache_.empty()) return;
    std::lock_guard lock(cache_mutex_);
    cache_.clear();
  }
  NodeIndex ensure_node(std::string_view key);
  static std::uint64_t pair_key(NodeIndex a, NodeIndex b);
  static std::uint64_t key_hash(std::string_view key);
  // The edge between a and b by a walk of the shorter neighbour list.
  std::optional<EdgeIndex> scan_edge(NodeIndex a, NodeIndex b) const;
  void push_adjacent(NodeIndex index, Adjacent entry);

  std::vector<Node> nodes_;
  // The keys again, densely: a look-up confirms its match here without touching a whole node.
  std::vector<std::string> keys_;
  std::vector<Edge> edges_;
  // Every neighbour list is a slice of one pool, so building makes no allocation per node and a
  // node's neighbours sit together. A slice that outgrows its room moves to the end of the pool.
  struct Slice {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
  };
  std::vector<Slice> slices_;
  std::vector<Adjacent> pool_;
  // The node whose slice ends the pool: only that one may grow in place.
  NodeIndex pool_tail_ = static_cast<NodeIndex>(-1);
  detail::IndexTable index_;
  mutable std::mutex cache_mutex_;
  mutable std::unordered_map<std::type_index, std::shared_ptr<const void>> cache_;
};

}  // namespace engine::graph
