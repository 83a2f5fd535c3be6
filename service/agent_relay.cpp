/*
 * Keeps one live WebSocket link per device and carries browser requests over it, matching each
 * answer to its request by a number. forward() files a Pending and sends the JSON text;
 * on_message() parses what comes back, and handle_message() either updates the link's announced
 * root or settles the request. An answer, a timeout, a vanished browser and a lost link all end in
 * settle(), which takes the entry out of the map before it runs the callback, so the first of them
 * wins. Signal handlers and timers hold raw pointers to Link and Pending, so they must be gone
 * before those objects are destroyed.
 */
#include "agent_relay.hpp"

#include <utility>
#include <vector>

#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

// Counted from the moment forward() files the request; when it runs out, the caller gets a 504
// failure with the code "agent_timeout".
constexpr guint kRequestTimeoutSeconds = 20;
// More requests than a person can wait for at once: a page that asks more is not a person.
constexpr std::size_t kMaxPendingPerDevice = 64;

}  // namespace

// Owned by links_ through a unique_ptr, so its address stays the same when the pointer moves into
// the map; the signal handlers connected in attach() rely on that.
struct AgentRelay::Link {
  AgentRelay* relay;
  std::string device_id;
  // Holds a reference taken in attach() and released in remove_link().
  SoupWebsocketConnection* connection;
  RootAnnouncement root;
  std::unique_ptr<wire::LinkLiveness> liveness;
};

struct AgentRelay::Pending {
  AgentRelay* relay;
  std::int64_t id;
  std::string device_id;
  // Holds a reference taken in forward() and released at the end of settle().
  SoupServerMessage* msg;
  RelayDone done;
  // Zero means there is no timer left for settle() to cancel.
  guint timeout_source = 0;
  gulong finished_handler = 0;
  gulong disconnected_handler = 0;
};

AgentRelay::AgentRelay(wire::PingPolicy ping_policy) : ping_policy_(ping_policy) {}

// Each detach() also fails the device's waiting requests and runs the link_lost_ listener, so
// whatever those callbacks use must still be alive at this point.
AgentRelay::~AgentRelay() {
  // detach() erases the entry; its key must be copied first, never passed by reference.
  while (!links_.empty()) {
    std::string device_id = links_.begin()->first;
    detach(std::move(device_id), SOUP_WEBSOCKET_CLOSE_GOING_AWAY);
  }
}

void AgentRelay::attach(const std::string& device_id, SoupWebsocketConnection* connection) {
  // The old link must go first: remove_link() finds a link by device id alone, so detaching after
  // the new one was stored would remove the new one.
  detach(device_id, wire::kCloseReplaced);
  auto link =
      std::make_unique<Link>(Link{this, device_id, connection, RootAnnouncement{}, nullptr});
  g_object_ref(connection);
  soup_websocket_connection_set_max_incoming_payload_size(connection, wire::kMaxLinkMessageBytes);
  link->liveness = std::make_unique<wire::LinkLiveness>(
      connection, ping_policy_, [this, device_id] { let_go_of_silent(device_id); });
  g_signal_connect(connection, "message", G_CALLBACK(on_message), link.get());
  g_signal_connect(connection, "closed", G_CALLBACK(on_closed), link.get());
  const std::string welcome = nlohmann::json{{"type", "welcome"}, {"deviceId", device_id}}.dump();
  soup_websocket_connection_send_text(connection, welcome.c_str());
  links_[device_id] = std::move(link);
}

void AgentRelay::detach(std::string device_id, gushort close_code) {
  auto it = links_.find(device_id);
  if (it == links_.end()) return;
  SoupWebsocketConnection* connection = it->second->connection;
  // Disconnected before closing, so that the close cannot call on_closed() with a Link that is
  // already destroyed.
  g_signal_handlers_disconnect_by_data(connection, it->second.get());
  if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(connection, close_code, nullptr);
  }
  remove_link(std::move(device_id));
}

void AgentRelay::let_go_of_silent(std::string device_id) {
  // A stopped or hung agent: the browser sees it offline at once instead of waiting on it.
  g_message("Device %s stopped answering on its link; it shows as offline until it links again.",
            device_id.c_str());
  detach(std::move(device_id), SOUP_WEBSOCKET_CLOSE_GOING_AWAY);
}

void AgentRelay::on_link_lost(std::function<void(const std::string&)> listener) {
  link_lost_ = std::move(listener);
}

bool AgentRelay::connected(const std::string& device_id) const {
  return links_.count(device_id) != 0;
}

// For an agent that is linked but has announced nothing yet, this is a default RootAnnouncement
// and not an empty optional.
std::optional<RootAnnouncement> AgentRelay::root(const std::string& device_id) const {
  auto it = links_.find(device_id);
  if (it == links_.end()) return std::nullopt;
  return it->second->root;
}

