#pragma once

// Starting, watching and ending child processes. Programs are always started
// from an argument list, never through a shell; the working directory and the
// environment are inherited.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/wait.hpp"
#include "result.hpp"

namespace zelvane::platform {

// How a process ended: with an exit code, or (POSIX only) killed by a signal.
// Of a process that is not our child, POSIX tells neither.
struct ExitStatus {
  std::optional<long long> code;
  int signal = 0;
  bool core_dumped = false;
  bool known = true;
};

// "exit code: N" (negative 32-bit codes as "0x" and lowercase hex), or on POSIX
// "signal: N (NAME)" with " (core dumped)" when the system says so, or
// "exit status unknown".
std::string describe_exit_status(const ExitStatus& status);

// How long a one-shot run may take and how much it may print.
struct RunLimits {
  std::chrono::milliseconds time_limit = std::chrono::milliseconds::max();
  // Per stream.
  size_t max_output_bytes = std::numeric_limits<size_t>::max();
};

// How a one-shot run ended. Every way but kExited ended it from here, with
// everything it started.
enum class RunEnd { kExited, kTimedOut, kOutputTooLarge, kCancelled };

struct CapturedRun {
  RunEnd end = RunEnd::kExited;
  int exit_code = 0;  // only for kExited
  // Only for kExited: the signal that ended the child (POSIX), else 0.
  int signal = 0;
  std::string standard_output;
  std::string standard_error;
};

// The one-shot runs in flight, so that the application can end them all when
// it exits. Shared by the threads that run them.
class RunningCalls {
 public:
  // Ends every run in flight, with everything each started; runs begun later
  // are ended as soon as they start. Their results say kCancelled.
  void cancel_all();

 private:
  friend Result<CapturedRun> run_and_capture(const std::string&, const std::vector<std::string>&,
                                             const RunLimits&, RunningCalls*);
  // Each run registers what ends it (its process group, or its job object).
  bool add(std::intptr_t run);
  void remove(std::intptr_t run);
  bool cancelled();

  std::mutex mutex_;
  std::set<std::intptr_t> runs_;
  bool cancelled_ = false;
};

// Runs `program` with `arguments` (without argv[0]) to its end: standard input
// empty, standard output and error captured and read together, so a child
// that fills one pipe never blocks. The child and everything it starts form
// one group (a process group; a job object on Windows) that is ended when the
// time limit passes, when a stream exceeds its limit, when `calls` is
// cancelled, and once the child itself has exited, so nothing it left running
// can hold the run open. The run returns as soon as the child has ended: its
// end is waited for together with its output (a pidfd; the process handle on
// Windows), never looked for on a clock. A child killed by a signal reports
// 128 + the signal number. Error: the system's error text when the program
// cannot be started or its output not collected.
Result<CapturedRun> run_and_capture(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const RunLimits& limits = {}, RunningCalls* calls = nullptr);

// The system's own hold on one process: a pidfd on Linux (its end polls
// readable, and it names the process even once the id is reused), the process
// handle on Windows. Each system's process file defines it; a ChildProcess
// owns one and releases it when it goes.
struct ProcessHandle;
struct ProcessHandleRelease {
  void operator()(ProcessHandle* handle) const;
};
using OwnedProcessHandle = std::unique_ptr<ProcessHandle, ProcessHandleRelease>;

// Whether a tree signal asks politely or insists.
enum class TreeSignal { kGentle, kForced };

// Owns one started child. Moving leaves the source empty. Destroying the record
// releases what it holds and never ends the process.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool empty() const { return pid_ <= 0; }
  int id() const { return pid_; }

  // Zero-timeout check: nothing while the process runs, its status once it has
  // ended. Error: the system's error text; an empty record is an error too.
  Result<std::optional<ExitStatus>> poll_exit();

  // Blocks until the process has ended. Error as poll_exit.
  Result<ExitStatus> wait();

  // Blocks until the process has ended or `limit` has passed: its status, or
  // nothing while it still runs. Error as poll_exit.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

  // A watch on this process's end that outlives nothing but itself: another
  // thread may wait on it while this record is used or dropped. Error: the
  // system's error text; an empty record is an error too.
  Result<EndWatch> watch_end() const;

