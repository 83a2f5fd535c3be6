#pragma once

// Plays the browser: holds the session (as the page keeps it, in its own storage) and makes exactly
// the HTTP calls the page makes, the session in their header.

#include <libsoup/soup.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace agent_contract {

struct HttpReply {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case

  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class BrowserSession {
 public:
  explicit BrowserSession(std::string base_url);
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  // POST /api/v1/session/pair-code; keeps the session it opens. Returns the code.
  std::string new_pair_code();
  HttpReply post_pair_code();
  // DELETE /api/v1/session/pair-code: the page's Cancel.
  HttpReply cancel_pair_code();

  // GET /api/v1/session
  HttpReply session();
  // GET /api/v1/session/files?path=...[&root=...]; `path` is bytes (see path_parameter).
  HttpReply list(const std::string& path, const std::string& root = "");
  // GET /api/v1/session/file?path=...[&inline=1] with `headers` (Range, If-Range) added.
  HttpReply download(const std::string& path,
                     const std::map<std::string, std::string>& headers = {}, bool preview = false);
  // POST /api/v1/agent/redeem as an agent with the key `device_key` (hex) would.
  HttpReply redeem(const std::string& code, const std::string& device_key);

  // "path=…" for a path that is UTF-8 (or holds a NUL), "pathHex=…" (the hex of its bytes) for
  // one that is not, as the page sends them.
  static std::string path_parameter(const std::string& path);
  // The request target of a download, for requests sent byte by byte.
  static std::string file_target(const std::string& path);
  // "Zelvane-Session: ...\r\n" once the service has opened a session, for raw requests.
  std::string session_header() const;
  const std::optional<std::string>& session_id() const { return session_; }

  // Whether GET /api/v1/session reports the paired computer as connected.
  bool device_connected();

 private:
  HttpReply send(const char* method, const std::string& path_and_query, bool json_body);
  HttpReply send(const char* method, const std::string& path_and_query,
                 const std::optional<std::string>& json_body,
                 const std::map<std::string, std::string>& headers_to_add);

  std::string base_url_;
  std::optional<std::string> session_;
  SoupSession* soup_;
};

}  // namespace agent_contract
