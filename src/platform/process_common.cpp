// The part of the process layer that is the same on every system.

#include <cstdio>
#include <utility>

#include "platform/process.hpp"
#include "platform/process_native.hpp"

namespace zelvane::platform {

std::string describe_exit_status(const ExitStatus& status) {
  if (!status.known) return "exit status unknown";
  if (!status.code) return native::describe_end_without_code(status);
  // Windows codes are 32 bits; the negative ones are status values, read in hex.
  auto as_signed = static_cast<int32_t>(static_cast<uint32_t>(*status.code));
  // The sign bit picks the form: 3 reads "exit code: 3", while 3221225477 turns negative and reads
  // "exit code: 0xc0000005".
  if (as_signed >= 0) return "exit code: " + std::to_string(as_signed);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<uint32_t>(as_signed));
  return std::string("exit code: ") + hex;
}

void RunningCalls::cancel_all() {
  std::lock_guard lock(mutex_);
  // Set under the lock that add takes, so a run is either in the set and ended below, or refused
  // by add.
  cancelled_ = true;
  for (auto run : runs_)
    native::end_run(run);
}

// False means the run was not entered; the caller must then end it itself, as run_and_capture
// does.
bool RunningCalls::add(std::intptr_t run) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  runs_.insert(run);
  return true;
}

void RunningCalls::remove(std::intptr_t run) {
  std::lock_guard lock(mutex_);
  runs_.erase(run);
}

// Lets run_and_capture tell a child killed by cancel_all from one that something else killed.
bool RunningCalls::cancelled() {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

ChildProcess::ChildProcess(int pid, OwnedProcessHandle handle, std::string mark, bool adopted)
    : pid_(pid), handle_(std::move(handle)), mark_(std::move(mark)), adopted_(adopted) {}

// A plain move would only copy the number and the flag, so exchange resets them; with pid_ at -1
// the source is empty and its destructor leaves the process alone.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::move(other.handle_)),
      mark_(std::exchange(other.mark_, {})),
      adopted_(std::exchange(other.adopted_, false)),
      exit_status_(std::exchange(other.exit_status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // Without this test, moving a record onto itself would pass its contents to the temporary and
  // lose them.
  if (this != &other) {
    // What this held is let go of as its destructor would.
    ChildProcess previous(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::move(other.handle_);
    mark_ = std::exchange(other.mark_, {});
    adopted_ = std::exchange(other.adopted_, false);
    exit_status_ = std::exchange(other.exit_status_, std::nullopt);
  }
  return *this;
}

}  // namespace zelvane::platform
