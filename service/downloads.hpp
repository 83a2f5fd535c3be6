#pragma once

// Relayed files on their way from an agent to a browser. After the agent has promised a number of
// bytes on the link, it opens a transfer connection of its own (wire::kTransferPath); the bytes
// read from it are appended to the browser's response only while less than kWindowBytes of it wait
// to be sent, so a slow browser slows the agent down (TCP carries the back-pressure) and memory
// stays bounded whatever the file's size: at most kMaxDownloads at once, each holding at most
// kWindowBytes plus one kChunkBytes read. One device's downloads take at most half the slots, and
// a download that moves slower than its pace's floor gives its slot up, so a local program that
// pairs a device of its own cannot hold every slot by trickling bytes.

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "connections.hpp"

namespace zelvane::service {

// The least a download must move once its bytes flow: at least `floor_bytes_per_second` on
// average over every `window`, counted as bytes written to the browser, whichever side is slow.
// A floor of 0 leaves only the stall limit.
struct DownloadPace {
  std::uint64_t floor_bytes_per_second = 16 * 1024;
  std::chrono::seconds window{60};
};

class Downloads {
 public:
  static constexpr std::size_t kMaxDownloads = 16;
  // A device stands for one browser session (one device per session): the slots it may hold.
  static constexpr std::size_t kMaxDownloadsPerDevice = kMaxDownloads / 2;
  static constexpr std::size_t kChunkBytes = 256 * 1024;
  static constexpr std::size_t kWindowBytes = 1024 * 1024;

  Downloads(Connections* connections, DownloadPace pace) : connections_(connections), pace_(pace) {}
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
  ~Downloads();

  // Before the read request for `transfer_id` goes to the agent of `device_id`: its transfer
  // connection may come in before its answer does. False, with nothing kept, when every slot is
  // taken or the device holds its share of them.
  bool expect(const std::string& transfer_id, const std::string& device_id);

  // The agent promised `length` (> 0) bytes under `transfer_id` for the browser's paused `msg`:
  // once its transfer connection is there, `write_head` sets the status and headers and the bytes
  // flow. Without a transfer connection in time, `msg` fails with 504.
  void begin(const std::string& transfer_id, SoupServerMessage* msg, std::uint64_t length,
             std::function<void(SoupServerMessage*)> write_head);

  // The read came to nothing (refused, failed, or sent no bytes): its transfer is not coming.
  void forget(const std::string& transfer_id);

  // GET wire::kTransferPath from the device's agent: answers 101 with `proof` (the service's
  // signature the agent checks before it sends a byte) and takes the connection over when it
  // names a download that waits for it, refuses it otherwise.
  void accept_transfer(const std::string& device_id, SoupServerMessage* msg,
                       const std::string& proof);

  // The device's link went away (or the device was revoked): its downloads end now.
  void drop_device(const std::string& device_id);

 private:
  struct Stream;
  void finish(std::string transfer_id);

  Connections* connections_;
  DownloadPace pace_;
  std::map<std::string, std::shared_ptr<Stream>> streams_;  // by transfer id
};

}  // namespace zelvane::service
