#pragma once

// Every text the supervisor itself can show the user, in one place.

#include <chrono>
#include <string>

namespace zelvane::supervisor_texts {

inline constexpr const char* kMissingFields = "Missing required fields";

// Recorded in the status record's "error".
inline constexpr const char* kNoPairing = "No valid pairing found. Pair this device first.";
inline constexpr const char* kExitedDuringStartup = "Agent worker exited during startup.";
inline constexpr const char* kStartupTimedOut =
    "Agent startup timed out waiting for connection health.";
inline constexpr const char* kExitedUnexpectedly = "Agent worker exited unexpectedly: ";
// A running worker lost its link and its agent gave no reason.
inline constexpr const char* kLinkDown = "The connection to the pairing service was lost.";
// The worker is stopped by a signal (a debugger, a frozen session): it shares
// nothing until it continues.
inline constexpr const char* kWorkerPaused =
    "The agent is paused (stopped by the system), so nothing is shared until it continues.";
// The worker has not refreshed its status file for longer than it promised.
inline std::string worker_silent_for(std::chrono::seconds silence) {
  return "The agent has not been able to report its state for " + std::to_string(silence.count()) +
         " seconds (its disk may be full, or it may be stuck), so the connection cannot be "
         "confirmed.";
}

// Failures of the operation itself.
inline constexpr const char* kInspectFailed = "failed to inspect agent process: ";
inline constexpr const char* kWaitFailed = "failed to wait for child process: ";
inline constexpr const char* kKillFailed = "failed to kill agent worker: ";
// Nobody sees it: the window is already gone.
inline constexpr const char* kApplicationClosing =
    "Zelvane is closing, so the connection was not started.";

}  // namespace zelvane::supervisor_texts
