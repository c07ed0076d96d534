/*
 * Keeps an undirected graph in parallel arrays: a node's index selects its entry in `nodes_`,
 * `keys_` and `slices_`, while `index_` leads from a key's hash to that index. Each edge is stored
 * once in `edges_` and entered in the neighbour lists of both ends, which are slices of the shared
 * `pool_`. Adding a node or edge drops the cached derived tables, so what they hold never outlives
 * the data it came from. Look-ups by text first resolve keys to indices and then work on indices
 * alone.
 */
#include "engine/graph/circuit_graph.h"

#include <algorithm>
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

namespace {

// An edge look-up with both ends' lists longer than this uses the edge table; below it a
// walk over a few neighbours is cheaper than building the table.
constexpr std::uint32_t EDGE_SCAN_LIMIT = 32;

struct EdgeTable {
  detail::IndexTable table;
};

}  // namespace

// Derived tables are not copied: the copy builds its own on first use.
CircuitGraph::CircuitGraph(const CircuitGraph& other)
    : nodes_(other.nodes_),
      keys_(other.keys_),
      edges_(other.edges_),
      slices_(other.slices_),
      pool_(other.pool_),
      pool_tail_(other.pool_tail_),
      index_(other.index_) {}

// Written out by hand because a std::mutex can be neither copied nor moved; the target keeps its
// own mutex and cache.
CircuitGraph& CircuitGraph::operator=(const CircuitGraph& other) {
  if (this != &other) {
    nodes_ = other.nodes_;
    keys_ = other.keys_;
    edges_ = other.edges_;
    slices_ = other.slices_;
    pool_ = other.pool_;
    pool_tail_ = other.pool_tail_;
    index_ = other.index_;
    // The cached tables describe the nodes just overwritten and may hold views into their strings,
    // so they must go.
    invalidate();
  }
  return *this;
}

CircuitGraph::CircuitGraph(CircuitGraph&& other) noexcept
    : nodes_(std::move(other.nodes_)),
      keys_(std::move(other.keys_)),
      edges_(std::move(other.edges_)),
      slices_(std::move(other.slices_)),
      pool_(std::move(other.pool_)),
      pool_tail_(other.pool_tail_),
      index_(std::move(other.index_)) {
  // The cache is not moved along: the new graph starts without derived tables, and the source
  // drops those built from the data it gave up.
  other.invalidate();
}

CircuitGraph& CircuitGraph::operator=(CircuitGraph&& other) noexcept {
  if (this != &other) {
    nodes_ = std::move(other.nodes_);
    keys_ = std::move(other.keys_);
    edges_ = std::move(other.edges_);
    slices_ = std::move(other.slices_);
    pool_ = std::move(other.pool_);
    pool_tail_ = other.pool_tail_;
    index_ = std::move(other.index_);
    invalidate();
    other.invalidate();
  }
  return *this;
}

