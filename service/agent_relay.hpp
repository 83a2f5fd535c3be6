#pragma once

// The live WebSocket links to paired agents, and the browser requests waiting on them.

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "link_liveness.hpp"
#include "relay_answers.hpp"

namespace zelvane::service {

struct RelayFailure {
  unsigned http_status;
  std::string code;
};

// The agent's "response" message (an object whose id matched), or why there is none.
using RelayAnswer = std::variant<nlohmann::json, RelayFailure>;
using RelayDone = std::function<void(RelayAnswer)>;

class AgentRelay {
 public:
  // Each link's peer is pinged as `ping_policy` says; one that stops answering is let go.
  explicit AgentRelay(wire::PingPolicy ping_policy);  // out of line: Link and Pending are
                                                      // complete only in the .cpp
  AgentRelay(const AgentRelay&) = delete;
  AgentRelay& operator=(const AgentRelay&) = delete;
  ~AgentRelay();

  // Takes a reference on `link` as the device's one live link, closing an older one, and
  // welcomes the agent. A link whose agent stops answering pings is closed, as if it had gone.
  void attach(const std::string& device_id, SoupWebsocketConnection* link);

  // Closes the device's link, if any, with `close_code`; its waiting requests fail.
  void detach(std::string device_id, gushort close_code);

  // Runs with the device's id whenever one of its links goes away.
  void on_link_lost(std::function<void(const std::string&)> listener);

  bool connected(const std::string& device_id) const;
  // What the device's agent last said it shares; nothing while it is not connected.
  std::optional<RootAnnouncement> root(const std::string& device_id) const;

  // Sends `request` ({"op", "path", ...}; type and id are added) to the device's agent. `done`
  // runs exactly once, later or at once, unless the browser's request `msg` finishes first (the
  // client went away): then it never runs.
  void forward(const std::string& device_id, nlohmann::json request, SoupServerMessage* msg,
               RelayDone done);

 private:
  struct Link;
  struct Pending;

  static void on_message(SoupWebsocketConnection* link, gint type, GBytes* bytes, gpointer data);
  static void on_closed(SoupWebsocketConnection* link, gpointer data);
  static void on_request_gone(SoupServerMessage* msg, gpointer data);
  static gboolean on_timeout(gpointer data);

  void handle_message(Link& link, const nlohmann::json& message);
  void let_go_of_silent(std::string device_id);
  void remove_link(std::string device_id);
  // Finishes one pending request; `answer` empty means the browser is gone and gets nothing.
  void settle(std::int64_t request_id, std::optional<RelayAnswer> answer);

  std::map<std::string, std::unique_ptr<Link>> links_;
  std::map<std::int64_t, std::unique_ptr<Pending>> pending_;
  std::int64_t next_request_id_ = 1;
  wire::PingPolicy ping_policy_;
  std::function<void(const std::string&)> link_lost_;
};

}  // namespace zelvane::service
