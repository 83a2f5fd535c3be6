#pragma once

// Every text the agent integration can hand to the page, in one place.

namespace zelvane::agent_texts {

// Finding the agent.
inline constexpr const char* kOverrideMissing = "AGENT_BINARY_PATH is set but file does not exist";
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

// Pairing and the shared folder.
inline constexpr const char* kPairLaunchFailed = "failed to launch agent pair: ";
inline constexpr const char* kPairingFailed = "Pairing failed: ";
inline constexpr const char* kPairingFallback = "Verify pairing code, folder, and API URL.";
inline constexpr const char* kSetRootLaunchFailed = "failed to update shared folder: ";
inline constexpr const char* kSetRootFailed = "Unable to update shared folder: ";

// The worker.
inline constexpr const char* kSpawnFailed = "failed to spawn agent worker: ";

// Said when a failed agent run explains nothing and the caller has no better word.
inline constexpr const char* kUnknownAgentError = "unknown error";

}  // namespace zelvane::agent_texts