  // Whether the process is held still by the system, running nothing until
  // it is let go (POSIX: stopped by a signal, as SIGSTOP or a debugger's stop
  // does). Windows cannot tell a suspended process apart here and always says
  // false; a silent status file tells it there. Error: the system's error
  // text; an ended process is not paused.
  Result<bool> is_paused() const;

  // Asks the process to stop, or ends it with everything it started. Gentle:
  // SIGTERM to its process group on POSIX, which also lets a paused tree
  // continue, or it could never honour it; on Windows the worker's stop event
  // is set (a process without one is not asked). Forced: SIGKILL to the
  // process group; on Windows its job is terminated, which ends it and every
  // descendant at once, and waited for (bounded), or without a job the
  // process alone. Does nothing once the process has been reaped, so a
  // reused id is never hit.
  void signal_tree(TreeSignal signal);

  // Terminates the process itself. A process that has already ended counts as
  // terminated. Error: the system's error text.
  Result<void> kill();

  // Whether this record can find what the process started, for
  // kill_descendants: the mark it was started with (POSIX), or its job held
  // open (Windows). An empty record cannot.
  bool can_end_descendants() const;

  // Ends at once every process this child started that still runs, whether it
  // stayed in the child's process group or left it, and collects those that
  // were handed to this application. Meant for after the child itself has
  // ended or been ended; the child itself is not touched.
  void kill_descendants();

 private:
  friend Result<ChildProcess> spawn_worker(const std::string&, const std::vector<std::string>&);
  friend Result<ChildProcess> adopt_worker(int, const std::string&);
  ChildProcess(int pid, OwnedProcessHandle handle, std::string mark, bool adopted);

  int pid_ = -1;
  // Held for as long as the record lives: its end is waited for through it,
  // and an adopted process is signalled through it. Set whenever pid_ is.
  OwnedProcessHandle handle_;
  // What the child's descendants inherit and are found by on POSIX: an
  // environment entry. On Windows they are found by the job the handle holds.
  std::string mark_;
  // Taken over rather than started here: on POSIX not our child, so how it
  // ended cannot be known.
  bool adopted_ = false;
  std::optional<ExitStatus> exit_status_;
};

// Starts a long-running worker: all three standard streams on the null device,
// no terminal (no console window), in a new session and process group so the
// whole tree can be signalled and it can outlive this application; its
// descendants carry a mark of this start (see kill_descendants). On Windows it
// runs in a job of its own from its first instruction, named by its pid
// ("Local\zelvane-worker-job-<pid>"), beside its stop event (see
// agent_command_line::kWindowsStopEventPrefix); the worker holds a handle to
// each, so both can be found while it runs. A worker whose job or event
// cannot be made is ended before it runs. Returns once the process exists.
// Error: the system's error text.
Result<ChildProcess> spawn_worker(const std::string& program,
                                  const std::vector<std::string>& arguments);

// Takes over a worker that a start of ours made earlier and that outlived its
// application: `pid` must belong to this user, be running `executable` (the
// file there now, or the one an update replaced at that path) and, on POSIX,
// lead its own session and process group, as spawn_worker makes them. The
// record then watches, signals and ends it as one of its own (on POSIX its
// exit status cannot be known) and finds its descendants by the same mark (on
// Windows: opens its job and stop event by their names and holds them).
// "Running `executable`" means the same file (volume and file index on
// Windows), whatever path spells it; only where a file cannot be opened are
// the paths compared. Nothing is ever signalled by a failed check. Error: kNotOurWorker, or the
// system's error text.
Result<ChildProcess> adopt_worker(int pid, const std::string& executable);

inline constexpr const char* kNotOurWorker = "not a worker started by this application";

// Makes this application the one that inherits its descendants when their own
// parent ends (Linux: a child subreaper), so a worker's orphans stay within
// reach of kill_descendants and are collected here. Does nothing elsewhere.
void keep_orphaned_descendants();

// Collects every ended process that was handed to this application as an
// orphan, so none stays behind as a zombie. A child whose end someone here
// waits for (a record's, a run's, one the window's libraries started) is never
// touched. Cheap when there is nothing to collect. Does nothing elsewhere.
void collect_adopted_orphans();

}  // namespace zelvane::platform
