// The one loop that watches the worker: its end, the moment it ends; its
// link, from the status file it keeps (or by asking, on a clock, an agent
// that keeps none); its condition (paused, silent); and the orphans its
// descendants leave to us. One thread, one wake, one wait.

#include <algorithm>
#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "platform/file_watch.hpp"
#include "supervisor/agent_supervisor.hpp"
#include "supervisor/status_fold.hpp"
#include "supervisor/supervisor_texts.hpp"

namespace zelvane {

using namespace supervisor_texts;

namespace {

using Clock = std::chrono::steady_clock;

// The status file of the agent, watched. Made when first needed and kept for
// the run; made again when its folder went away and came back.
class StatusFileWatch {
 public:
  // Whether a watch is in place for the agent's status file (none: the
  // agent keeps none, or its folder cannot be watched now).
  bool ensure(AgentClient& agent) {
    if (watch_) return true;
    auto capabilities = agent.capabilities();
    if (!capabilities || !capabilities->status_file) return false;
    auto made = platform::FileWatch::create(*capabilities->status_file);
    if (!made) {
      // Its folder may not exist yet; the link is then asked for on a clock.
      if (made.error() != last_failure_) {
        last_failure_ = made.error();
        log::info("the agent's status file cannot be watched; its link is checked every period: " +
                  made.error());
      }
      return false;
    }
    last_failure_.clear();
    watch_ = std::move(made.value());
    return true;
  }

  platform::FileWatch* get() { return watch_ ? &*watch_ : nullptr; }

  // After the watch was ready: whether the file may have changed. A watch
  // that ended is dropped (and the file may have changed with it).
  bool take_changes() {
    auto changes = watch_->take_changes();
    if (changes) return *changes;
    log::info("the watch on the agent's status file ended: " + changes.error());
    watch_.reset();
    return true;
  }

