#pragma once

// The single object that owns the agent's worker process, the connection
// status and the user's stored wishes. Everything the application knows about
// the connection lives here, and every change to it passes through here.
//
// Who calls what:
//   start-up          apply_stored_wishes, start_watch_loop (whose first pass
//                     probes the agent)
//   the page          probe_agent_status, start_worker, disconnect_worker,
//                     pair_agent, set_agent_root, set_keep_alive_on_exit
//   the watch loop    check_worker_exit when the worker's process ends;
//                     check_link_file when the worker's status file changes;
//                     check_link_health every link check period for an
//                     agent whose worker keeps none; check_worker_condition
//                     every condition check period
//   the window closes handle_exit
//
// Threads: start-up and the page's commands run one at a time on the command
// thread; handle_exit runs on the window's thread once the command thread
// takes no more commands (one may still be finishing: the exit cuts a start's
// wait short); the watch loop runs on a thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent_client/agent_client.hpp"
#include "agent_client/worker_process.hpp"
#include "platform/process.hpp"
#include "platform/wait.hpp"
#include "prefs/prefs_store.hpp"
#include "result.hpp"
#include "supervisor/app_handle.hpp"
#include "supervisor/connection_status.hpp"
#include "supervisor/guarded.hpp"
#include "supervisor/supervisor_clock.hpp"

namespace zelvane {

namespace testing {
class SupervisorInternals;
}

using namespace std::chrono_literals;

inline constexpr const char* kConnectionStatusEvent = "connection-status";

// How long the supervisor waits, and how often it looks where nothing tells
// it. Tests shorten them; the application uses the defaults.
struct SupervisorSettings {
  std::chrono::milliseconds health_wait_limit = 12s;
  // An agent whose worker keeps no status file is asked this often while a
  // start waits for the link: it tells nothing unasked.
  std::chrono::milliseconds health_poll_pause = 300ms;
  std::chrono::milliseconds stop_grace = 4s;
  // Orphans handed to the application are collected this often: nothing
  // announces their end (the window's libraries own SIGCHLD), and until then
  // a zombie holds only a slot in the process table. The worker's condition
  // (paused, silent) is looked at on the same beat: nothing announces a
  // process being stopped, or a file not being touched.
  std::chrono::milliseconds orphan_collection_period = 1s;
  // A worker whose status file has aged this many of its beats cannot
  // report, so the link it last reported is not vouched for.
  int silent_beats = 4;
  // How often the link of a worker that should be connected is checked while
  // the worker keeps no status file to watch (an agent without one, or a
  // worker that has not written its own yet).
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
  // `agent`, `prefs`, `app` and `clock` must outlive the supervisor. Every
  // status change is published through `app` as "connection-status". A
  // start's wait for health is measured by `clock`.
  AgentSupervisor(AgentClient& agent, PrefsStore& prefs, AppHandle& app,
                  SupervisorSettings settings = {},
                  SupervisorClock& clock = steady_supervisor_clock());
  // Stops the watch loop. The application never destroys its supervisor.
  ~AgentSupervisor();
  AgentSupervisor(const AgentSupervisor&) = delete;
  AgentSupervisor& operator=(const AgentSupervisor&) = delete;

  // ---- Start-up

  // Applies the stored wishes (or keeps the defaults) and rewrites the stored
  // copy in its normal form. Never starts a worker; every error is swallowed,
  // so the window always opens.
  void apply_stored_wishes();

  // apply_stored_wishes, then probes the agent, in one call: start-up for a
  // caller without a watch loop.
  void reconcile_on_startup();

  // Starts the watch loop's thread until the application exits. Its first
  // pass probes the agent (so a page that asks for the status meanwhile
  // joins that question instead of waiting for a second one) when
  // `probe_first`; then, in one wait: check_worker_exit as soon as the
  // recorded worker's process ends, check_link_file when the worker's status
  // file changes, check_link_health every link check period for a worker
  // that keeps none, and each collection period the orphans' collection and
  // check_worker_condition. A thread that cannot be created throws, which
  // ends the program.
  enum class FirstPass { kProbe, kWatchOnly };
  void start_watch_loop(FirstPass first = FirstPass::kWatchOnly);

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

