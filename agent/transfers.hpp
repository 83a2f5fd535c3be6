#pragma once

// Sends the bytes a "read" promised, each file on a transfer connection of its own to the service
// (see wire::kTransferPath), from a thread of its own so the link keeps answering meanwhile.
// Memory is bounded: at most kMaxTransfers at once, each holding one kChunkBytes buffer; the
// socket's back-pressure paces the reads.

#include <gio/gio.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relay_requests.hpp"
#include "result.hpp"

namespace zelvane::agent {

struct TransferTarget {
  std::string api_base;         // normalised service URL
  std::string service_address;  // the address kept at pairing; empty: resolve the URL's name
  std::string device_id;        // who the transfer is from
  std::string service_key;      // pinned at pairing: the service's 101 must carry its signature
};

inline constexpr std::size_t kMaxTransfers = 8;
inline constexpr std::size_t kChunkBytes = 256 * 1024;

// Connects to the service, announces the transfer and sends `bytes`, stopping with an error as
// soon as the file differs from what it was when opened (the receiver then sees the connection end
// early and the download fails instead of mixing two versions). Blocking; `cancel` stops it.
Result<void> send_promised_bytes(const TransferTarget& target, const PromisedBytes& bytes,
                                 GCancellable* cancel);

class TransferPool {
 public:
  TransferPool() = default;
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;
  ~TransferPool();  // stop_all()

  // Whether another transfer may start; forgets the finished ones.
  bool has_room();
  // Runs send_promised_bytes on a thread of its own; a failure is logged on standard error with
  // `label` (the file's path in the share).
  void start(TransferTarget target, PromisedBytes bytes, std::string label);
  // Cancels every transfer and waits for their threads.
  void stop_all();

 private:
  struct Job {
    std::thread thread;
    GCancellable* cancel = nullptr;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap();

  std::vector<Job> jobs_;
};

}  // namespace zelvane::agent
