// Small hand-made graphs for the tests of the graph algorithms: named nodes, counted neighbour
// reads, and error items written as neighbours named "!message".
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv/core/error.h"
#include "qv/dag/graph_edge.h"
#include "qv/dag/node_result.h"

namespace qv::dag::testing {

class TestError : public Error {
 public:
  using Error::Error;
};

using Graph = std::map<std::string, std::vector<std::string>>;

inline std::exception_ptr test_error(const std::string& message) {
  return std::make_exception_ptr(TestError(message));
}

// The neighbours of `node` in `graph`, with "!x" entries turned into error items.
inline std::vector<NodeResult<std::string>> graph_neighbours(const Graph& graph,
                                                             const std::string& node) {
  std::vector<NodeResult<std::string>> out;
  auto it = graph.find(node);
  if (it == graph.end()) return out;
  for (const auto& m : it->second) {
    if (m.starts_with("!")) {
      out.push_back(NodeResult<std::string>::failed(test_error(m.substr(1))));
    } else {
      out.emplace_back(m);
    }
  }
  return out;
}

// The message of the TestError that `f` throws, or "<no error>".
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const TestError& e) {
    return e.message();
  }
  return "<no error>";
}

using TestItem = GraphItem<std::string, std::string>;

// Graph items written children-first as "c(a,b~,z?) a(b) b() !oops": edges are Direct, "~" marks
// Indirect and "?" Missing; "!oops" is an error item with message "oops".
inline std::vector<Fallible<TestItem>> parse_items(const std::string& text) {
  std::vector<Fallible<TestItem>> out;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word.starts_with("!")) {
      out.push_back(Fallible<TestItem>::failed(test_error(word.substr(1))));
      continue;
    }
    const auto open = word.find('(');
    TestItem item{word.substr(0, open), {}};
    std::string inner = word.substr(open + 1, word.size() - open - 2);
    std::istringstream targets(inner);
    std::string t;
    while (std::getline(targets, t, ',')) {
      if (t.ends_with("~")) {
        item.edges.push_back(GraphNodeEdge<std::string>::indirect(t.substr(0, t.size() - 1)));
      } else if (t.ends_with("?")) {
        item.edges.push_back(GraphNodeEdge<std::string>::missing(t.substr(0, t.size() - 1)));
      } else {
        item.edges.push_back(GraphNodeEdge<std::string>::direct(t));
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

// The inverse of parse_items for one item.
inline std::string format_item(const TestItem& item) {
  std::string out = item.node + "(";
  for (std::size_t i = 0; i < item.edges.size(); ++i) {
    if (i > 0) out += ",";
    out += item.edges[i].target;
    if (item.edges[i].kind == GraphEdgeKind::Indirect) out += "~";
    if (item.edges[i].kind == GraphEdgeKind::Missing) out += "?";
  }
  return out + ")";
}

// An input that hands out parsed items one at a time and counts how many it has handed out.
struct ItemSource {
  std::vector<Fallible<TestItem>> items;
  std::size_t read = 0;

  explicit ItemSource(const std::string& text) : items(parse_items(text)) {}
  std::optional<Fallible<TestItem>> next() {
    if (read == items.size()) return std::nullopt;
    return items[read++];
  }
};

}  // namespace qv::dag::testing
