/*
 * Keeps one status record in step with the agent and its worker process, and publishes it to the
 * app. A probe asks the agent for its status, takes over a worker left running, checks whether the
 * worker still lives and folds the result into the record. Status, worker and interrupt data each
 * have their own lock; where they nest, the worker lock is taken first, so code holding the status
 * lock must not ask for the worker. The user's wishes live in the record and are copied to the
 * preferences.
 */
#include "supervisor/agent_supervisor.hpp"

#include "logging/log.hpp"
#include "supervisor/status_fold.hpp"
#include "supervisor/supervisor_texts.hpp"
#include "text.hpp"

namespace zelvane {

using namespace supervisor_texts;

namespace {

// `text` with every occurrence of `secret` hidden, for the log.
std::string redacted(std::string text, const std::string& secret) {
  // An empty string is found at every position, so the loop below would never end.
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "********");
  return text;
}

}  // namespace

AgentSupervisor::AgentSupervisor(AgentClient& agent, PrefsStore& prefs, AppHandle& app,
                                 SupervisorSettings settings, SupervisorClock& clock)
    : agent_(agent), prefs_(prefs), app_(app), settings_(settings), clock_(clock) {
  // Without the signal watch_wake_ stays empty and wake_watch_loop does nothing; the supervisor
  // works on, only slower to notice.
  auto made = platform::WakeSignal::create();
  if (made) {
    watch_wake_.emplace(std::move(made.value()));
  } else {
    log::warning("the watch loop cannot be woken and looks every period instead: " + made.error());
  }
}

AgentSupervisor::~AgentSupervisor() {
  {
    // The flag is set under the mutex so that a thread about to wait on interrupted_ cannot check
    // it, miss the notification and then sleep on.
    std::lock_guard lock(interrupt_mutex_);
    exiting_.store(true);
  }
  interrupted_.notify_all();
  wake_watch_loop();
}

void AgentSupervisor::wake_watch_loop() {
  if (watch_wake_) watch_wake_->raise();
}

// The caller holds the worker lock, as the slot lies behind it. The new generation number makes
// what was pushed for the worker before stop counting: pushed 3 against generation 4 no longer
// matches in fold_answer.
void AgentSupervisor::enter_worker(std::unique_ptr<WorkerProcess>& slot,
                                   std::unique_ptr<WorkerProcess> worker) {
  slot = std::move(worker);
  worker_generation_.fetch_add(1);
  wake_watch_loop();
}

uint64_t AgentSupervisor::news() {
  std::lock_guard lock(interrupt_mutex_);
  return news_;
}

// The count rises under the lock, but the notification comes after it, so woken threads do not run
// straight into a held mutex.
void AgentSupervisor::tell_news() {
  {
    std::lock_guard lock(interrupt_mutex_);
    ++news_;
  }
  interrupted_.notify_all();
}

Result<ConnectionStatusV2> AgentSupervisor::update_status(
    const std::function<void(ConnectionStatusV2&)>& change, Publish publish) {
  return update_state([&](StatusState& state) { change(state.record); }, publish);
}

// Applies the change under the status lock, then emits and tells the news from a copy once it is
// released. The change itself must therefore not call anything that takes that lock. Only the
// record is compared: a change to agent_error alone counts as none. With kAlways an unchanged
// record is emitted too, yet no news is told.
Result<ConnectionStatusV2> AgentSupervisor::update_state(
    const std::function<void(StatusState&)>& change, Publish publish) {
  ConnectionStatusV2 snapshot;
  bool changed = false;
  {
    auto status = status_.lock();
    ConnectionStatusV2 before = status->record;
    change(*status);
    snapshot = status->record;
    changed = snapshot != before;
  }
  if (changed || publish == Publish::kAlways)
    app_.emit(kConnectionStatusEvent, to_compact_json(snapshot));
  if (changed) tell_news();
  return snapshot;
}