  // Silences the watch loop, then leaves the worker running when the user
  // wants to be connected and keep-alive is on, and stops it otherwise.
  void handle_exit();

  // ---- The watch loop's passes

  // If the recorded worker has ended by itself, drops it and reports the end:
  // as a crash when the user wants to be connected, as a disconnect otherwise.
  void check_worker_exit();

  // While a worker runs and the user wants to be connected, probes the agent
  // and publishes the status only when it changed, so a link that goes down
  // or comes back, or a shared folder that goes away, is shown within a
  // period. An agent that cannot be asked is shown as an error in the same way.
  void check_link_health();

  // The same from the worker's status file, without starting a process: folds
  // what the recorded worker last wrote there. Whether the file was the
  // recorded worker's own (a file left by another one, or none yet, is not).
  bool check_link_file();

  // Whether the worker itself can vouch for its link: a worker that is
  // paused (stopped by a signal), or whose status file has aged past its
  // beats (it cannot write: a full disk, a hang), shows as an error that
  // says so; once it reports again the window shows what it says.
  void check_worker_condition();

  // ---- Queries

  // A copy of the current status, taken under the status lock.
  Result<ConnectionStatusV2> snapshot_status();

  // Whether the worker this application started is still alive. An ended
  // worker is handled as by the watch loop (end_descendants_and_record_exit).
  Result<bool> worker_is_running();

  // The process id of the recorded worker, if one is recorded.
  std::optional<int> worker_id();

 private:
  friend class testing::SupervisorInternals;

  // Applies `change` to the status, copies the record in the same critical
  // section, and publishes the copy once the lock is released. The one place
  // the status changes. Always the new record.
  enum class Publish { kAlways, kWhenChanged };
  Result<ConnectionStatusV2> update_status(const std::function<void(ConnectionStatusV2&)>& change,
                                           Publish publish = Publish::kAlways);
  // The same, for a change that also reads or keeps what lies beside the
  // record (StatusState); update_status is this on the record alone.
  struct StatusState;
  Result<ConnectionStatusV2> update_state(const std::function<void(StatusState&)>& change,
                                          Publish publish = Publish::kAlways);
  // Folds an answer about the worker into the status (update_status), with
  // what the supervisor found wrong with the worker itself, and keeps the
  // agent's own words for a start that runs out of time.
  Result<ConnectionStatusV2> fold_answer(const AgentStatusResult& answer, bool worker_alive,
                                         Publish publish);
  Result<ConnectionStatusV2> probe(Publish publish);
  // Records the worker the agent vouches for, when none is recorded, the
  // user wants to be connected and it proves to be ours. The agent's file is
  // checked before the worker lock is taken.
  void adopt_kept_worker(const AgentStatusResult& answer);
  // What is wrong with the recorded worker itself, as the user reads it
  // (nothing: it runs and reports).
  std::optional<std::string> find_worker_trouble();
  // Whether the user's desired state is "connected".
  bool desired_connected();

  // Records the wish in the status and saves both wishes (a failed save is
  // ignored).
  void set_desired_state(Connection desired);
  Result<void> save_prefs();

  // Puts a freshly created worker into the record and publishes "starting". A
  // worker created while the application closes is ended instead, unless the
  // exit policy would have kept it.
  Result<void> record_started_worker(std::unique_ptr<WorkerProcess> worker);
  // `reusing`: the worker ran before this start, so running out of time does
  // not stop it.
  Result<ConnectionStatusV2> wait_for_worker_health(bool reusing);
  // Waits until `deadline`; true at once when a Disconnect is waiting or the
  // application is closing, false early when there is news for a waiting
  // start (`news` was taken before it last looked).
  bool pause_unless_interrupted(SupervisorClock::time_point deadline, uint64_t news);
  bool start_interrupted();
  // A count that grows with every status change and every worker whose
  // status file speaks for it: a waiting start looks again when it moves.
  uint64_t news();
  void tell_news();
  // Whether the recorded worker's own status file is being watched, so its
  // changes arrive without asking.
  bool link_is_pushed();

