// Per-graph facts that the analyses read for every node: case-folded texts once per node
// instead of once per rule, and per-net counts so that "another component on one of my nets
// that ..." costs the component's degree, not the size of its nets (a GND net with thousands
// of parts must not make a per-component rule quadratic).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/circuit_graph.h"
#include "engine/graph/detail/keywords.h"

namespace engine::graph::detail {

struct NodeFacts {
  bool is_component = false;
  bool is_net = false;
  bool is_power = false;    // net nodes: the `is_power` attribute
  bool power_name = false;  // net nodes: is_power_net of the name (rules that test the name itself)
  // Views into the graph's own texts where folding leaves them unchanged, else into the
  // table's store; equal texts share one folded copy. Valid as long as the table.
  std::string_view lib;      // lower-case lib_id
  std::string_view value;    // lower-case value
  std::string_view letters;  // letters of the reference
  std::string_view name;     // net nodes: upper-case net name
  // Component nodes: components with equal lib and value texts share a kind, numbered from 0
  // in order of first appearance, so that a test of those texts alone is made once per kind.
  std::uint32_t kind = 0;
  std::uint64_t lib_mask = 0;
  std::uint64_t value_mask = 0;
  std::uint64_t name_mask = 0;
  Text lib_text() const { return {lib, lib_mask}; }
  Text value_text() const { return {value, value_mask}; }
  Text name_text() const { return {name, name_mask}; }
};

// One entry per node index.
const std::vector<NodeFacts>& node_facts(const CircuitGraph& graph);
// How many component kinds the graph has (see NodeFacts::kind), and how many components.
std::size_t kind_count(const CircuitGraph& graph);
std::size_t component_count(const CircuitGraph& graph);

// A yes/no test of a component's lib and value texts, made once per kind.
class KindMemo {
 public:
  explicit KindMemo(const CircuitGraph& graph) : results_(kind_count(graph), UNKNOWN) {}
  template <typename Test>
  bool operator()(const NodeFacts& f, Test&& test) {
    std::int8_t& r = results_[f.kind];
    if (r == UNKNOWN) r = test(f) ? 1 : 0;
    return r == 1;
  }

 private:
  static constexpr std::int8_t UNKNOWN = -1;
  std::vector<std::int8_t> results_;
};

inline bool equals_any(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view w : words)
    if (text == w) return true;
  return false;
}
inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Per net node, how many component nodes on it satisfy Pred (a stateless functor taking the
// component's Node and NodeFacts); built once per graph and predicate.
template <typename Pred>
struct NetCounts {
  std::vector<std::uint32_t> counts;
};

template <typename Pred>
const std::vector<std::uint32_t>& net_counts(const CircuitGraph& graph) {
  return graph
      .derived<NetCounts<Pred>>([](const CircuitGraph& g) {
        const auto& facts = node_facts(g);
        NetCounts<Pred> out;
        out.counts.assign(g.node_count(), 0);
        for (NodeIndex i = 0; i < g.node_count(); ++i) {
          if (!facts[i].is_net) continue;
          std::uint32_t n = 0;
          for (const Adjacent& a : g.adjacent(i))
            if (facts[a.node].is_component && Pred{}(g.node(a.node), facts[a.node])) ++n;
          out.counts[i] = n;
        }
        return out;
      })
      .counts;
}

// True when a component other than `component` on one of its nets satisfies Pred. The graph
// is simple, so the component itself is counted at most once per net.
template <typename Pred>
bool other_component_on_nets(const CircuitGraph& graph, NodeIndex component) {
  const auto& facts = node_facts(graph);
  const auto& counts = net_counts<Pred>(graph);
  const std::uint32_t self = Pred{}(graph.node(component), facts[component]) ? 1 : 0;
  for (const Adjacent& a : graph.adjacent(component))
    if (facts[a.node].is_net && counts[a.node] > self) return true;
  return false;
}

// The net nodes adjacent to `index`, with the joining edge, in neighbour order.
template <typename F>
void for_each_net(const CircuitGraph& graph, NodeIndex index, F&& f) {
  const auto& facts = node_facts(graph);
  for (const Adjacent& a : graph.adjacent(index))
    if (facts[a.node].is_net) f(a);
}

// A handful of node indices without a heap allocation: the paths list at most five others.
struct FewNodes {
  static constexpr std::size_t CAPACITY = 5;
  std::array<NodeIndex, CAPACITY> items{};
  std::size_t count = 0;
  const NodeIndex* begin() const { return items.data(); }
  const NodeIndex* end() const { return items.data() + count; }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
};

// Up to `limit` (at most FewNodes::CAPACITY) component nodes on `net` other than `except`, in
// neighbour order.
FewNodes other_components(const CircuitGraph& graph, NodeIndex net, NodeIndex except, std::size_t limit);

}  // namespace engine::graph::detail