 private:
  std::optional<platform::FileWatch> watch_;
  std::string last_failure_;
};

enum class TroubleKind { kNone, kPaused, kSilent };

TroubleKind kind_of(const std::optional<std::string>& trouble) {
  if (!trouble) return TroubleKind::kNone;
  return *trouble == kWorkerPaused ? TroubleKind::kPaused : TroubleKind::kSilent;
}

std::chrono::milliseconds until(Clock::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(
      std::max(deadline - Clock::now(), Clock::duration::zero()));
}

}  // namespace

void AgentSupervisor::start_watch_loop(FirstPass first) {
  if (watch_loop_.joinable()) {
    // The one running now ends first; it is woken to see it must.
    watch_loop_.request_stop();
    wake_watch_loop();
    watch_loop_.join();
  }
  watch_loop_ = std::jthread([this, first](std::stop_token stop) { watch(stop, first); });
}

bool AgentSupervisor::watch_ending(const std::stop_token& stop) {
  return exiting_.load() || stop.stop_requested();
}

bool AgentSupervisor::link_is_pushed() {
  const uint64_t pushed = pushed_generation_.load();
  return pushed != 0 && pushed == worker_generation_.load();
}

void AgentSupervisor::watch(std::stop_token stop, FirstPass first) {
  // Here rather than on the command thread, so the page's own first question
  // joins this one instead of queueing behind it.
  if (first == FirstPass::kProbe) (void)probe_agent_status();

  // The end of the worker being watched, and that worker's generation.
  std::optional<platform::EndWatch> end;
  uint64_t end_for = 0;
  StatusFileWatch status_file;
  // The worker generation whose status file was read since it entered.
  uint64_t read_for = 0;
  auto next_link_check = Clock::now() + settings_.link_check_period;
  auto next_collection = Clock::now() + settings_.orphan_collection_period;

  while (!watch_ending(stop)) {
    bool has_worker = false;
    {
      auto worker = worker_.lock();
      has_worker = *worker != nullptr;
      if (const uint64_t generation = worker_generation_.load(); generation != end_for) {
        end_for = generation;
        end.reset();
        if (*worker) {
          auto watch = (*worker)->watch_end();
          if (watch) {
            end = std::move(watch.value());
          } else {
            log::warning("the end of worker " + std::to_string((*worker)->id()) +
                         " cannot be waited for; it is looked for every period: " + watch.error());
          }
        }
      }
    }

    // Only with a worker: the agent has been found by then.
    const bool watched = has_worker && status_file.ensure(agent_);
    // A new worker, or a new watch: what the file holds now is read at once,
    // since it may have been written before the watch could see it.
    if (const uint64_t generation = worker_generation_.load(); watched && generation != read_for) {
      read_for = generation;
      (void)check_link_file();
    }

    // Asked on a clock only while no status file speaks for the worker.
    const bool asks = has_worker && desired_connected() && !link_is_pushed();
    if (!asks) next_link_check = Clock::now() + settings_.link_check_period;

    std::vector<platform::WaitHandle> awaited;
    if (watch_wake_) awaited.push_back(watch_wake_->handle());
    if (end) awaited.push_back(end->handle());
    if (auto* watch = status_file.get()) awaited.push_back(watch->handle());
    const auto deadline = asks ? std::min(next_link_check, next_collection) : next_collection;
    Result<std::optional<size_t>> woken = std::optional<size_t>();
    if (awaited.empty()) {
      std::this_thread::sleep_for(until(deadline));
    } else {
      woken = platform::wait_for_any(awaited, until(deadline));
    }
    if (!woken) {
      log::warning("the watch loop cannot wait: " + woken.error());
      return;
    }
    if (watch_ending(stop)) return;
    if (watch_wake_) watch_wake_->lower();
    const auto ready = [&](const platform::WaitHandle& handle) {
      return *woken && awaited[**woken].native == handle.native;
    };

    // Ended, or (without a watch of its end) perhaps ended: the record tells.
    const bool worker_ended = end && ready(end->handle());
    check_worker_exit();
    // That worker is done with; the next one brings a watch of its own.
    if (worker_ended) end.reset();

    if (auto* watch = status_file.get(); watch && ready(watch->handle())) {
      if (status_file.take_changes()) (void)check_link_file();
      if (!status_file.get()) {
        // The watch ended with its folder: the clock until a new one reads
        // the file again.
        pushed_generation_.store(0);
        read_for = 0;
      }
    }
    if (asks && Clock::now() >= next_link_check) {
      check_link_health();
      next_link_check = Clock::now() + settings_.link_check_period;
    }
    if (Clock::now() >= next_collection) {
      check_worker_condition();
      next_collection = Clock::now() + settings_.orphan_collection_period;
    }
    // The window's libraries own SIGCHLD, so orphans handed to us are looked
    // for here: on every pass, and at least every collection period.
    platform::collect_adopted_orphans();
  }
}

void AgentSupervisor::check_worker_exit() {
  if (exiting_.load()) return;
  auto worker = worker_.lock();
  if (!*worker) return;
  auto ended = (*worker)->poll_exit();
  if (!ended) {
    // An uninspectable worker is let go; the page is not told.
    log::warning("worker " + std::to_string((*worker)->id()) +
                 " cannot be inspected and is no longer watched: " + ended.error());
    worker->reset();
    return;
  }
  if (ended->has_value()) end_descendants_and_record_exit(*worker, **ended);
}

bool AgentSupervisor::check_link_file() {
  if (exiting_.load()) return false;
  const uint64_t generation = worker_generation_.load();
  auto answer = agent_.read_status_file();
  if (!answer) {
    // Asked on a clock instead: that way an agent that cannot be understood
    // is shown as such.
    log::warning("the worker's status is asked for instead: " + answer.error());
    pushed_generation_.store(0);
    return false;
  }
  if (!*answer) return false;
  bool newly_pushed = false;
  {
    auto worker = worker_.lock();
    // None recorded, or a file that an earlier worker left: the recorded one
    // has not spoken (an older agent's worker never does, so it is asked on
    // a clock).
    if (!*worker || (*answer)->worker_pid != (*worker)->id()) return false;
    if (worker_generation_.load() != generation) return false;
    newly_pushed = pushed_generation_.exchange(generation) != generation;
    if (newly_pushed) {
      log::info("worker " + std::to_string((*worker)->id()) +
                " tells of its link through its status file");
    }
    auto ended = (*worker)->poll_exit();
    if (ended && ended->has_value()) {
      end_descendants_and_record_exit(*worker, **ended);
    } else if (ended) {
      // Under the worker lock, as every record of the worker's state is.
      (void)update_state(
          [&](StatusState& state) {
            state.file_answer = **answer;
            state.file_generation = generation;
            if (state.record.desired != Connection::kConnected) return;
            state.agent_error = (*answer)->last_error;
            fold_agent_status(state.record, **answer, true, state.worker_trouble);
          },
          Publish::kWhenChanged);
    }
  }
  if (newly_pushed) tell_news();
  return true;
}

void AgentSupervisor::check_link_health() {
  if (exiting_.load() || !desired_connected() || !worker_id()) return;
  auto probed = probe(Publish::kWhenChanged);
  if (probed) return;
  // An agent that can no longer be run or understood must not leave the
  // window saying all is well; the next answer that can be read mends it.
  (void)update_status(
      [&](ConnectionStatusV2& status) {
        status.phase = Phase::kError;
        status.actual = Connection::kDisconnected;
        status.error = probed.error();
      },
      Publish::kWhenChanged);
}

std::optional<std::string> AgentSupervisor::find_worker_trouble() {
  {
    auto worker = worker_.lock();
    if (!*worker) return std::nullopt;
    auto paused = (*worker)->is_paused();
    if (paused && *paused) return std::string(kWorkerPaused);
  }
  // Only a file that speaks for this worker can fall silent.
  if (!link_is_pushed()) return std::nullopt;
  auto age = agent_.status_file_age();
  if (!age || !*age) return std::nullopt;
  const auto limit = (*age)->beat * settings_.silent_beats;
  if ((*age)->age <= limit) return std::nullopt;
  return worker_silent_for(std::chrono::duration_cast<std::chrono::seconds>((*age)->age));
}

void AgentSupervisor::check_worker_condition() {
  if (exiting_.load()) return;
  if (!desired_connected()) return;
  const auto trouble = find_worker_trouble();
  bool changed = false;
  (void)update_state(
      [&](StatusState& state) {
        // A silence that only grew is the same news: its first sentence stays.
        if (kind_of(state.worker_trouble) == kind_of(trouble)) return;
        changed = true;
        // The sentence goes with the trouble; what the worker says next
        // replaces it.
        if (!trouble && state.record.error == state.worker_trouble) state.record.error.reset();
        state.worker_trouble = trouble;
        if (trouble) apply_worker_trouble(state.record, *trouble);
      },
      Publish::kWhenChanged);
  if (!changed) return;
  if (trouble) {
    log::warning("the worker's link is not vouched for: " + *trouble);
    return;
  }
  // It reports again: what it says now is the truth.
  log::info("the worker reports again");
  if (!link_is_pushed() || !check_link_file()) check_link_health();
}

}  // namespace zelvane
