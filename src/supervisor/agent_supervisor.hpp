#pragma once

// The single object that owns the agent's worker process, the connection
// status and the user's stored wishes. Everything the application knows about
// the connection lives here, and every change to it passes through here.
//
// Who calls what:
//   start-up          reconcile_on_startup, start_exit_monitor
//   the page          probe_agent_status, start_worker, disconnect_worker,
//                     pair_agent, set_agent_root, set_keep_alive_on_exit
//   the exit monitor  check_worker_exit, every monitor period
//   the link monitor  check_link_health, every link check period
//   the window closes handle_exit
//
// Threads: the page's commands, start-up and the exit run one at a time on the
// command thread; the exit monitor and the link monitor run on threads of
// their own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/agent_client.hpp"
#include "platform/process.hpp"
#include "prefs/prefs_store.hpp"
#include "result.hpp"
#include "supervisor/app_handle.hpp"
#include "supervisor/connection_status.hpp"
#include "supervisor/guarded.hpp"

namespace zelvane {

namespace testing {
class SupervisorInternals;
}

using namespace std::chrono_literals;

inline constexpr const char* kConnectionStatusEvent = "connection-status";

// How long the supervisor waits, and how often it looks. Tests shorten them;
// the application uses the defaults.
struct SupervisorSettings {
  std::chrono::milliseconds health_wait_limit = 12s;
  std::chrono::milliseconds health_poll_pause = 300ms;
  std::chrono::milliseconds stop_grace = 4s;
  std::chrono::milliseconds stop_check_pause = 120ms;
  std::chrono::milliseconds monitor_period = 400ms;
  // How often the link of a worker that should be connected is checked.
  std::chrono::milliseconds link_check_period = 5s;
};

// The page's "connect" request (checked and trimmed by pair_agent).
struct ConnectInput {
  std::string api_base_url;
  std::string pair_code;
  std::string root_dir;
};

// The page's "update_root_dir" request.
struct UpdateRootInput {
  std::string root_dir;
};

class AgentSupervisor {
 public:
  // `agent`, `prefs` and `app` must outlive the supervisor. Every status
  // change is published through `app` as "connection-status".
  AgentSupervisor(AgentClient& agent, PrefsStore& prefs, AppHandle& app,
                  SupervisorSettings settings = {});
  // Stops the exit monitor. The application never destroys its supervisor.
  ~AgentSupervisor();
  AgentSupervisor(const AgentSupervisor&) = delete;
  AgentSupervisor& operator=(const AgentSupervisor&) = delete;

  // ---- Start-up

  // Applies the stored wishes (or keeps the defaults), rewrites the stored
  // copy in its normal form and probes the agent. Never starts a worker; every
  // error is swallowed, so the window always opens.
  void reconcile_on_startup();

  // Starts the exit monitor thread: check_worker_exit now and after every
  // monitor period, until the application exits. A thread that cannot be
  // created throws, which ends the program.
  void start_exit_monitor();

  // Starts the link monitor thread: check_link_health after every link check
  // period, until the application exits.
  void start_link_monitor();

  // ---- The page's commands. Failures of the connection end up in the
  // returned status (phase "unpaired" or "error"); failures of the operation
  // itself are the error text, and leave the status as it was.

  // Asks the agent for its status, folds the answer together with what the
  // supervisor knows (its worker, the wish) into the status, publishes it and
  // returns it. On error nothing changes and nothing is published. A worker
  // the agent names while none is recorded (one left running by an earlier
  // run, whatever its saved wish) is taken over first, once verified: it then
  // counts as this application's own, and the wish becomes "connected", as
  // that is what the user has.
  Result<ConnectionStatusV2> probe_agent_status();

  // Saves the wish "connected", probes, launches "agent run" unless our worker
  // already runs, then waits until the agent reports the link up, the worker
  // ends, a Disconnect arrives (interrupt_start), or the health wait limit
  // passes: a worker launched by this start is then stopped; one that was
  // already running is left to bring its link back, and the status says the
  // link is down.
  Result<ConnectionStatusV2> start_worker();

  // A Disconnect has arrived and waits for the command ahead of it: a start
  // waiting for health gives up at once and leaves its worker to that
  // Disconnect. Any thread.
  void interrupt_start();

  // Saves the wish "disconnected", shows "stopping", stops the worker and
  // returns the status afterwards.
  Result<ConnectionStatusV2> disconnect_worker();

  // Runs "agent pair" with the trimmed fields (the code upper-cased), then
  // start_worker. Error: "Missing required fields", the agent's text, or the
  // start's text.
  Result<ConnectionStatusV2> pair_agent(const ConnectInput& input);

  // Runs "agent set-root" with the trimmed folder, then probes; the worker is
  // left as it is and picks the change up itself.
  Result<ConnectionStatusV2> set_agent_root(const UpdateRootInput& input);

  // Records and saves the keep-alive wish (a failed save is ignored), then
  // probes.
  Result<ConnectionStatusV2> set_keep_alive_on_exit(bool keep_alive);

  // ---- The application's exit

