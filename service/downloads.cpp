#include "downloads.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "http_util.hpp"
#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

// From the request to the first byte: the agent's answer may take the relay's 20 s, and its
// transfer connection comes right after; the rest is for a loaded machine.
constexpr guint kTransferWaitSeconds = 45;
// Neither side may go this long without a byte moving.
constexpr auto kStallLimit = std::chrono::seconds(60);
// How often a download's pace is looked at: often enough to measure its window in a few steps.
constexpr auto kLongestPaceCheck = std::chrono::milliseconds(5000);
constexpr auto kShortestPaceCheck = std::chrono::milliseconds(250);

guint pace_check_ms(const DownloadPace& pace) {
  const auto period =
      std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(pace.window) / 4,
                 kShortestPaceCheck, kLongestPaceCheck);
  return static_cast<guint>(period.count());
}

}  // namespace

struct Downloads::Stream {
  Downloads* owner = nullptr;
  std::string transfer_id;
  std::string device_id;
  SoupServerMessage* msg = nullptr;  // a reference of ours
  std::function<void(SoupServerMessage*)> write_head;
  std::uint64_t left_to_read = 0;
  std::size_t queued = 0;         // appended to the response, not yet written
  GIOStream* transfer = nullptr;  // the agent's connection, once it came
  bool transfer_claimed = false;  // a transfer connection was answered 101 for this stream
  GCancellable* cancel = nullptr;
  bool reading = false;
  bool ended = false;
  guint timer = 0;  // the wait for the transfer connection, then the pace check
  SteadyClock::time_point last_progress;
  std::uint64_t delivered = 0;  // written to the browser
  // What had been delivered at each pace check, oldest first, back to one a window old.
  std::deque<std::pair<SteadyClock::time_point, std::uint64_t>> pace_samples;

  void read_more(const std::shared_ptr<Stream>& self);
  static void on_read(GObject* source, GAsyncResult* result, gpointer data);
  static void on_wrote(SoupServerMessage* msg, guint chunk_size, gpointer data);
  static void on_finished(SoupServerMessage* msg, gpointer data);
  static gboolean on_transfer_late(gpointer data);
  void start_streaming(const std::shared_ptr<Stream>& self);
  static gboolean on_pace_check(gpointer data);
  bool below_floor(SteadyClock::time_point now);
  // Ends the stream; `cut` closes the browser's connection so that a short download fails
  // plainly instead of looking complete.
  void end(bool cut);
};

Downloads::~Downloads() {
  while (!streams_.empty()) {
    std::shared_ptr<Stream> stream = streams_.begin()->second;
    stream->end(true);
  }
}

bool Downloads::expect(const std::string& transfer_id, const std::string& device_id) {
  if (streams_.size() >= kMaxDownloads) return false;
  const auto held = std::count_if(streams_.begin(), streams_.end(), [&](const auto& entry) {
    return entry.second->device_id == device_id;
  });
  if (static_cast<std::size_t>(held) >= kMaxDownloadsPerDevice) return false;
  auto stream = std::make_shared<Stream>();
  stream->owner = this;
  stream->transfer_id = transfer_id;
  stream->device_id = device_id;
  stream->cancel = g_cancellable_new();
  stream->timer =
      g_timeout_add_seconds(kTransferWaitSeconds, Stream::on_transfer_late, stream.get());
  streams_[transfer_id] = std::move(stream);
  return true;
}

void Downloads::begin(const std::string& transfer_id, SoupServerMessage* msg, std::uint64_t length,
                      std::function<void(SoupServerMessage*)> write_head) {
  auto it = streams_.find(transfer_id);
  if (it == streams_.end()) {
    // Expired while the agent took its time: the browser hears it plainly.
    reply_error(msg, SOUP_STATUS_GATEWAY_TIMEOUT, "agent_timeout", texts::kAgentTimeout);
    soup_server_message_unpause(msg);
    return;
  }
  std::shared_ptr<Stream> stream = it->second;
  stream->msg = static_cast<SoupServerMessage*>(g_object_ref(msg));
  stream->write_head = std::move(write_head);
  stream->left_to_read = length;
  g_signal_connect(msg, "finished", G_CALLBACK(Stream::on_finished), stream.get());
  g_signal_connect(msg, "disconnected", G_CALLBACK(Stream::on_finished), stream.get());
  if (stream->transfer != nullptr) stream->start_streaming(stream);
}

void Downloads::forget(const std::string& transfer_id) {
  if (auto it = streams_.find(transfer_id); it != streams_.end()) {
    std::shared_ptr<Stream> stream = it->second;
    stream->end(false);
  }
}

