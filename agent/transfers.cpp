#include "transfers.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "link_proof.hpp"
#include "service_address.hpp"
#include "session_bus.hpp"
#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::agent {

namespace {

// The service stops reading while the browser takes nothing; it gives up after a minute of that,
// so a write blocked for longer than this means the service is gone.
constexpr guint kIoTimeoutSeconds = 120;
// The service's answer to the announcement is a status line and a few headers.
constexpr std::size_t kMaxAnswerHeadBytes = 16 * 1024;

struct Address {
  std::string host;       // for connecting: an IPv6 literal without brackets
  std::string host_line;  // for the Host header
  guint16 port = 0;
  bool tls = false;
};

Result<Address> address_of(const std::string& api_base) {
  GUri* uri = g_uri_parse(api_base.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return make_error(texts::bad_api_base(api_base));
  Address address;
  address.tls = g_strcmp0(g_uri_get_scheme(uri), "https") == 0;
  address.host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  const int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  address.port = static_cast<guint16>(port > 0 ? port : (address.tls ? 443 : 80));
  address.host_line =
      address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  if (port > 0) address.host_line += ":" + std::to_string(port);
  return address;
}

Error io_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return make_error(std::move(text));
}

Result<void> write_all(GOutputStream* out, const char* data, std::size_t size,
                       GCancellable* cancel) {
  GError* error = nullptr;
  if (!g_output_stream_write_all(out, data, size, nullptr, cancel, &error)) return io_error(error);
  return {};
}

// The value of the header `name` in a response head, or "".
std::string header_value(const std::string& head, const std::string& name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    const std::size_t end = head.find("\r\n", at);
    const std::string line =
        head.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::size_t colon = line.find(':');
    if (colon == name.size() && g_ascii_strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      return value;
    }
  }
  return "";
}

// Reads the service's answer up to the blank line; only "101 Switching Protocols" carrying the
// paired service's signature over this transfer and our nonce lets us send.
Result<void> await_switch(GInputStream* in, const TransferTarget& target,
                          const std::string& transfer_id, const std::string& nonce,
                          GCancellable* cancel) {
  std::string head;
  char c = 0;
  while (head.size() < kMaxAnswerHeadBytes && !head.ends_with("\r\n\r\n")) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(in, &c, 1, cancel, &error);
    if (n < 0) return io_error(error);
    if (n == 0) break;
    head += c;
  }
  if (!head.starts_with("HTTP/1.1 101 ")) {
    return make_error(texts::transfer_refused(head.substr(0, head.find('\r'))));
  }
  if (!wire::signature_is_valid(
          target.service_key,
          wire::transfer_service_transcript(target.device_id, transfer_id, nonce),
          header_value(head, wire::kProofHeader))) {
    return make_error(texts::kTransferNotProved);
  }
  return {};
}

Result<void> send_bytes(GOutputStream* out, const PromisedBytes& bytes, GCancellable* cancel) {
  std::vector<char> buffer(kChunkBytes);
  std::uint64_t offset = bytes.start;
  std::uint64_t left = bytes.length;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    ssize_t n = pread(bytes.file.fd(), buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(texts::kFileShrank);
    // Checked after every read: a write since the file was opened shows in its size or times.
    if (!bytes.file.unchanged()) return make_error(texts::kFileChanged);
    if (auto sent = write_all(out, buffer.data(), static_cast<std::size_t>(n), cancel); !sent) {
      return sent;
    }
    offset += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

Result<void> send_promised_bytes(const TransferTarget& target, const PromisedBytes& bytes,
                                 GCancellable* cancel) {
  auto address = address_of(target.api_base);
  if (!address) return std::move(address).take_error();

  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kIoTimeoutSeconds);
  g_socket_client_set_tls(client, address->tls);
  // No proxy: the desktop's proxy settings are read over the session bus (see kDirect).
  g_socket_client_set_enable_proxy(client, FALSE);
  GError* error = nullptr;
  // Only ever an http service has a kept address, so TLS never has to name an address.
  GSocketConnectable* kept = kept_service_address(target.api_base, target.service_address);
  GSocketConnection* connection =
      kept != nullptr ? g_socket_client_connect(client, kept, cancel, &error)
                      : g_socket_client_connect_to_host(client, address->host.c_str(),
                                                        address->port, cancel, &error);
  if (kept != nullptr) g_object_unref(kept);
  g_object_unref(client);
  if (connection == nullptr) return io_error(error);

  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  // No secret goes out: the transfer id came on the proved link, and the service must sign it
  // with our nonce before a byte of the file leaves.
  const std::string nonce = wire::random_nonce();
  const std::string announcement =
      std::string("GET ") + wire::kTransferPath + " HTTP/1.1\r\nHost: " + address->host_line +
      "\r\nConnection: Upgrade\r\nUpgrade: " + wire::kTransferUpgrade + "\r\n" +
      wire::kDeviceHeader + ": " + target.device_id + "\r\n" + wire::kNonceHeader + ": " + nonce +
      "\r\n" + wire::kTransferHeader + ": " + bytes.transfer_id + "\r\n\r\n";
  Result<void> outcome = write_all(out, announcement.data(), announcement.size(), cancel);
  if (outcome) outcome = await_switch(in, target, bytes.transfer_id, nonce, cancel);
  if (outcome) outcome = send_bytes(out, bytes, cancel);
  // A failed transfer ends the connection at once, and so the download, short of its length.
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  return outcome;
}

TransferPool::~TransferPool() {
  stop_all();
}

void TransferPool::reap() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->done->load()) {
      it->thread.join();
      g_object_unref(it->cancel);
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TransferPool::has_room() {
  reap();
  return jobs_.size() < kMaxTransfers;
}

void TransferPool::start(TransferTarget target, PromisedBytes bytes, std::string label) {
  Job job;
  job.cancel = g_cancellable_new();
  job.done = std::make_shared<std::atomic<bool>>(false);
  GCancellable* cancel = g_object_ref(job.cancel);
  job.thread = std::thread([target = std::move(target), bytes = std::move(bytes),
                            label = std::move(label), cancel, done = job.done] {
    auto sent = send_promised_bytes(target, bytes, cancel);
    if (!sent && !g_cancellable_is_cancelled(cancel)) {
      std::fprintf(stderr, "%s\n", texts::transfer_failed(label, sent.error()).c_str());
    }
    g_object_unref(cancel);
    done->store(true);
  });
  jobs_.push_back(std::move(job));
}

void TransferPool::stop_all() {
  for (auto& job : jobs_)
    g_cancellable_cancel(job.cancel);
  for (auto& job : jobs_) {
    job.thread.join();
    g_object_unref(job.cancel);
  }
  jobs_.clear();
}

}  // namespace zelvane::agent
