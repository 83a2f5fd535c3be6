#pragma once

// Every text the agent integration can hand to the page, in one place.

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/paths.hpp"

namespace zelvane::agent_texts {

// Finding the agent.
inline constexpr const char* kOverrideMissing = "AGENT_BINARY_PATH is set but file does not exist";
// The value is quoted: it is what the user typed, spaces and all.
inline std::string override_missing(const std::string& value) {
  return value.empty() ? kOverrideMissing : std::string(kOverrideMissing) + ": \"" + value + "\"";
}
inline std::string override_loops(const std::string& value) {
  return "AGENT_BINARY_PATH is set but \"" + value + "\" is a loop of symbolic links";
}
inline constexpr const char* kExecutablePathFailed = "failed to resolve current executable path: ";
inline constexpr const char* kExecutableDirectoryFailed = "failed to resolve executable directory";
inline constexpr const char* kNoneCompatible =
    "No compatible agent binary found. Incompatible candidates: ";
inline constexpr const char* kNotFound =
    "Agent binary not found. Set AGENT_BINARY_PATH or package agent alongside desktop app.";

// Checking its capabilities.
inline constexpr const char* kCapabilitiesUnreadable = "failed to read agent capabilities: ";
inline constexpr const char* kCapabilityCheckFailed = "agent capability check failed";
inline constexpr const char* kCapabilitiesUnparsable = "failed to parse agent capabilities: ";
inline constexpr const char* kLifecycleMismatch =
    "bundled agent lifecycle model mismatch (expected managed-worker-v1)";

// Asking its status.
inline constexpr const char* kStatusCheckFailed = "failed to check agent status: ";
inline constexpr const char* kStatusUnparsable = "failed to parse agent status: ";
inline constexpr const char* kStatusRejected = "agent status check failed: ";
// Its worker's status file (for the log: the window then asks the agent).
inline constexpr const char* kNoStatusFile = "this agent keeps no status file";
inline constexpr const char* kStatusFileUnreadable = "failed to read the agent's status file: ";
inline constexpr const char* kStatusFileUnparsable = "failed to parse the agent's status file: ";

// Pairing and the shared folder.
inline constexpr const char* kPairLaunchFailed = "failed to launch agent pair: ";
inline constexpr const char* kPairingFailed = "Pairing failed: ";
inline constexpr const char* kPairingFallback = "Verify pairing code, folder, and API URL.";
inline constexpr const char* kSetRootLaunchFailed = "failed to update shared folder: ";
inline constexpr const char* kSetRootFailed = "Unable to update shared folder: ";

// The worker.
inline constexpr const char* kSpawnFailed = "failed to spawn agent worker: ";

// What is wrong with the agent's file, when the system would not run it.
// `subject` names the file.
inline std::string unrunnable(const std::string& subject, platform::ProgramFileProblem problem,
                              const std::string& system_text) {
  using enum platform::ProgramFileProblem;
  switch (problem) {
    case kMissing:
      return subject + " does not exist";
    case kLinkLoop:
      return subject + " is a loop of symbolic links";
    case kFolder:
      return subject + " is a folder, not a program";
    case kNotAFile:
      return subject + " is not a regular file";
    case kNotExecutable:
      return subject + " is not executable";
    case kNotAProgram:
      return subject +
             " is not a program this system can run (a script needs a first line "
             "starting with \"#!\")";
    case kNone:
      break;
  }
  return subject + ": " + system_text;
}

// A run of the agent that a signal ended.
inline std::string ended_by_signal(int signal, const std::string& name) {
  return "the agent was ended by signal " + std::to_string(signal) +
         (name.empty() ? "" : " (" + name + ")");
}

// The end of an agent text cut short for the window; the log has it whole.
inline constexpr const char* kCutMark = "\u2026";

// A call cut short.
inline std::string did_not_answer_within(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  std::string amount = ms % 1000 == 0
                           ? std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds")
                           : std::to_string(ms) + " milliseconds";
  return "The agent did not answer within " + amount + ".";
}
inline std::string answer_larger_than(size_t bytes) {
  constexpr size_t kKiB = 1024;
  constexpr size_t kMiB = 1024 * kKiB;
  std::string amount = bytes % kMiB == 0   ? std::to_string(bytes / kMiB) + " MiB"
                       : bytes % kKiB == 0 ? std::to_string(bytes / kKiB) + " KiB"
                                           : std::to_string(bytes) + " bytes";
  return "The agent's answer was larger than " + amount + ".";
}
// Nobody sees it: the window is already gone.
inline constexpr const char* kCallCancelled = "Zelvane is closing, so the agent was stopped.";

// Said when a failed agent run explains nothing and the caller has no better word.
inline constexpr const char* kUnknownAgentError = "unknown error";

}  // namespace zelvane::agent_texts
