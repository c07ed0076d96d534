#include "engine/graph/circuit_graph.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"

namespace {

using namespace engine::graph;

NodeAttributes comp(const std::string& ref) { return {.node_type = "component", .reference = ref}; }
NodeAttributes net(const std::string& name) { return {.node_type = "net", .net_name = name}; }

TEST(CircuitGraph, UpdatesKeepTheirPlace) {
  CircuitGraph g;
  g.add_node("comp:U1", comp("U1"));
  g.add_node("net:GND", net("GND"));
  g.add_node("comp:R1", comp("R1"));
  g.add_edge("comp:U1", "net:GND", {"4", "GND", "GND"});
  g.add_edge("comp:R1", "net:GND", {"2", "", "GND"});
  // Updating node and edge replaces attributes, order of nodes and neighbours stays.
  g.add_node("comp:U1", {.node_type = "component", .reference = "U1", .value = "STM32"});
  g.add_edge("net:GND", "comp:U1", {"8", "VSS", "GND"});

  ASSERT_EQ(g.node_count(), 3u);
  EXPECT_EQ(g.edge_count(), 2u);
  EXPECT_EQ(g.nodes()[0].key, "comp:U1");
  EXPECT_EQ(g.attributes("comp:U1")->value, "STM32");
  EXPECT_EQ(g.neighbors("net:GND"), (std::vector<std::string>{"comp:U1", "comp:R1"}));
  ASSERT_NE(g.edge_attributes("comp:U1", "net:GND"), nullptr);
  EXPECT_EQ(g.edge_attributes("comp:U1", "net:GND")->pin_number, "8");
  EXPECT_EQ(*g.edge_attributes("net:GND", "comp:U1"), *g.edge_attributes("comp:U1", "net:GND"));
  EXPECT_EQ(g.edge_attributes("comp:U1", "comp:R1"), nullptr);
  EXPECT_EQ(g.edge_attributes("comp:U1", "net:missing"), nullptr);
  EXPECT_EQ(g.attributes("net:missing"), nullptr);
  EXPECT_TRUE(g.neighbors("net:missing").empty());
}

TEST(CircuitGraph, EdgeCreatesMissingEndsAndRefusesSelfLoops) {
  CircuitGraph g;
  g.add_edge("comp:R1", "net:A", {"1", "", "A"});
  EXPECT_TRUE(g.has_node("comp:R1"));
  EXPECT_TRUE(g.has_node("net:A"));
  EXPECT_EQ(g.attributes("net:A")->node_type, "");
  EXPECT_THROW(g.add_edge("net:A", "net:A", {}), engine::ProcessingError);
}

TEST(CircuitGraph, ConnectedComponentsInMeetingOrder) {
  CircuitGraph g;
  for (auto k : {"comp:R1", "net:A", "comp:R2", "net:B", "comp:X", "net:C", "comp:R3"}) g.add_node(k, {});
  g.add_edge("comp:R1", "net:A", {});
  g.add_edge("comp:R3", "net:C", {});
  g.add_edge("comp:R2", "net:A", {});
  g.add_edge("comp:R2", "net:B", {});
  const auto cc = g.connected_components();
  ASSERT_EQ(cc.size(), 3u);
  EXPECT_EQ(cc[0], (std::vector<std::string>{"comp:R1", "net:A", "comp:R2", "net:B"}));
  EXPECT_EQ(cc[1], (std::vector<std::string>{"comp:X"}));
  EXPECT_EQ(cc[2], (std::vector<std::string>{"net:C", "comp:R3"}));
}

struct Counter {
  int value;
};

TEST(CircuitGraph, DerivedTablesAreBuiltOnceAndDroppedOnChange) {
  CircuitGraph g;
  g.add_node("comp:R1", comp("R1"));
  int builds = 0;
  auto make = [&](const CircuitGraph& graph) {
    ++builds;
    return Counter{static_cast<int>(graph.node_count())};
  };
  EXPECT_EQ(g.derived<Counter>(make).value, 1);
  EXPECT_EQ(g.derived<Counter>(make).value, 1);
  EXPECT_EQ(builds, 1);
  g.add_node("net:A", net("A"));
  EXPECT_EQ(g.derived<Counter>(make).value, 2);
  EXPECT_EQ(builds, 2);
  // A copy answers for itself, not from the original's table.
  CircuitGraph copy = g;
  copy.add_node("net:B", net("B"));
  EXPECT_EQ(copy.derived<Counter>(make).value, 3);
  EXPECT_EQ(g.derived<Counter>(make).value, 2);
}

}  // namespace

