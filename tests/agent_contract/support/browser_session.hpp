#pragma once

// Plays the browser: holds the session cookie and makes exactly the HTTP calls the page makes.

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace agent_contract {

struct HttpReply {
  unsigned status = 0;
  std::string body;
  std::string set_cookie;  // the Set-Cookie header, if any

  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class BrowserSession {
 public:
  explicit BrowserSession(std::string base_url);
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  // POST /api/v1/session/pair-code; keeps the cookie it sets. Returns the code.
  std::string new_pair_code();
  HttpReply post_pair_code();

  // GET /api/v1/session
  HttpReply session();
  // GET /api/v1/session/files?path=...
  HttpReply list(const std::string& path);
  // GET /api/v1/session/file?path=...
  HttpReply download(const std::string& path);

  // Whether GET /api/v1/session reports the paired computer as connected.
  bool device_connected();

 private:
  HttpReply send(const char* method, const std::string& path_and_query, bool json_body);

  std::string base_url_;
  std::optional<std::string> cookie_;
  SoupSession* soup_;
};

}  // namespace agent_contract
