/*
 * Tidies the user's pairing input and trades a pair code for a device id and the service's key in
 * one blocking POST. pair_command runs both normalize functions first, and redeem_pair_code relies
 * on a base without a trailing slash when it appends its path. The reply is parsed once, then read
 * either for a refusal reason or for a grant.
 */
#include "pairing_client.hpp"

#include <libsoup/soup.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "link_proof.hpp"
#include "service_address.hpp"
#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::agent {

namespace {

constexpr unsigned kRequestTimeoutSeconds = 15;

std::string string_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<std::string> normalize_api_base(const std::string& url) {
  std::string trimmed = url;
  while (!trimmed.empty() && trimmed.back() == '/')
    trimmed.pop_back();
  GUri* parsed = g_uri_parse(trimmed.c_str(), G_URI_FLAGS_NONE, nullptr);
  bool usable = false;
  if (parsed != nullptr) {
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    // The request path is appended to this text, so after a query or fragment it would become part
    // of that instead of the path. scheme and host belong to parsed, so they are tested before it
    // is released.
    usable = (g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0) &&
             host != nullptr && host[0] != '\0' && g_uri_get_query(parsed) == nullptr &&
             g_uri_get_fragment(parsed) == nullptr;
    g_uri_unref(parsed);
  }
  if (!usable) return make_error(texts::bad_api_base(url));
  return trimmed;
}

// Nothing is trimmed or skipped: ab12cd34 becomes AB12CD34, while a space or dash makes the code
// fail. The characters are handled as unsigned because toupper is undefined for negative values.
Result<std::string> normalize_pair_code(const std::string& code) {
  std::string upper;
  for (unsigned char c : code)
    upper += static_cast<char>(std::toupper(c));
  bool shaped = upper.size() == wire::kPairCodeLength;
  for (unsigned char c : upper)
    shaped = shaped && (std::isupper(c) || std::isdigit(c));
  if (!shaped) return make_error(texts::kBadCodeShape);
  return upper;
}

Result<DeviceGrant> redeem_pair_code(const std::string& api_base, const std::string& code,
                                     const std::string& device_name,
                                     const std::string& device_public_key) {
  const std::string url = api_base + wire::kRedeemPath;
  SoupMessage* message = soup_message_new("POST", url.c_str());
  if (message == nullptr) return make_error(texts::bad_api_base(api_base));

  // The device name is the host name and may hold bytes that are not UTF-8. The default dump would
  // throw on them; replace puts a substitution character there instead.
  const std::string body =
      nlohmann::json{{"code", code}, {"deviceName", device_name}, {"deviceKey", device_public_key}}
          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GBytes* request_bytes = g_bytes_new(body.data(), body.size());
  soup_message_set_request_body_from_bytes(message, "application/json", request_bytes);
  g_bytes_unref(request_bytes);

  // The name is resolved this once: the address that answers is the one kept.
  SoupSession* session = new_service_session(api_base, "", kRequestTimeoutSeconds);
  GError* error = nullptr;
  GBytes* reply = soup_session_send_and_read(session, message, nullptr, &error);
  // Status and address are read from the message, so both must be taken before it is released.
  const unsigned status = soup_message_get_status(message);
  const std::string answered_from = address_to_keep(api_base, message);
  g_object_unref(session);
  g_object_unref(message);
  // No reply means the exchange itself failed. An HTTP refusal such as a 404 still has a reply and
  // is handled further down.
  if (reply == nullptr) {
    g_clear_error(&error);
    return make_error(texts::service_unreachable(api_base));
  }
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
  auto json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  g_bytes_unref(reply);

  // The error code in the body, not the bare status, decides: a 404 from some other web server at
  // that address must not read as "wrong code".
  if (status != SOUP_STATUS_OK) {
    const std::string reason = json.is_object() ? string_field(json, "error") : std::string();
    if (reason == wire::kRefusalUnknownCode) return make_error(texts::kUnknownCode);
    if (reason == wire::kRefusalExpiredCode) return make_error(texts::kExpiredCode);
    if (reason == wire::kRefusalRateLimited) return make_error(texts::kRateLimited);
    return make_error(texts::service_refused(status));
  }
  if (!json.is_object()) return make_error(texts::kServiceGarbled);
  DeviceGrant grant{string_field(json, "deviceId"), string_field(json, "serviceKey"),
                    answered_from};
  // The grant is checked before pair_command saves it: load_state applies the same hex test to the
  // service key and would otherwise find no usable keys at the next start.
  if (!wire::is_token(grant.device_id) || !wire::is_hex_of(grant.service_key, wire::kKeyBytes)) {
    return make_error(texts::kServiceGarbled);
  }
  return grant;
}

}  // namespace zelvane::agent