void Downloads::accept_transfer(const std::string& device_id, SoupServerMessage* msg,
                                const std::string& proof) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* id = soup_message_headers_get_one(headers, wire::kTransferHeader);
  auto it = id != nullptr ? streams_.find(id) : streams_.end();
  if (it == streams_.end() || it->second->device_id != device_id || it->second->transfer_claimed ||
      it->second->ended) {
    reply_error(msg, SOUP_STATUS_NOT_FOUND, "unknown_transfer", texts::kUnknownTransfer);
    return;
  }
  if (!soup_message_headers_header_equals(headers, "Upgrade", wire::kTransferUpgrade)) {
    reply_error(msg, SOUP_STATUS_BAD_REQUEST, wire::kBadRequest, texts::kBadTransfer);
    return;
  }
  it->second->transfer_claimed = true;
  soup_server_message_set_status(msg, SOUP_STATUS_SWITCHING_PROTOCOLS, nullptr);
  SoupMessageHeaders* answer = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(answer, "Upgrade", wire::kTransferUpgrade);
  soup_message_headers_replace(answer, "Connection", "Upgrade");
  soup_message_headers_replace(answer, wire::kProofHeader, proof.c_str());
  // The stream's own stall check watches this connection from now on.
  connections_->release(msg, Connections::Next::raw_bytes);
  auto* held = new std::shared_ptr<Stream>(it->second);
  // libsoup hands the connection over only once the 101 is on the wire.
  g_signal_connect_data(
      msg, "wrote-informational", G_CALLBACK(+[](SoupServerMessage* leg, gpointer data) {
        std::shared_ptr<Stream> stream = *static_cast<std::shared_ptr<Stream>*>(data);
        g_signal_handlers_disconnect_by_data(leg, data);
        GIOStream* taken = soup_server_message_steal_connection(leg);
        if (stream->ended || taken == nullptr) {
          if (taken != nullptr) g_io_stream_close(taken, nullptr, nullptr);
          g_clear_object(&taken);
          return;
        }
        stream->transfer = taken;
        if (stream->msg != nullptr) stream->start_streaming(stream);
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Stream>*>(data); },
      GConnectFlags(0));
}

void Downloads::Stream::start_streaming(const std::shared_ptr<Stream>& self) {
  if (timer != 0) g_source_remove(timer);
  timer = g_timeout_add(pace_check_ms(owner->pace_), on_pace_check, this);
  last_progress = SteadyClock::now();
  pace_samples.emplace_back(last_progress, 0);
  write_head(msg);
  SoupMessageHeaders* head = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_length(head, static_cast<goffset>(left_to_read));
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  g_signal_connect(msg, "wrote-body-data", G_CALLBACK(on_wrote), this);
  soup_server_message_unpause(msg);
  read_more(self);
}

void Downloads::drop_device(const std::string& device_id) {
  std::vector<std::shared_ptr<Stream>> dropped;
  for (const auto& [id, stream] : streams_) {
    if (stream->device_id == device_id) dropped.push_back(stream);
  }
  for (const auto& stream : dropped)
    stream->end(true);
}

void Downloads::finish(std::string transfer_id) {
  streams_.erase(transfer_id);
}

void Downloads::Stream::read_more(const std::shared_ptr<Stream>& self) {
  if (ended || reading || left_to_read == 0 || transfer == nullptr || queued >= kWindowBytes)
    return;
  reading = true;
  const auto want = static_cast<gsize>(std::min<std::uint64_t>(left_to_read, kChunkBytes));
  g_input_stream_read_bytes_async(g_io_stream_get_input_stream(transfer), want, G_PRIORITY_DEFAULT,
                                  cancel, on_read, new std::shared_ptr<Stream>(self));
}

void Downloads::Stream::on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* held = static_cast<std::shared_ptr<Stream>*>(data);
  std::shared_ptr<Stream> self = *held;
  delete held;
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  self->reading = false;
  if (self->ended) {
    g_clear_error(&error);
    if (bytes != nullptr) g_bytes_unref(bytes);
    return;
  }
  const gsize size = bytes != nullptr ? g_bytes_get_size(bytes) : 0;
  if (size == 0) {
    // The agent stopped short: the file changed or could not be read, or the agent went away.
    g_message(
        "%s",
        texts::transfer_cut(self->left_to_read, error != nullptr ? error->message : "").c_str());
    g_clear_error(&error);
    if (bytes != nullptr) g_bytes_unref(bytes);
    self->end(true);
    return;
  }
  self->last_progress = SteadyClock::now();
  self->left_to_read -= std::min<std::uint64_t>(size, self->left_to_read);
  self->queued += size;
  SoupMessageBody* body = soup_server_message_get_response_body(self->msg);
  soup_message_body_append_bytes(body, bytes);
  g_bytes_unref(bytes);
  if (self->left_to_read == 0) {
    soup_message_body_complete(body);
    g_io_stream_close(self->transfer, nullptr, nullptr);
  }
  soup_server_message_unpause(self->msg);
  self->read_more(self);
}

