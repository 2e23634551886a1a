#include "tools/method_listing.h"

#include <nlohmann/json.hpp>

namespace vossel::page_api {

Result<std::string> listing(const Api& api) {
  auto all = methods(api);
  if (!all) return all.failure();
  nlohmann::json out = {{"commands", nlohmann::json::array()},
                        {"methods", nlohmann::json::array()},
                        {"notOffered", not_offered_facilities(api)}};
  for (const Operation& row : api.rows) {
    if (row.is_command()) out["commands"].push_back(std::string(row.name));
  }
  for (const Method& method : *all) {
    nlohmann::json params = nlohmann::json::array();
    for (const Param& param : method.params) {
      params.push_back({{"name", param.name}, {"type", param.type}});
    }
    out["methods"].push_back(
        {{"holder", method.holder},
         {"name", method.name},
         {"row", std::string(method.row->name)},
         {"body", method.declared->body == Body::forwarded ? "forwarded" : "hand-written"},
         {"params", params}});
  }
  return out.dump(1) + "\n";
}

}  // namespace vossel::page_api
