#include "worker.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "agent_state.hpp"
#include "app_identity.hpp"
#include "config_dir.hpp"
#include "files.hpp"
#include "json_depth.hpp"
#include "link_liveness.hpp"
#include "link_proof.hpp"
#include "pairing_client.hpp"
#include "ping_policy.hpp"
#include "private_folders.hpp"
#include "relay_requests.hpp"
#include "service_address.hpp"
#include "shared_folder.hpp"
#include "status_report.hpp"
#include "texts.hpp"
#include "transfers.hpp"
#include "wire_protocol.hpp"
#include "worker_presence.hpp"

namespace zelvane::agent {

namespace {

constexpr guint kStatePollMs = 1000;
constexpr guint kTakeoverPollMs = 100;
constexpr int kTakeoverAttempts = 50;  // 5 s: longer than a healthy worker needs to exit
constexpr guint kBackoffSeconds[] = {1, 2, 4, 8, 16, 30};

struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const FileIdentity& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

FileIdentity identify(const std::filesystem::path& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

class Worker {
 public:
  Worker(std::filesystem::path config_dir, AgentState state, wire::PingPolicy ping_policy)
      : dir_(std::move(config_dir)),
        state_(std::move(state)),
        ping_policy_(ping_policy),
        root_(state_.root_dir, state_.root_identity),
        private_folders_(zelvane_private_folders(dir_.string())),
        status_file_(dir_, std::chrono::milliseconds(kStatePollMs)) {}
  ~Worker();

  int run();

 private:
  static gboolean on_stop_signal(gpointer self);
  static gboolean on_takeover_poll(gpointer self);
  bool claim_worker_lock();
  void begin();

  void connect();
  void open_session();
  static void on_connected(GObject* source, GAsyncResult* result, gpointer self);
  static void on_message(SoupWebsocketConnection* link, gint type, GBytes* bytes, gpointer self);
  static void on_closed(SoupWebsocketConnection* link, gpointer self);
  void drop_link();
  void on_service_silent();
  void step_aside();
  void retry_later(std::string error);
  static gboolean on_retry(gpointer self);

  static gboolean on_state_poll(gpointer self);
  void follow_state(const std::optional<AgentState>& next);
  void answer(const nlohmann::json& request);
  nlohmann::json root_message(const char* type);

  void send(const nlohmann::json& message);
  void publish();
  nlohmann::json status_now();
  void report_status();
  bool can_connect();

  std::filesystem::path dir_;
  AgentState state_;
  wire::PingPolicy ping_policy_;
  SharedRoot root_;
  PrivateFolders private_folders_;
  bool root_available_ = false;  // as last announced to the service
  TransferPool transfers_;
  bool paired_ = true;
  std::optional<WorkerLock> lock_;
  FileIdentity state_file_;
  int takeover_attempts_ = 0;
  int exit_code_ = 0;

  GMainLoop* loop_ = nullptr;
  SoupSession* session_ = nullptr;
  std::string session_api_base_;  // whom session_ reaches: the URL's name ...
  std::string session_address_;   // ... or the address kept at pairing
  GCancellable* connecting_ = nullptr;
  SoupMessage* handshake_ = nullptr;
  SoupWebsocketConnection* link_ = nullptr;
  std::unique_ptr<wire::LinkLiveness> liveness_;  // while link_ is set
  guint retry_source_ = 0;
  size_t backoff_step_ = 0;
  std::string link_nonce_;  // this attempt's: the service must sign it before we send anything
  LiveStatus live_;
  StatusFile status_file_;
};

Worker::~Worker() {
  transfers_.stop_all();
  drop_link();
  if (connecting_ != nullptr) g_cancellable_cancel(connecting_);
  g_clear_object(&connecting_);
  g_clear_object(&handshake_);
  g_clear_object(&session_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

int Worker::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_stop_signal, this);
  g_unix_signal_add(SIGINT, on_stop_signal, this);
  g_unix_signal_add(SIGHUP, on_stop_signal, this);

  if (claim_worker_lock()) {
    begin();
  } else {
    g_timeout_add(kTakeoverPollMs, on_takeover_poll, this);
  }
  g_main_loop_run(loop_);

  transfers_.stop_all();
  if (lock_) {
    live_ = LiveStatus{};
    publish();
  }
  return exit_code_;
}

gboolean Worker::on_stop_signal(gpointer self) {
  auto* worker = static_cast<Worker*>(self);
  worker->exit_code_ = 0;
  g_main_loop_quit(worker->loop_);
  return G_SOURCE_CONTINUE;
}

bool Worker::claim_worker_lock() {
  auto lock = WorkerLock::try_acquire(dir_);
  if (lock) {
    lock_.emplace(std::move(*lock));
    return true;
  }
  // The lock holder is by construction a live worker of this config folder, never a stranger
  // that reused a pid.
  if (auto holder = live_worker_pid(dir_); holder && *holder != getpid()) kill(*holder, SIGTERM);
  return false;
}

gboolean Worker::on_takeover_poll(gpointer self) {
  auto* worker = static_cast<Worker*>(self);
  if (worker->claim_worker_lock()) {
    worker->begin();
    return G_SOURCE_REMOVE;
  }
  if (++worker->takeover_attempts_ >= kTakeoverAttempts) {
    std::fprintf(stderr, "%s\n", texts::kWorkerBusy);
    worker->exit_code_ = 1;
    g_main_loop_quit(worker->loop_);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void Worker::begin() {
  // Only the lock holder writes runtime.json, so every temporary of it is a leftover of a worker
  // that was killed mid-write; those of state.json may belong to a pair or set-root under way.
  platform::remove_stale_temporaries(dir_ / kRuntimeFileName, std::chrono::seconds(0));
  platform::remove_stale_temporaries(dir_ / kStatusFileName, std::chrono::seconds(0));
  platform::remove_stale_temporaries(dir_ / kStateFileName);
  state_file_ = identify(dir_ / kStateFileName);
  publish();
  g_timeout_add(kStatePollMs, on_state_poll, this);
  connect();
}

bool Worker::can_connect() {
  if (!state_.needs_new_pairing()) return true;
  live_ = LiveStatus{false, false, texts::kPairedBeforeKeys};
  publish();
  return false;
}

void Worker::connect() {
  if (connecting_ != nullptr) g_cancellable_cancel(connecting_);
  g_clear_object(&connecting_);
  g_clear_object(&handshake_);
  if (!can_connect()) return;
  open_session();

  const std::string url = state_.api_base + wire::kAgentLinkPath;
  handshake_ = soup_message_new("GET", url.c_str());
  if (handshake_ == nullptr) {
    retry_later(texts::bad_api_base(state_.api_base));
    return;
  }
  // No secret goes out: only who we say we are, and a nonce the service must sign.
  link_nonce_ = wire::random_nonce();
  SoupMessageHeaders* headers = soup_message_get_request_headers(handshake_);
  soup_message_headers_replace(headers, wire::kDeviceHeader, state_.device_id.c_str());
  soup_message_headers_replace(headers, wire::kNonceHeader, link_nonce_.c_str());
  connecting_ = g_cancellable_new();
  char* protocols[] = {const_cast<char*>(wire::kAgentLinkProtocol), nullptr};
  soup_session_websocket_connect_async(session_, handshake_, nullptr, protocols, G_PRIORITY_DEFAULT,
                                       connecting_, on_connected, this);
}

void Worker::open_session() {
  if (session_ != nullptr && session_api_base_ == state_.api_base &&
      session_address_ == state_.service_address) {
    return;
  }
  g_clear_object(&session_);
  session_ = new_service_session(state_.api_base, state_.service_address, 0);
  session_api_base_ = state_.api_base;
  session_address_ = state_.service_address;
  // The link's messages are small JSON; a compressed one could inflate a thousandfold.
  soup_session_remove_feature_by_type(session_, SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
}

void Worker::on_connected(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  SoupWebsocketConnection* link =
      soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
  if (link == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // A newer attempt or the shutdown replaced this one; it owns the worker's state now.
    g_error_free(error);
    return;
  }
  auto* worker = static_cast<Worker*>(self);
  g_clear_object(&worker->connecting_);
  if (link == nullptr) {
    const unsigned status = soup_message_get_status(worker->handshake_);
    std::string reason = status == SOUP_STATUS_UNAUTHORIZED || status == SOUP_STATUS_FORBIDDEN
                             ? std::string(texts::kDeviceForgotten)
                             : texts::link_failed(worker->state_.api_base, error->message);
    g_error_free(error);
    worker->retry_later(std::move(reason));
    return;
  }

  // Whoever answered must prove it holds the key pinned at pairing before it hears a word.
  SoupMessageHeaders* answer = soup_message_get_response_headers(worker->handshake_);
  const char* service_nonce = soup_message_headers_get_one(answer, wire::kNonceHeader);
  const char* proof = soup_message_headers_get_one(answer, wire::kProofHeader);
  const AgentState& state = worker->state_;
  if (service_nonce == nullptr || proof == nullptr ||
      !wire::is_hex_of(service_nonce, wire::kNonceBytes) ||
      !wire::signature_is_valid(
          state.service_key,
          wire::link_service_transcript(state.device_id, worker->link_nonce_, service_nonce),
          proof)) {
    soup_websocket_connection_close(link, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    g_object_unref(link);
    worker->retry_later(texts::not_the_paired_service(state.api_base));
    return;
  }
  auto key = wire::SigningKey::from_seed_hex(state.device_key);
  worker->link_ = link;
  worker->liveness_ = std::make_unique<wire::LinkLiveness>(
      link, worker->ping_policy_, [worker] { worker->on_service_silent(); });
  soup_websocket_connection_set_max_incoming_payload_size(link, wire::kMaxLinkMessageBytes);
  g_signal_connect(link, "message", G_CALLBACK(on_message), worker);
  g_signal_connect(link, "closed", G_CALLBACK(on_closed), worker);
  worker->live_.ws_connected = true;
  worker->publish();
  worker->send({{"type", "proof"},
                {"proof", key->sign(wire::link_agent_transcript(
                              state.device_id, worker->link_nonce_, service_nonce))}});
}

void Worker::on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer self) {
  auto* worker = static_cast<Worker*>(self);
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Checked before parsing: a deep enough message would overflow the stack of any tree builder.
  if (!json_depth_within(std::string_view(data, size))) return;
  auto message = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return;
  auto type_it = message.find("type");
  if (type_it == message.end() || !type_it->is_string()) return;
  const std::string& kind = type_it->get_ref<const std::string&>();

  if (kind == "welcome") {
    worker->live_.connected = true;
    worker->live_.last_error.reset();
    worker->backoff_step_ = 0;
    worker->publish();
    worker->send(worker->root_message("hello"));
  } else if (kind == "request" && worker->live_.connected) {
    worker->answer(message);
  }
}

void Worker::answer(const nlohmann::json& request) {
  RequestAnswer answer = answer_request(root_, private_folders_, request, transfers_.has_room());
  send(answer.response);
  if (answer.bytes) {
    std::string label = answer.bytes->label;
    transfers_.start(
        {state_.api_base, state_.service_address, state_.device_id, state_.service_key},
        std::move(*answer.bytes), std::move(label));
  }
}

nlohmann::json Worker::root_message(const char* type) {
  root_available_ = root_.check_available();
  nlohmann::json message = {{"type", type},
                            {"rootName", root_.name()},
                            {"rootId", root_.id()},
                            {"rootAvailable", root_available_}};
  if (std::string_view(type) == "hello") message["version"] = identity::kVersion;
  return message;
}

void Worker::on_closed(SoupWebsocketConnection* link, gpointer self) {
  auto* worker = static_cast<Worker*>(self);
  const gushort code = soup_websocket_connection_get_close_code(link);
  worker->drop_link();
  if (code == wire::kCloseReplaced) {
    worker->step_aside();
    return;
  }
  worker->retry_later(code == wire::kCloseDeviceRevoked ? texts::kDeviceForgotten
                                                        : texts::kLinkLost);
}

void Worker::step_aside() {
  // Only another holder of this device's key opens a newer link (a worker of this config folder
  // ends this one first). Reconnecting would replace that link in turn, and the two would take
  // it from each other every second; so this one waits for a new pairing (follow_state).
  transfers_.stop_all();
  if (retry_source_ != 0) g_source_remove(retry_source_);
  retry_source_ = 0;
  live_ = LiveStatus{false, false, texts::kPairingUsedElsewhere};
  publish();
}

void Worker::drop_link() {
  if (link_ == nullptr) return;
  liveness_.reset();
  // Our own close must not come back through on_closed as a lost link.
  g_signal_handlers_disconnect_by_data(link_, this);
  if (soup_websocket_connection_get_state(link_) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(link_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
  }
  g_clear_object(&link_);
  live_.connected = false;
  live_.ws_connected = false;
}

void Worker::on_service_silent() {
  // A stopped or hung service: the window shows the link down instead of "connected", and the
  // next attempt links as soon as the service answers again.
  drop_link();
  retry_later(texts::service_not_answering(state_.api_base));
}

void Worker::retry_later(std::string error) {
  live_.connected = false;
  live_.ws_connected = false;
  live_.last_error = std::move(error);
  publish();
  if (retry_source_ != 0) g_source_remove(retry_source_);
  const size_t last = std::size(kBackoffSeconds) - 1;
  retry_source_ =
      g_timeout_add_seconds(kBackoffSeconds[std::min(backoff_step_, last)], on_retry, this);
  backoff_step_ = std::min(backoff_step_ + 1, last);
}

gboolean Worker::on_retry(gpointer self) {
  auto* worker = static_cast<Worker*>(self);
  worker->retry_source_ = 0;
  if (worker->paired_) worker->connect();
  return G_SOURCE_REMOVE;
}

gboolean Worker::on_state_poll(gpointer self) {
  auto* worker = static_cast<Worker*>(self);
  // The browser hears at once when the folder goes away or comes back.
  if (worker->link_ != nullptr && worker->root_.check_available() != worker->root_available_) {
    worker->send(worker->root_message("root"));
  }
  FileIdentity now = identify(worker->dir_ / kStateFileName);
  if (now != worker->state_file_) {
    auto next = load_state(worker->dir_);
    // A damaged file is left for the next pair or set-root to repair; keep serving what we have.
    if (next) {
      worker->state_file_ = now;
      worker->follow_state(*next);
    }
  }
  // Whether the folder can be served changes without the worker doing anything; and the beat.
  worker->status_file_.tick(worker->status_now());
  return G_SOURCE_CONTINUE;
}

void Worker::follow_state(const std::optional<AgentState>& next) {
  if (!next) {
    paired_ = false;
    transfers_.stop_all();
    drop_link();
    if (connecting_ != nullptr) g_cancellable_cancel(connecting_);
    if (retry_source_ != 0) g_source_remove(retry_source_);
    retry_source_ = 0;
    live_ = LiveStatus{false, false, texts::kPairingRemoved};
    publish();
    return;
  }
  const bool same_link =
      paired_ && next->api_base == state_.api_base &&
      next->service_address == state_.service_address && next->device_id == state_.device_id &&
      next->device_key == state_.device_key && next->service_key == state_.service_key;
  const bool root_changed =
      next->root_dir != state_.root_dir || next->root_identity != state_.root_identity;
  state_ = *next;
  if (root_changed) root_ = SharedRoot(state_.root_dir, state_.root_identity);
  if (!same_link) {
    // A new pairing: the old link belongs to a device the service may no longer know, and so do
    // the transfers under way.
    transfers_.stop_all();
    paired_ = true;
    drop_link();
    if (retry_source_ != 0) g_source_remove(retry_source_);
    retry_source_ = 0;
    backoff_step_ = 0;
    publish();
    connect();
  } else if (root_changed && link_ != nullptr) {
    send(root_message("root"));
  }
}

void Worker::send(const nlohmann::json& message) {
  if (link_ == nullptr || soup_websocket_connection_get_state(link_) != SOUP_WEBSOCKET_STATE_OPEN) {
    return;
  }
  const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  soup_websocket_connection_send_text(link_, text.c_str());
}

void Worker::publish() {
  // Nobody could read a failure here (all streams are null); `status` then reports the worker
  // as it last managed to write, or as down. The status file first: one watching it must never
  // read an answer older than the one `status` already gave.
  report_status();
  (void)publish_live_status(dir_, live_);
}

nlohmann::json Worker::status_now() {
  return status_answer(paired_ ? std::optional(state_) : std::nullopt, live_, getpid());
}

void Worker::report_status() {
  status_file_.report(status_now());
}

}  // namespace

int run_worker(const std::filesystem::path& config_dir) {
  auto state = load_state(config_dir);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  if (!state->has_value()) {
    std::fprintf(stderr, "%s\n", texts::kNotPaired);
    return 1;
  }
  Worker worker(config_dir, **state, ping_policy_from_environment());
  return worker.run();
}

}  // namespace zelvane::agent