void AgentRelay::forward(const std::string& device_id, nlohmann::json request,
                         SoupServerMessage* msg, RelayDone done) {
  auto link = links_.find(device_id);
  if (link == links_.end()) {
    done(RelayFailure{SOUP_STATUS_SERVICE_UNAVAILABLE, "agent_offline"});
    return;
  }
  // Counted per device on each call: with 64 requests of this device waiting, the next is refused
  // at once, while other devices are not affected.
  std::size_t waiting = 0;
  for (const auto& [id, pending] : pending_)
    waiting += pending->device_id == device_id ? 1 : 0;
  if (waiting >= kMaxPendingPerDevice) {
    done(RelayFailure{SOUP_STATUS_SERVICE_UNAVAILABLE, wire::kBusy});
    return;
  }
  const std::int64_t id = next_request_id_++;
  auto pending = std::make_unique<Pending>(Pending{this, id, device_id, msg, std::move(done)});
  g_object_ref(msg);
  pending->finished_handler =
      g_signal_connect(msg, "finished", G_CALLBACK(on_request_gone), pending.get());
  pending->disconnected_handler =
      g_signal_connect(msg, "disconnected", G_CALLBACK(on_request_gone), pending.get());
  pending->timeout_source =
      g_timeout_add_seconds(kRequestTimeoutSeconds, on_timeout, pending.get());
  pending_[id] = std::move(pending);

  // Set here, so they replace any "type" or "id" the caller put into the request.
  request["type"] = "request";
  request["id"] = id;
  // Bytes that are not UTF-8 become replacement characters; the default error handler would throw
  // here, with the request already pending.
  const std::string text = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  soup_websocket_connection_send_text(link->second->connection, text.c_str());
}

void AgentRelay::on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
  auto* link = static_cast<Link*>(data);
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  auto message = parse_agent_message(std::string_view(text, size));
  if (!message) {
    g_message("Ignored a malformed message from device %s.", link->device_id.c_str());
    return;
  }
  link->relay->handle_message(*link, *message);
}

void AgentRelay::handle_message(Link& link, const nlohmann::json& message) {
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  if (*type == "hello" || *type == "root") {
    // An announcement that cannot be read leaves the previous root in place.
    if (auto root = read_root_announcement(message)) link.root = std::move(*root);
    return;
  }
  if (*type != "response") return;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;
  auto pending = pending_.find(id->get<std::int64_t>());
  // An agent may only answer what was asked of it: ids of other devices' requests are ignored.
  if (pending == pending_.end() || pending->second->device_id != link.device_id) return;
  settle(pending->second->id, RelayAnswer{message});
}

void AgentRelay::on_closed(SoupWebsocketConnection* connection, gpointer data) {
  auto* link = static_cast<Link*>(data);
  // A link the agent did not end itself (a message too big, a broken frame) is worth a line.
  const gushort code = soup_websocket_connection_get_close_code(connection);
  if (code != SOUP_WEBSOCKET_CLOSE_NORMAL && code != SOUP_WEBSOCKET_CLOSE_GOING_AWAY) {
    g_message("The link of device %s ended (WebSocket close code %u).", link->device_id.c_str(),
              static_cast<unsigned>(code));
  }
  // remove_link destroys the link: its id goes in as a copy.
  link->relay->remove_link(link->device_id);
}

void AgentRelay::remove_link(std::string device_id) {
  auto it = links_.find(device_id);
  if (it == links_.end()) return;
  // Out of the map before the callbacks below run: connected() is already false for them, and a
  // forward() made from one fails at once instead of using this link.
  std::unique_ptr<Link> link = std::move(it->second);
  links_.erase(it);
  g_signal_handlers_disconnect_by_data(link->connection, link.get());
  g_object_unref(link->connection);

  // The ids are collected first because settle() erases from pending_, which would invalidate the
  // iterator of a loop over it.
  std::vector<std::int64_t> orphaned;
  for (const auto& [id, pending] : pending_) {
    if (pending->device_id == device_id) orphaned.push_back(id);
  }
  for (auto id : orphaned) {
    settle(id, RelayAnswer{RelayFailure{SOUP_STATUS_SERVICE_UNAVAILABLE, "agent_offline"}});
  }
  if (link_lost_) link_lost_(device_id);
}

void AgentRelay::on_request_gone(SoupServerMessage*, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->relay->settle(pending->id, std::nullopt);
}

gboolean AgentRelay::on_timeout(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Returning G_SOURCE_REMOVE ends this timer, so settle() must not remove it as well. It also
  // destroys `pending`, which cannot be used after that call.
  pending->timeout_source = 0;
  pending->relay->settle(pending->id,
                         RelayAnswer{RelayFailure{SOUP_STATUS_GATEWAY_TIMEOUT, "agent_timeout"}});
  return G_SOURCE_REMOVE;
}

void AgentRelay::settle(std::int64_t request_id, std::optional<RelayAnswer> answer) {
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return;
  // The entry leaves the map before the callback runs, so a second event for the same id finds
  // nothing and the callback cannot run twice.
  std::unique_ptr<Pending> pending = std::move(it->second);
  pending_.erase(it);
  if (pending->timeout_source != 0) g_source_remove(pending->timeout_source);
  g_signal_handler_disconnect(pending->msg, pending->finished_handler);
  g_signal_handler_disconnect(pending->msg, pending->disconnected_handler);
  if (answer) pending->done(std::move(*answer));
  // Released last, because the callback may still be writing its reply to the message.
  g_object_unref(pending->msg);
}

}  // namespace zelvane::service
