/*
 * Builds the JSON text from the product constants and the given shell version.
 */
#include "shell/app_info.hpp"

#include <nlohmann/json.hpp>

#include "app_identity.hpp"

namespace zelvane::shell {

std::string app_info_json(std::string_view shell_version) {
  // The keys come out sorted: name, shellVersion, version.
  return nlohmann::json{{"name", identity::kProductName},
                        {"version", identity::kVersion},
                        {"shellVersion", std::string(shell_version)}}
      .dump();
}

}  // namespace zelvane::shell