  // Takes the recorded worker (if any) out of the record, ends it and records
  // phase "disconnected" with `reason`. Holds the worker lock throughout, so
  // the watch loop never mistakes this stop for a crash.
  Result<void> stop_worker(Reason reason);
  // Asks `worker` to close, waits out the grace period, then forces the whole
  // tree down and waits for the end.
  Result<void> terminate_worker(WorkerProcess& worker);
  // Only when the user wants to be connected and keep-alive is on.
  bool exit_policy_keeps_worker();
  // The one place a worker that ended by itself is handled, whoever noticed
  // it first (the watch loop, a probe, a start's health wait); called with
  // the worker lock held, on the record in `slot`. Ends whatever the worker
  // left running, empties the slot and records the end: a disconnect when the
  // user does not want to be connected, else an error ("exited during
  // startup" while a start waits for health).
  void end_descendants_and_record_exit(std::unique_ptr<WorkerProcess>& slot,
                                       const platform::ExitStatus& exit_status);

  void watch(std::stop_token stop, FirstPass first);
  // Whether the watch loop must end.
  bool watch_ending(const std::stop_token& stop);
  // The record changed, the wish changed or the application closes: the
  // watch loop looks again.
  void wake_watch_loop();
  // Records `worker` as the one this application owns, for the watch loop too.
  // The caller holds the worker lock, in `slot`.
  void enter_worker(std::unique_ptr<WorkerProcess>& slot, std::unique_ptr<WorkerProcess> worker);

  AgentClient& agent_;
  PrefsStore& prefs_;
  AppHandle& app_;
  const SupervisorSettings settings_;
  SupervisorClock& clock_;

  // What the status lock guards: the record the page sees, and what the
  // supervisor keeps beside it to derive the record from.
  struct StatusState {
    ConnectionStatusV2 record;
    // The agent's last own words on its link ("lastError"): why a start that
    // ran out of time could not link.
    std::optional<std::string> agent_error;
    // What the watch loop found wrong with the worker itself (paused,
    // silent), as the user reads it; outweighs the agent's last answer.
    std::optional<std::string> worker_trouble;
    // What the recorded worker last wrote in its status file, and for which
    // worker generation: while that file speaks for the worker, a "status"
    // run (which may have looked before the file's last change) does not
    // overrule what it says of the link.
    std::optional<AgentStatusResult> file_answer;
    uint64_t file_generation = 0;
  };

  // Lock order: worker_, then status_; never the other way round. Publishing
  // happens with no status lock held. The agent client's own locks are never
  // held with these.
  Guarded<std::unique_ptr<WorkerProcess>> worker_;
  Guarded<StatusState> status_;
  // Grows each time a worker enters the record (under the worker lock), so
  // the watch loop knows its watches are for another. 0: none yet.
  std::atomic<uint64_t> worker_generation_{0};
  // The generation whose worker's status file has spoken for it (0: none):
  // its link changes arrive from the file.
  std::atomic<uint64_t> pushed_generation_{0};
  // Set once, when the application starts to exit: no watch loop report, no
  // new worker after that.
  std::atomic<bool> exiting_{false};
  // While a start waits for its worker's health.
  std::atomic<bool> health_wait_running_{false};
  // A Disconnect waits for its turn; the start ahead of it gives up. Guarded by
  // interrupt_mutex_ (never held with another lock) so a waiting start wakes,
  // as it does for news_.
  std::mutex interrupt_mutex_;
  std::condition_variable interrupted_;
  bool disconnect_waiting_ = false;
  uint64_t news_ = 0;

  // Raised by wake_watch_loop. Absent only when the system refused one: the
  // loop then looks again every period.
  std::optional<platform::WakeSignal> watch_wake_;

  // Last: it stops and joins before the rest goes.
  std::jthread watch_loop_;
};

}  // namespace zelvane