  // Silences the exit monitor, then leaves the worker running when the user
  // wants to be connected and keep-alive is on, and stops it otherwise.
  void handle_exit();

  // ---- The exit monitor's pass

  // If the recorded worker has ended by itself, drops it and reports the end:
  // as a crash when the user wants to be connected, as a disconnect otherwise.
  void check_worker_exit();

  // ---- The link monitor's pass

  // While a worker runs and the user wants to be connected, probes the agent
  // and publishes the status only when it changed, so a link that goes down
  // or comes back, or a shared folder that goes away, is shown within a
  // period. An agent that cannot be asked is shown as an error in the same way.
  void check_link_health();

  // ---- Queries

  // A copy of the current status, taken under the status lock.
  Result<ConnectionStatusV2> snapshot_status();

  // Whether the worker this application started is still alive. An ended
  // worker is handled as by the exit monitor (record_worker_end).
  Result<bool> worker_is_running();

  // The process id of the recorded worker, if one is recorded.
  std::optional<int> worker_id();

 private:
  friend class testing::SupervisorInternals;

  // Applies `change` to the status, copies the record in the same critical
  // section, and publishes the copy once the lock is released. The one place
  // the status changes. Error: the poisoned-lock text (nothing changed).
  enum class Publish { kAlways, kWhenChanged };
  Result<ConnectionStatusV2> update_status(const std::function<void(ConnectionStatusV2&)>& change,
                                           Publish publish = Publish::kAlways);
  Result<ConnectionStatusV2> probe(Publish publish);
  // Records the worker the agent vouches for, when none is recorded, the
  // user wants to be connected and it proves to be ours.
  void adopt_kept_worker(const AgentStatusResult& answer);
  bool wants_connection();

  // Records the wish in the status and saves both wishes (a failed save is
  // ignored).
  void set_desired_state(Connection desired);
  Result<void> save_prefs();

  // Puts a freshly created worker into the record and publishes "starting". A
  // worker created while the application closes is ended instead, unless the
  // exit policy would have kept it.
  Result<void> record_started_worker(platform::ChildProcess worker);
  // `reusing`: the worker ran before this start, so running out of time does
  // not stop it.
  Result<ConnectionStatusV2> wait_for_worker_health(bool reusing);
  // Sleeps `pause`; true at once when a Disconnect is waiting or the
  // application is closing.
  bool pause_unless_interrupted(std::chrono::milliseconds pause);
  bool start_interrupted();

  // Takes the recorded worker (if any) out of the record, ends it and records
  // phase "disconnected" with `reason`. Holds the worker lock throughout, so
  // the exit monitor never mistakes this stop for a crash.
  Result<void> stop_worker(Reason reason);
  // Asks `worker` to close, waits out the grace period, then forces the whole
  // tree down and waits for the end.
  Result<void> terminate_worker(platform::ChildProcess& worker);
  // Only when the user wants to be connected and keep-alive is on.
  bool exit_policy_keeps_worker();
  // The one place a worker that ended by itself is handled, whoever noticed
  // it first (the exit monitor, a probe, a start's health wait); called with
  // the worker lock held, on the record in `slot`. Ends whatever the worker
  // left running, empties the slot and records the end: a disconnect when the
  // user does not want to be connected, else an error ("exited during
  // startup" while a start waits for health).
  void record_worker_end(std::optional<platform::ChildProcess>& slot,
                         const platform::ExitStatus& exit_status);

  void watch_worker_exit(std::stop_token stop);
  void watch_link(std::stop_token stop);
  // Waits out `period`, or less once the monitors must end. Whether they must.
  bool pause_monitor(std::chrono::milliseconds period);

  AgentClient& agent_;
  PrefsStore& prefs_;
  AppHandle& app_;
  const SupervisorSettings settings_;

  // Lock order: worker_, then status_; never the other way round. Publishing
  // happens with no status lock held.
  Guarded<std::optional<platform::ChildProcess>> worker_;
  Guarded<ConnectionStatusV2> status_;
  // Set once, when the application starts to exit: no monitor report, no new
  // worker after that.
  std::atomic<bool> exiting_{false};
  // While a start waits for its worker's health.
  std::atomic<bool> health_wait_running_{false};
  // A Disconnect waits for its turn; the start ahead of it gives up. Guarded by
  // interrupt_mutex_ (never held with another lock) so a waiting start wakes.
  std::mutex interrupt_mutex_;
  std::condition_variable interrupted_;
  bool disconnect_waiting_ = false;

  // Ends the monitors' pauses early when the supervisor goes. A plain
  // condition variable, not a stop-token wait: with libstdc++ 12 on Windows,
  // ending a stop-token wait can miss its wake-up, and the join then waits
  // forever.
  std::mutex monitor_pause_mutex_;
  std::condition_variable monitor_pause_;
  bool monitors_ending_ = false;  // guarded by monitor_pause_mutex_

  // Last: they stop and join before the rest goes.
  std::jthread exit_monitor_;
  std::jthread link_monitor_;
};

}  // namespace zelvane
