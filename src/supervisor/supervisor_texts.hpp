#pragma once

// Every text the supervisor itself can show the user, in one place.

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

// Failures of the operation itself.
inline constexpr const char* kInspectFailed = "failed to inspect agent process: ";
inline constexpr const char* kWaitFailed = "failed to wait for child process: ";
inline constexpr const char* kKillFailed = "failed to kill agent worker: ";
// Nobody sees it: the window is already gone.
inline constexpr const char* kApplicationClosing =
    "Zelvane is closing, so the connection was not started.";

}  // namespace zelvane::supervisor_texts
