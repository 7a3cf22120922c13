// Prints the graph of a store directory as sorted lines of JSON, one per node and one per
// edge, naming nodes by their label and "id" property rather than by node id, so that two
// stores holding the same content print the same text however their ids were handed out.
// "tx_in" (the date of writing) is left out. Test tool: store_graph_dump STORE_DIR

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrune/db.h"

namespace {

using Json = nlohmann::ordered_json;

Json to_json(const ostrune::Value& v) {
  switch (v.kind()) {
    case ostrune::Value::Kind::Null:
      return nullptr;
    case ostrune::Value::Kind::Bool:
      return *v.as_bool();
    case ostrune::Value::Kind::Int:
      return *v.as_int();
    case ostrune::Value::Kind::Float:
      return Json{{"float", *v.as_float()}};
    case ostrune::Value::Kind::String:
      return *v.as_string();
    case ostrune::Value::Kind::Vector:
      return Json{{"vector", *v.as_vector()}};
    case ostrune::Value::Kind::List: {
      Json list = Json::array();
      for (const ostrune::Value& x : *v.as_list()) list.push_back(to_json(x));
      return Json{{"list", list}};
    }
  }
  return nullptr;
}

Json props_json(const ostrune::Props& props) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : props) {
    if (key != "tx_in") keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const std::string& key : keys) out[key] = to_json(*props.get(key));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: store_graph_dump STORE_DIR\n";
    return 2;
  }
  auto db = ostrune::Ostrune::open_read_only(argv[1], 384, 16, 200, ostrune::Distance::Cosine);
  if (!db) {
    std::cerr << "Error: " << db.error().debug_string() << "\n";
    return 1;
  }
  ostrune::GraphSnapshot graph = db->graph().snapshot();
  auto name = [&](ostrune::NodeId id) {
    auto it = graph.nodes.find(id);
    if (it == graph.nodes.end()) return Json("missing node");
    const ostrune::Value* key = it->second.props.get("id");
    return Json::array({it->second.label, key ? to_json(*key) : Json(nullptr)});
  };
  std::vector<std::string> lines;
  for (const auto& [id, node] : graph.nodes) {
    lines.push_back(Json{{"node", name(id)}, {"props", props_json(node.props)}}.dump());
  }
  for (const auto& [id, edge] : graph.edges) {
    lines.push_back(Json{{"edge", edge.label},
                         {"from", name(edge.from)},
                         {"to", name(edge.to)},
                         {"weight", edge.weight},
                         {"props", props_json(edge.props)}}
                        .dump());
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) std::cout << line << "\n";
  return std::cout ? 0 : 1;
}
