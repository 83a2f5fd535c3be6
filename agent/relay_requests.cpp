#include "relay_requests.hpp"

#include <glib.h>

#include "shared_folder.hpp"

namespace zelvane::agent {

namespace {

nlohmann::json response_for(const nlohmann::json& id) {
  return {{"type", "response"}, {"id", id}};
}

nlohmann::json refused(nlohmann::json response, const Refusal& refusal) {
  response["ok"] = false;
  response["code"] = refusal_code(refusal.kind);
  response["message"] = refusal.message;
  return response;
}

std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string result(encoded);
  g_free(encoded);
  return result;
}

}  // namespace

nlohmann::json answer_request(const std::string& root_dir, const nlohmann::json& request) {
  auto id_it = request.find("id");
  nlohmann::json id = id_it != request.end() ? *id_it : nlohmann::json();
  nlohmann::json response = response_for(id);

  auto op_it = request.find("op");
  auto path_it = request.find("path");
  const bool well_formed = id.is_number_integer() && op_it != request.end() && op_it->is_string() &&
                           path_it != request.end() && path_it->is_string();
  if (!well_formed) {
    response["ok"] = false;
    response["code"] = "bad_request";
    response["message"] = "The request needs an integer id, an op and a path.";
    return response;
  }
  const std::string& op = op_it->get_ref<const std::string&>();
  const std::string& path = path_it->get_ref<const std::string&>();

  if (op == "list") {
    auto listing = list_folder(root_dir, path);
    if (auto* refusal = std::get_if<Refusal>(&listing)) return refused(response, *refusal);
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : std::get<std::vector<FolderEntry>>(listing)) {
      nlohmann::json item = {{"name", entry.name},
                             {"type", entry.is_folder ? "folder" : "file"},
                             {"modified", entry.modified_unix}};
      if (!entry.is_folder) item["size"] = entry.size;
      entries.push_back(std::move(item));
    }
    response["ok"] = true;
    response["entries"] = std::move(entries);
    return response;
  }
  if (op == "read") {
    auto content = read_file(root_dir, path, kReadLimitBytes);
    if (auto* refusal = std::get_if<Refusal>(&content)) return refused(response, *refusal);
    const auto& bytes = std::get<std::string>(content);
    response["ok"] = true;
    response["size"] = bytes.size();
    response["contentBase64"] = base64(bytes);
    return response;
  }
  response["ok"] = false;
  response["code"] = "bad_request";
  response["message"] = "Unknown operation.";
  return response;
}

}  // namespace zelvane::agent
