#pragma once

// What the application and an agent must agree on, word for word: the agent's
// subcommands and options, the members of its two JSON answers and its exit
// codes. The application, the reference agent and the test agents all take
// them from here, so a change here changes every side at once.

namespace zelvane::agent_command_line {

// Subcommands. The first four are one-shot; "run" is the long-running worker.
inline constexpr const char* kCapabilities = "capabilities";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kPair = "pair";
inline constexpr const char* kSetRoot = "set-root";
inline constexpr const char* kRun = "run";

// Options. "--json" is accepted by capabilities and status, whose answers are
// always JSON; the others take a value ("--name value" or "--name=value").
inline constexpr const char* kJsonOption = "--json";
inline constexpr const char* kApiBaseOption = "--api-base";
inline constexpr const char* kPairCodeOption = "--pair-code";
inline constexpr const char* kRootDirOption = "--root-dir";
inline constexpr const char* kHelpOption = "--help";
inline constexpr const char* kVersionOption = "--version";

// The only way of running a worker the application knows: it starts "run",
// watches it and ends it.
inline constexpr const char* kManagedWorkerModel = "managed-worker-v1";

// On Windows, the name of the manual-reset event that asks a running worker to
// stop, followed by the worker's pid in decimal. The application makes it
// before the worker runs; a worker that opens it and stops once it is set
// stops as cleanly as on SIGTERM elsewhere. One that does not is ended with
// its whole job after the grace period.
inline constexpr const char* kWindowsStopEventPrefix = "Local\\zelvane-worker-stop-";

// Members of the "capabilities --json" answer.
namespace capability {
inline constexpr const char* kLifecycleModel = "lifecycleModel";
inline constexpr const char* kVersion = "version";
// true: the status names the running worker (status::kWorkerPid).
inline constexpr const char* kReportsWorkerPid = "reportsWorkerPid";
// true: the status says when the shared folder cannot be served (status::kRootError).
inline constexpr const char* kReportsRootError = "reportsRootError";
// An absolute path where the running worker keeps the status answer,
// rewritten at each change.
inline constexpr const char* kStatusFile = "statusFile";
// Seconds, a positive integer: while the status file holds the worker's current answer, the
// worker sets its modification time to now at least this often; a file several beats old means
// the worker cannot report (a full disk, a paused or hung process).
inline constexpr const char* kStatusBeat = "statusBeat";
}  // namespace capability

// Members of the "status --json" answer, which the status file holds too.
namespace status {
inline constexpr const char* kConfigured = "configured";  // the only one required
inline constexpr const char* kConnected = "connected";
inline constexpr const char* kWsConnected = "wsConnected";
inline constexpr const char* kLastError = "lastError";
inline constexpr const char* kRootDir = "rootDir";
inline constexpr const char* kWorkerPid = "workerPid";
inline constexpr const char* kRootError = "rootError";
}  // namespace status

// Exit codes. Any other non-zero code is a failure with its sentence on
// standard error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
// From "status": not paired; standard output may hold {"configured":false}.
inline constexpr int kExitNotPaired = 2;
// An unknown option before the subcommand, the usual code for a wrong command
// line; errors after the subcommand stay kExitFailure.
inline constexpr int kExitUsage = 2;

}  // namespace zelvane::agent_command_line
