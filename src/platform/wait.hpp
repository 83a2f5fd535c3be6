#pragma once

// Waiting for whichever comes first of several things: a process's end, a
// change to a watched file, a wake-up from another thread. The system wakes
// the waiter; nothing looks on a clock in between.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "result.hpp"

namespace zelvane::platform {

// Something a thread can wait for, as the system names it: a descriptor that
// polls readable (POSIX), a handle that becomes signalled (Windows). Whoever
// hands one out owns it; it is valid while that owner lives.
struct WaitHandle {
  std::intptr_t native = -1;
};

// Blocks until one of `handles` is ready or `limit` has passed (no limit:
// as long as it takes). Returns the lowest index that is ready, or nothing
// once the limit has passed. Error: the system's error text.
Result<std::optional<size_t>> wait_for_any(std::span<const WaitHandle> handles,
                                           std::optional<std::chrono::milliseconds> limit);

// A flag that one thread raises to wake another out of wait_for_any. It
// stays raised until lowered, so a raise just before the wait is not lost.
// Move-only; a moved-from signal holds nothing.
class WakeSignal {
 public:
  // Error: the system's error text.
  static Result<WakeSignal> create();

  WakeSignal(WakeSignal&& other) noexcept;
  WakeSignal& operator=(WakeSignal&& other) noexcept;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  ~WakeSignal();

  // Any thread.
  void raise();
  // The waiter, once woken: quiet until the next raise.
  void lower();
  WaitHandle handle() const { return {native_}; }

 private:
  explicit WakeSignal(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = -1;
};

// A process's end, held apart from the process's record so that one thread
// can wait for it while others use (or drop) the record. Ready once the
// process has ended; never collects it, so its exit status stays with the
// record. Made by ChildProcess::watch_end. Move-only.
class EndWatch {
 public:
  EndWatch() = default;
  EndWatch(EndWatch&& other) noexcept;
  EndWatch& operator=(EndWatch&& other) noexcept;
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;
  ~EndWatch();

  WaitHandle handle() const { return {native_}; }

 private:
  friend class ChildProcess;
  explicit EndWatch(std::intptr_t native) : native_(native) {}
  std::intptr_t native_ = -1;
};

}  // namespace zelvane::platform