void Downloads::Stream::on_wrote(SoupServerMessage*, guint chunk_size, gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  stream->queued -= std::min<std::size_t>(chunk_size, stream->queued);
  stream->delivered += chunk_size;
  stream->last_progress = SteadyClock::now();
  auto it = stream->owner->streams_.find(stream->transfer_id);
  if (it != stream->owner->streams_.end()) stream->read_more(it->second);
}

void Downloads::Stream::on_finished(SoupServerMessage*, gpointer data) {
  // Sent whole, or the browser went away: either way nothing more goes to it.
  static_cast<Stream*>(data)->end(false);
}

gboolean Downloads::Stream::on_transfer_late(gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  stream->timer = 0;
  if (stream->msg != nullptr) {
    reply_error(stream->msg, SOUP_STATUS_GATEWAY_TIMEOUT, "agent_timeout", texts::kAgentTimeout);
    soup_server_message_unpause(stream->msg);
  }
  stream->end(false);
  return G_SOURCE_REMOVE;
}

gboolean Downloads::Stream::on_pace_check(gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  const auto now = SteadyClock::now();
  const char* why = now - stream->last_progress >= kStallLimit ? texts::kTransferStalled
                    : stream->below_floor(now)                 ? texts::kTransferTooSlow
                                                               : nullptr;
  if (why == nullptr) return G_SOURCE_CONTINUE;
  g_message("%s", why);
  stream->timer = 0;
  stream->end(true);
  return G_SOURCE_REMOVE;
}

// Counted on the browser's side, so a slow reader is held to the floor as a slow agent is: a
// program playing both ends could otherwise hold a slot with a fast agent and a reader that
// trickles. A browser's paused download is thus ended after a window; its Resume asks for the
// rest with a Range.
bool Downloads::Stream::below_floor(SteadyClock::time_point now) {
  const DownloadPace& pace = owner->pace_;
  if (pace.floor_bytes_per_second == 0) return false;
  pace_samples.emplace_back(now, delivered);
  const auto window_start = now - pace.window;
  while (pace_samples.size() >= 2 && pace_samples[1].first <= window_start)
    pace_samples.pop_front();
  // Not a whole window yet since the bytes began to flow.
  if (pace_samples.front().first > window_start) return false;
  const auto floor_bytes =
      pace.floor_bytes_per_second * static_cast<std::uint64_t>(pace.window.count());
  return delivered - pace_samples.front().second < floor_bytes;
}

void Downloads::Stream::end(bool cut) {
  if (ended) return;
  ended = true;
  // Keeps this stream alive until the end of this call, whatever erases it from the map.
  auto found = owner->streams_.find(transfer_id);
  std::shared_ptr<Stream> self = found != owner->streams_.end() ? found->second : nullptr;
  if (timer != 0) g_source_remove(timer);
  timer = 0;
  g_cancellable_cancel(cancel);
  // Without a msg the agent has not answered yet, and the relay still holds the browser's request.
  if (msg != nullptr) {
    g_signal_handlers_disconnect_by_data(msg, this);
    if (cut && transfer == nullptr) {
      // Nothing was sent yet: the browser can still be told plainly.
      reply_error(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "agent_offline", texts::kAgentOffline);
      soup_server_message_unpause(msg);
    } else if (cut) {
      // The status and a length were sent: only an early end tells the browser it failed.
      owner->connections_->close_connection_of(msg);
      // libsoup waits for more of a body that is not complete, and never looks at the connection
      // meanwhile: it would keep it, descriptor and all, for good. Complete, the message ends
      // (its writes fail on the connection shut down) and libsoup lets the connection go.
      if (left_to_read != 0) soup_message_body_complete(soup_server_message_get_response_body(msg));
      soup_server_message_unpause(msg);
    }
  }
  if (transfer != nullptr) {
    g_io_stream_close(transfer, nullptr, nullptr);
    g_clear_object(&transfer);
  }
  g_clear_object(&cancel);
  g_clear_object(&msg);
  owner->finish(transfer_id);
}

}  // namespace zelvane::service
