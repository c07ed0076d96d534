/*
 * Computes per-node facts once per graph, so that analyses need not fold and classify the same
 * texts again. One pass over the nodes fills a table indexed by NodeIndex, with two folders
 * sharing its text store. The graph caches that table through `derived`, and the accessors all
 * read this one copy. The text views point either into the graph's own strings or into the store,
 * so they are good only until the graph changes.
 */
#include "engine/graph/detail/facts.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>

#include "engine/graph/graph_builder.h"
#include "engine/graph/vocabulary.h"
#include "engine/util/text.h"

namespace engine::graph::detail {

namespace {

// May be moved but not copied: moving keeps the addresses of the stored texts, while views in a
// copy would still point into the source's store.
struct NodeFactsTable {
  std::vector<NodeFacts> facts;
  std::size_t kinds = 0;
  std::size_t components = 0;
  std::deque<std::string> store;  // folded texts; a deque never moves its elements
};

// A folding function applied once per distinct text. Boards repeat a handful of library ids,
// values and reference letters thousands of times; the last text is checked first because
// parts of one kind usually follow each other.
class Folder {
 public:
  Folder(std::deque<std::string>& store, std::string (*fold)(std::string_view)) : store_(store), fold_(fold) {}
  // Equal inputs get the very same view, which the kind numbering relies on. The map and the
  // result may refer to the caller's text, so that text must outlive both.
  std::string_view operator()(std::string_view text) {
    if (have_last_ && text == last_in_) return last_out_;
    auto it = seen_.find(text);
    if (it == seen_.end()) {
      std::string folded = fold_(text);
      // A text that folding leaves unchanged is not stored: in lower case "100n" stays a view of
      // the input, while "Device:R" gets a new entry.
      const std::string_view out = folded == text ? text : std::string_view(store_.emplace_back(std::move(folded)));
      it = seen_.emplace(text, out).first;
    }
    have_last_ = true;
    last_in_ = text;
    last_out_ = it->second;
    return last_out_;
  }

 private:
  std::deque<std::string>& store_;
  std::string (*fold_)(std::string_view);
  std::unordered_map<std::string_view, std::string_view> seen_;
  bool have_last_ = false;
  std::string_view last_in_;
  std::string_view last_out_;
};

// Tells whether upper-casing could change the text: true for "+3v3", false for "+3V3". The cast
// matters where char is signed, as bytes from 0x80 up would then be negative.
bool has_ascii_lower_or_non_ascii(std::string_view s) {
  for (char c : s)
    if ((c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

}  // namespace

namespace {

NodeFactsTable make_facts(const CircuitGraph& g) {
  NodeFactsTable table;
  const auto words = graph_words();
  table.facts.resize(g.node_count());
  Folder lower(table.store, [](std::string_view s) { return util::to_lower(s); });
  Folder upper(table.store, [](std::string_view s) { return util::to_upper(s); });
  // The letters are keyed by the whole reference, which differs per part: no map there.
  std::string_view last_letters;
  // Equal texts share one view, so a kind is identified by the views' addresses.
  struct KindKey {
    const char* lib;
    std::size_t lib_size;
    const char* value;
    std::size_t value_size;
    bool operator==(const KindKey&) const = default;
  };
  struct KindKeyHash {
    std::size_t operator()(const KindKey& k) const {
      return std::hash<const void*>{}(k.lib) * 31 + std::hash<const void*>{}(k.value) * 7 + k.lib_size +
             (k.value_size << 16);
    }
  };
  std::unordered_map<KindKey, std::uint32_t, KindKeyHash> kinds;
  std::optional<std::pair<KindKey, std::uint32_t>> last_kind;
  for (NodeIndex i = 0; i < g.node_count(); ++i) {
    const NodeAttributes& attrs = g.node(i).attributes;
    NodeFacts& f = table.facts[i];
    // A node that add_edge created with empty attributes is neither component nor net and keeps
    // the default facts.
    f.is_component = attrs.node_type == NODE_TYPE_COMPONENT;
    f.is_net = attrs.node_type == NODE_TYPE_NET;
    if (f.is_component) {
      f.lib = lower(attrs.lib_id);
      f.value = lower(attrs.value);
      std::string letters = util::letters_of(attrs.reference);
      // `letters` dies with this pass of the loop, so a new text must go into the store. Only
      // neighbouring repeats are shared: letters running X, X, Y, X take three entries.
      if (letters != last_letters) last_letters = table.store.emplace_back(std::move(letters));
      f.letters = last_letters;
      const KindKey key{f.lib.data(), f.lib.size(), f.value.data(), f.value.size()};
      if (!last_kind || !(last_kind->first == key))
        last_kind.emplace(key, kinds.emplace(key, static_cast<std::uint32_t>(kinds.size())).first->second);
      // Kinds are numbered from 0 in order of first appearance, and a known key keeps its number:
      // parts of kinds P, P, Q, P get 0, 0, 1, 0.
      f.kind = last_kind->second;
      f.lib_mask = byte_mask(f.lib);
      f.value_mask = byte_mask(f.value);
    }
    if (f.is_net) {
      f.is_power = attrs.is_power;
      // Net names are mostly upper case already: no copy then.
      const std::string_view own = net_own_name(attrs.net_name);
      f.name = has_ascii_lower_or_non_ascii(own) ? upper(own) : own;
      // Tested on the full net name, not on the shortened `own`, and kept apart from the
      // `is_power` attribute.
      f.power_name = is_power_net(*words, attrs.net_name);
      f.name_mask = byte_mask(f.name);
    }
  }
  table.kinds = kinds.size();
  table.components = static_cast<std::size_t>(
      std::count_if(table.facts.begin(), table.facts.end(), [](const NodeFacts& f) { return f.is_component; }));
  return table;
}

// The first call on a graph builds the table; later ones return the same object until the graph
// changes, so the reference must not be kept across a change.
const NodeFactsTable& facts_table(const CircuitGraph& graph) { return graph.derived<NodeFactsTable>(make_facts); }

}  // namespace

const std::vector<NodeFacts>& node_facts(const CircuitGraph& graph) { return facts_table(graph).facts; }

// Kind numbers run from 0 to one less than this, so it can size an array indexed by kind.
std::size_t kind_count(const CircuitGraph& graph) { return facts_table(graph).kinds; }
std::size_t component_count(const CircuitGraph& graph) { return facts_table(graph).components; }

// Gives component neighbours of `net` in edge order, without `except`. For neighbours 4, 7, 9, all
// components, with `except` 7 and limit 2, it gives 4 and 9.
FewNodes other_components(const CircuitGraph& graph, NodeIndex net, NodeIndex except, std::size_t limit) {
  const auto& facts = node_facts(graph);
  FewNodes out;
  // The result has fixed room, so a larger limit is cut to it; a count equal to the limit means
  // there may be more.
  limit = std::min(limit, FewNodes::CAPACITY);
  for (const Adjacent& a : graph.adjacent(net)) {
    // Stopping here spares walking the thousands of neighbours a ground net can have.
    if (out.count >= limit) break;
    if (a.node != except && facts[a.node].is_component) out.items[out.count++] = a.node;
  }
  return out;
}

}  // namespace engine::graph::detail