Result<ConnectionStatusV2> AgentSupervisor::fold_answer(const AgentStatusResult& answer,
                                                        bool worker_alive, Publish publish) {
  const uint64_t pushed = pushed_generation_.load();
  // Zero means nothing was pushed yet. With pushed 4, worker generation 4 and file generation 4
  // the link comes from the file; once a worker with generation 5 has entered, the agent's answer
  // is used whole.
  const bool file_speaks = pushed != 0 && pushed == worker_generation_.load();
  return update_state(
      [&](StatusState& state) {
        // The pairing and the folder as the run read them from the agent's
        // files just now; the link as its worker last wrote it.
        AgentStatusResult believed = answer;
        if (file_speaks && state.file_answer && state.file_generation == pushed) {
          believed.connected = state.file_answer->connected;
          believed.ws_connected = state.file_answer->ws_connected;
          believed.last_error = state.file_answer->last_error;
        }
        // An answer from an unconfigured agent leaves the earlier error as it was.
        if (believed.configured) state.agent_error = believed.last_error;
        fold_agent_status(state.record, believed, worker_alive, state.worker_trouble);
      },
      publish);
}

Result<ConnectionStatusV2> AgentSupervisor::snapshot_status() {
  auto status = status_.lock();
  return status->record;
}

void AgentSupervisor::apply_stored_wishes() {
  if (auto stored = prefs_.load()) {
    // The lock ends with this block, before save_prefs, which takes it again. If loading fails,
    // the record keeps the values it had.
    auto status = status_.lock();
    status->record.desired =
        stored->desired_connected ? Connection::kConnected : Connection::kDisconnected;
    status->record.keep_alive_on_exit = stored->keep_alive_on_exit;
  }
  if (auto saved = save_prefs(); !saved) log::warning("preferences not saved: " + saved.error());
}

void AgentSupervisor::reconcile_on_startup() {
  // The wishes come first because the probe may take over a worker, and adopt_kept_worker then
  // compares it with the wish.
  apply_stored_wishes();
  (void)probe_agent_status();
}

Result<void> AgentSupervisor::save_prefs() {
  SupervisorPrefs prefs;
  {
    // The wishes are copied under the lock and written after it, so a slow disk does not hold up
    // readers of the status.
    auto status = status_.lock();
    prefs.desired_connected = status->record.desired == Connection::kConnected;
    prefs.keep_alive_on_exit = status->record.keep_alive_on_exit;
  }
  return prefs_.save(prefs);
}

// The wish holds in memory even if saving it fails; that is only logged.
void AgentSupervisor::set_desired_state(Connection desired) {
  {
    auto status = status_.lock();
    status->record.desired = desired;
  }
  // Whether the link is to be watched depends on the wish.
  wake_watch_loop();
  if (auto saved = save_prefs(); !saved) log::warning("preferences not saved: " + saved.error());
}

Result<ConnectionStatusV2> AgentSupervisor::set_keep_alive_on_exit(bool keep_alive) {
  {
    auto status = status_.lock();
    status->record.keep_alive_on_exit = keep_alive;
  }
  if (auto saved = save_prefs(); !saved) log::warning("preferences not saved: " + saved.error());
  // An error returned here is the probe's; the new setting stands all the same.
  return probe_agent_status();
}

Result<ConnectionStatusV2> AgentSupervisor::probe_agent_status() {
  return probe(Publish::kAlways);
}

Result<ConnectionStatusV2> AgentSupervisor::probe(Publish publish) {
  auto answer = agent_.status();
  if (!answer) {
    log::warning("agent status not known: " + answer.error());
    return std::move(answer).take_error();
  }
  // Adoption precedes the check, so a worker just taken over already counts as alive in the fold.
  adopt_kept_worker(*answer);
  auto worker_alive = worker_is_running();
  if (!worker_alive) return std::move(worker_alive).take_error();
  return fold_answer(*answer, *worker_alive, publish);
}

bool AgentSupervisor::desired_connected() {
  auto status = status_.lock();
  return status->record.desired == Connection::kConnected;
}

void AgentSupervisor::adopt_kept_worker(const AgentStatusResult& answer) {
  // The cheap checks come before the calls to the agent. The one for a worker gives its lock back
  // at once, so it is repeated below with the lock held.
  if (!answer.worker_pid || exiting_.load()) return;
  if (worker_id()) return;
  // Only an agent that says it names its worker is believed when it does.
  auto capabilities = agent_.capabilities();
  if (!capabilities || !capabilities->reports_worker_pid) return;

  // Verified first: finding the agent's file takes the agent client's own
  // lock, which is never held with the worker lock.
  auto adopted = agent_.adopt_worker(*answer.worker_pid);
  if (!adopted) {
    log::info("worker " + std::to_string(*answer.worker_pid) +
              " not taken over: " + adopted.error());
    return;
  }
  {
    auto worker = worker_.lock();
    // Another thread took it (or started one) meanwhile; this record only
    // goes, and dropping a record never ends its process.
    if (*worker) return;
    log::info("took over worker " + std::to_string(*answer.worker_pid) +
              ", left running by an earlier start");
    enter_worker(*worker, std::move(adopted.value()));
  }
  // A stale wish (a save that failed, a run ended during a Disconnect) must
  // not hide a worker that shares the folder: the window shows what runs.
  if (!desired_connected()) {
    log::info("the saved wish was \"disconnected\", but a worker runs; it is shown as wanted");
    set_desired_state(Connection::kConnected);
  }
}

