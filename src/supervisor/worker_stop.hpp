#pragma once

// Ending the worker on purpose: the user's Disconnect, the application's exit
// and a start that never became healthy.

#include <string_view>

#include "platform/process.hpp"
#include "result.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane {

// Signals the worker and everything it started; the outcome is not examined.
void kill_process_tree(platform::ChildProcess& worker, platform::TreeSignal form);

// Asks `worker` to close, waits out the grace period, then forces the whole
// tree down and waits for the end. Error: "failed to wait for child process: …"
// or "failed to kill agent worker: …".
Result<void> terminate_worker(platform::ChildProcess& worker, const SupervisorSettings& settings);

// Takes the recorded worker (if any) out of the supervisor, ends it and records
// phase "disconnected" with `reason`. Holds the worker lock throughout, so the
// exit monitor never mistakes this stop for a crash.
Result<void> stop_worker(AgentSupervisor& supervisor, AppHandle& app, std::string_view reason);

// The "stop_connection" body: saves desired "disconnected", shows "stopping",
// stops the worker and returns the status afterwards.
Result<ConnectionStatusV2> disconnect_worker(AgentSupervisor& supervisor, AppHandle& app);

// Whether closing the application leaves the worker running: only when the
// user wants to be connected and keep-alive is on. Takes the status lock.
bool exit_policy_keeps_worker(AgentSupervisor& supervisor);

// Called once when the application is asked to exit: silences the exit monitor,
// then keeps or stops the worker by the exit policy.
void handle_exit(AgentSupervisor& supervisor, AppHandle& app);

}  // namespace zelvane