std::uint64_t CircuitGraph::key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// The two ends packed into one word: stored as the entry's hash it identifies the edge exactly,
// so a look-up never has to touch the edge itself. Node counts stay far below 2^32.
std::uint64_t CircuitGraph::pair_key(NodeIndex a, NodeIndex b) {
  // Ordering the ends makes the key independent of direction: (7, 3) and (3, 7) both give 3 * 2^32
  // + 7.
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

std::optional<NodeIndex> CircuitGraph::find(std::string_view key) const {
  // Different keys can share a hash, so a candidate counts only once its stored key compares
  // equal.
  return index_.find(key_hash(key), [&](std::size_t i) { return keys_[i] == key; });
}

// Unlike add_node, this leaves an existing node's attributes alone. It does not drop the derived
// tables itself; the text form of add_edge relies on the index form it calls next for that.
NodeIndex CircuitGraph::ensure_node(std::string_view key) {
  const std::uint64_t hash = key_hash(key);
  if (auto found = index_.find(hash, [&](std::size_t i) { return keys_[i] == key; })) return *found;
  // The index is the size before the push. The three arrays must grow together, or later nodes
  // would read another node's key or neighbour list.
  const NodeIndex index = nodes_.size();
  nodes_.push_back(Node{std::string(key), {}});
  keys_.emplace_back(key);
  slices_.emplace_back();
  index_.insert(hash, index);
  return index;
}

void CircuitGraph::reserve(std::size_t nodes, std::size_t edges) {
  nodes_.reserve(nodes);
  keys_.reserve(nodes);
  slices_.reserve(nodes);
  index_.reserve(nodes);
  edges_.reserve(edges);
  // Every edge takes two entries, one per end: 100 edges need 200. Lists that move while growing
  // leave their old room behind, so the pool may still grow past this.
  pool_.reserve(2 * edges);
}

// Only ever enlarges: a count within the present capacity changes nothing. Growth can reallocate
// the pool, so spans from `adjacent` must not be held across it.
void CircuitGraph::reserve_adjacent(NodeIndex index, std::size_t count) {
  Slice& s = slices_[index];
  if (count <= s.capacity) return;
  if (pool_tail_ == index) {
    // Nothing lies behind the last slice, so it is extended where it stands, without copying
    // entries within the pool.
    pool_.resize(s.offset + count);
  } else {
    const auto offset = static_cast<std::uint32_t>(pool_.size());
    pool_.resize(pool_.size() + count);
    // Only the used entries are copied. The iterators are taken after the resize, which may have
    // moved the whole pool.
    std::copy_n(pool_.begin() + s.offset, s.size, pool_.begin() + offset);
    s.offset = offset;
    pool_tail_ = index;
  }
  s.capacity = static_cast<std::uint32_t>(count);
}

void CircuitGraph::push_adjacent(NodeIndex index, Adjacent entry) {
  Slice& s = slices_[index];
  // Capacity runs 0, 2, 4, 8 and so on, so a list of n neighbours moves only about log n times;
  // the floor of 2 gets it off zero.
  if (s.size == s.capacity) reserve_adjacent(index, std::max<std::size_t>(2, 2 * std::size_t{s.capacity}));
  pool_[slices_[index].offset + s.size++] = entry;
}

NodeIndex CircuitGraph::add_node(std::string_view key, NodeAttributes attributes) {
  // Needed even when only attributes are replaced, since derived tables are built from attributes
  // as well as from edges.
  invalidate();
  const std::uint64_t hash = key_hash(key);
  if (auto found = index_.find(hash, [&](std::size_t i) { return keys_[i] == key; })) {
    nodes_[*found].attributes = std::move(attributes);
    return *found;
  }
  // A new node is made with its attributes in place rather than empty and then assigned.
  const NodeIndex index = nodes_.size();
  nodes_.push_back(Node{std::string(key), std::move(attributes)});
  keys_.emplace_back(key);
  slices_.emplace_back();
  index_.insert(hash, index);
  return index;
}

EdgeIndex CircuitGraph::add_edge(std::string_view a, std::string_view b, EdgeAttributes attributes) {
  // Checked before ensure_node, so that a refused self-loop leaves no new node behind.
  if (a == b) throw ProcessingError("Circuit graph edge from a node to itself: " + std::string(a));
  const NodeIndex ia = ensure_node(a);
  const NodeIndex ib = ensure_node(b);
  return add_edge(ia, ib, std::move(attributes));
}

EdgeIndex CircuitGraph::add_edge(NodeIndex ia, NodeIndex ib, EdgeAttributes attributes) {
  if (ia >= nodes_.size() || ib >= nodes_.size()) throw ProcessingError("Circuit graph edge to a node that is not there");
  if (ia == ib) throw ProcessingError("Circuit graph edge from a node to itself: " + nodes_[ia].key);
  invalidate();
  // The walk costs the smaller degree: a component's few pins, not the thousands on its ground net.
  if (auto found = scan_edge(ia, ib)) {
    // Only the attributes change: `a` and `b` keep the order of the first call, even if this one
    // names the ends the other way round.
    edges_[*found].attributes = std::move(attributes);
    return *found;
  }
  const EdgeIndex e = edges_.size();
  edges_.push_back(Edge{ia, ib, std::move(attributes)});
  // Both lists must receive the same edge index, because scan_edge may search from either end.
  push_adjacent(ia, {ib, e});
  push_adjacent(ib, {ia, e});
  return e;
}

// The pointer leads into `nodes_`, so adding a node may leave it dangling.
const NodeAttributes* CircuitGraph::attributes(std::string_view key) const {
  auto index = find(key);
  return index ? &nodes_[*index].attributes : nullptr;
}

std::optional<EdgeIndex> CircuitGraph::scan_edge(NodeIndex a, NodeIndex b) const {
  // Swapping the ends is harmless because the edge stands in both lists.
  if (slices_[b].size < slices_[a].size) std::swap(a, b);
  for (const Adjacent& adj : adjacent(a))
    if (adj.node == b) return adj.edge;
  return std::nullopt;
}

// An index out of range gives no edge rather than an exception. add_edge calls scan_edge directly
// instead: it drops the cache on each call, so the table here would be rebuilt for every edge
// added.
std::optional<EdgeIndex> CircuitGraph::find_edge(NodeIndex a, NodeIndex b) const {
  if (a >= nodes_.size() || b >= nodes_.size()) return std::nullopt;
  // The shorter list decides: 3 neighbours against 5000 is still a walk of 3, while 33 against 40
  // goes to the table.
  if (std::min(slices_[a].size, slices_[b].size) <= EDGE_SCAN_LIMIT) return scan_edge(a, b);
  const auto& edges = derived<EdgeTable>([](const CircuitGraph& g) {
    EdgeTable t;
    t.table.reserve(g.edges_.size());
    for (EdgeIndex e = 0; e < g.edges_.size(); ++e) t.table.insert(pair_key(g.edges_[e].a, g.edges_[e].b), e);
    return t;
  });
  return edges.table.find(pair_key(a, b), [](std::size_t) { return true; });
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
  out.reserve(slices_[*index].size);
  for (const Adjacent& a : adjacent(*index)) out.push_back(nodes_[a.node].key);
  return out;
}

// Starting from every node not yet seen puts each node in exactly one component; one without edges
// forms its own. With nodes A, B, C and the edge A-C the result is {A, C}, {B}.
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
      for (const Adjacent& a : adjacent(queue[head]))
        if (!seen[a.node]) {
          // Marked when queued, not when visited; otherwise a node reachable by two paths could be
          // queued twice.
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