// The input is trimmed first, so a field of blanks counts as missing, and the code is raised to
// upper case: " ab12 " becomes "AB12". When pairing succeeds but the worker does not start, the
// start's error is returned and the pairing remains.
Result<ConnectionStatusV2> AgentSupervisor::pair_agent(const ConnectInput& input) {
  PairRequest request{trim_unicode_white_space(input.api_base_url),
                      to_unicode_upper(trim_unicode_white_space(input.pair_code)),
                      trim_unicode_white_space(input.root_dir)};
  if (request.api_base_url.empty() || request.pair_code.empty() || request.root_dir.empty()) {
    return make_error(kMissingFields);
  }
  auto paired = agent_.pair(request);
  if (!paired) {
    // The error may quote the code, so it is hidden in the form in which it was sent.
    log::warning("pairing failed: " + redacted(paired.error(), request.pair_code));
    return std::move(paired).take_error();
  }
  log::info("paired this computer");
  return start_worker();
}

Result<ConnectionStatusV2> AgentSupervisor::set_agent_root(const UpdateRootInput& input) {
  auto root_dir = trim_unicode_white_space(input.root_dir);
  if (root_dir.empty()) return make_error(kMissingFields);
  auto changed = agent_.set_root(root_dir);
  if (!changed) {
    log::warning("shared folder not changed: " + changed.error());
    return std::move(changed).take_error();
  }
  log::info("shared folder changed");
  return probe_agent_status();
}

// More than a question: when the worker is found to have ended, this also clears the slot and
// records the exit. Failing to look is an error, not "ended", and leaves the slot alone.
Result<bool> AgentSupervisor::worker_is_running() {
  auto worker = worker_.lock();
  if (!*worker) return false;
  auto ended = (*worker)->poll_exit();
  if (!ended) return make_error(kInspectFailed + ended.error());
  if (!ended->has_value()) return true;
  end_descendants_and_record_exit(*worker, **ended);
  return false;
}

// Called with the worker lock held. The update below emits the status under it as well, so nothing
// that runs there may take that lock again. The id and the descendants are dealt with before the
// reset, which drops the process record they need.
void AgentSupervisor::end_descendants_and_record_exit(std::unique_ptr<WorkerProcess>& slot,
                                                      const platform::ExitStatus& exit_status) {
  log::info("worker " + std::to_string(slot->id()) + " ended by itself (" +
            platform::describe_exit_status(exit_status) + ")");
  // Nothing it started may go on sharing once the window says it ended.
  slot->kill_descendants();
  slot.reset();
  const bool starting = health_wait_running_.load();
  // With the worker lock still held, so nobody sees the worker gone before
  // the status says how it went.
  (void)update_status([&](ConnectionStatusV2& status) {
    status.actual = Connection::kDisconnected;
    // The wish is read under the status lock, at the moment of recording. If the user wanted the
    // link gone, the exit is the expected end and any old error is cleared; otherwise it is an
    // error, worded by whether the start was still being waited for.
    if (status.desired != Connection::kConnected) {
      status.phase = Phase::kDisconnected;
      status.reason = Reason::kUserDisconnect;
      status.error.reset();
      return;
    }
    status.phase = Phase::kError;
    status.reason = Reason::kProcessExited;
    status.error = starting ? std::string(kExitedDuringStartup)
                            : kExitedUnexpectedly + platform::describe_exit_status(exit_status);
  });
}

// The answer can be out of date as soon as the lock is released; whoever acts on it must look
// again under the lock.
std::optional<int> AgentSupervisor::worker_id() {
  auto worker = worker_.lock();
  if (!*worker) return std::nullopt;
  return (*worker)->id();
}

}  // namespace zelvane