namespace {

// Many keys and edges through the growing look-up tables: every one must still be found.
TEST(CircuitGraph, LookUpsSurviveGrowth) {
  engine::graph::CircuitGraph g;
  for (int i = 0; i < 3000; ++i) {
    g.add_node("comp:R" + std::to_string(i), comp("R" + std::to_string(i)));
    g.add_edge("comp:R" + std::to_string(i), "net:N" + std::to_string(i % 97), {std::to_string(i), "", ""});
  }
  EXPECT_EQ(g.node_count(), 3097u);
  EXPECT_EQ(g.edge_count(), 3000u);
  for (int i = 0; i < 3000; ++i) {
    const auto* e = g.edge_attributes("net:N" + std::to_string(i % 97), "comp:R" + std::to_string(i));
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->pin_number, std::to_string(i));
  }
  EXPECT_EQ(g.neighbors("net:N5").size(), 31u);
  EXPECT_FALSE(g.has_node("comp:R3000"));
  EXPECT_EQ(g.edge_attributes("comp:R1", "net:N2"), nullptr);
}

}  // namespace

namespace {

// Every component on every net, small and large enough that both ends hold long neighbour
// lists: look-ups, updates in place and edges added after a look-up must all agree.
TEST(CircuitGraph, EdgeLookUpsOnDenseGraphs) {
  for (int n : {3, 40, 70}) {
    SCOPED_TRACE(n);
    CircuitGraph g;
    auto c = [](int i) { return "comp:C" + std::to_string(i); };
    auto m = [](int j) { return "net:M" + std::to_string(j); };
    // Interleaved so that every neighbour list outgrows its room while others grow too.
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) g.add_edge(c(i), m(j), {std::to_string(i * 1000 + j), "", ""});
    ASSERT_EQ(g.edge_count(), static_cast<std::size_t>(n * n));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const auto* e = g.edge_attributes(m(j), c(i));
        ASSERT_NE(e, nullptr) << i << " " << j;
        ASSERT_EQ(e->pin_number, std::to_string(i * 1000 + j));
      }
    EXPECT_EQ(g.edge_attributes(c(0), c(1)), nullptr);
    EXPECT_EQ(g.edge_attributes(m(0), m(1)), nullptr);
    // An update after a look-up keeps the edge's place and is seen by the next look-up.
    g.add_edge(m(n - 1), c(0), {"updated", "P", ""});
    EXPECT_EQ(g.edge_count(), static_cast<std::size_t>(n * n));
    EXPECT_EQ(g.edge_attributes(c(0), m(n - 1))->pin_number, "updated");
    EXPECT_EQ(g.neighbors(c(0)).back(), m(n - 1));
    // A new hub joined to everything after the look-ups above.
    for (int i = 0; i < n; ++i) g.add_edge(c(i), "net:HUB", {"h" + std::to_string(i), "", ""});
    for (int i = 0; i < n; ++i) ASSERT_EQ(g.edge_attributes("net:HUB", c(i))->pin_number, "h" + std::to_string(i));
    // Neighbours in the order their edges were first added, whatever moved in the pool.
    std::vector<std::string> expected;
    for (int j = 0; j < n; ++j) expected.push_back(m(j));
    expected.push_back("net:HUB");
    EXPECT_EQ(g.neighbors(c(n / 2)), expected);
    std::vector<std::string> members;
    for (int i = 0; i < n; ++i) members.push_back(c(i));
    EXPECT_EQ(g.neighbors(m(n / 2)), members);
    // A copy answers the same.
    const CircuitGraph copy = g;
    EXPECT_EQ(copy.edge_attributes(c(n - 1), m(0))->pin_number, std::to_string((n - 1) * 1000));
    EXPECT_EQ(copy.neighbors(c(n / 2)), expected);
  }
}

}  // namespace
