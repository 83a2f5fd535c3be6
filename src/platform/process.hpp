#pragma once

// Starting, watching and ending child processes. Programs are always started
// from an argument list, never through a shell; the working directory and the
// environment are inherited.

#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace zelvane::platform {

// How a process ended: with an exit code, or (POSIX only) killed by a signal.
struct ExitStatus {
  std::optional<long long> code;
  int signal = 0;
  bool core_dumped = false;
};

// "exit code: N" (negative 32-bit codes as "0x" and lowercase hex), or on POSIX
// "signal: N (NAME)" with " (core dumped)" when the system says so.
std::string describe_exit_status(const ExitStatus& status);

struct CapturedRun {
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

// Runs `program` with `arguments` (without argv[0]) to its end: standard input
// empty, standard output and error captured whole and read together, so a child
// that fills one pipe never blocks. Waits without a time limit. A child killed
// by a signal reports 128 + the signal number. Error: the system's error text
// when the program cannot be started or its output not collected.
Result<CapturedRun> run_and_capture(const std::string& program,
                                    const std::vector<std::string>& arguments);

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

  // Signals the process and everything it started (its process group; on
  // Windows "taskkill ... /T", waited for, its outcome ignored). Does nothing
  // once the process has been reaped, so a reused id is never hit.
  void signal_tree(TreeSignal signal);

  // Terminates the process itself. A process that has already ended counts as
  // terminated. Error: the system's error text.
  Result<void> kill();

 private:
  friend Result<ChildProcess> spawn_worker(const std::string&, const std::vector<std::string>&);
  explicit ChildProcess(int pid, void* handle = nullptr) : pid_(pid), handle_(handle) {}

  int pid_ = -1;
  // The process handle on systems that hand one out (Windows); null elsewhere.
  void* handle_ = nullptr;
  std::optional<ExitStatus> exit_status_;
};

// Starts a long-running worker: all three standard streams on the null device,
// no terminal (no console window), in a new session and process group so the
// whole tree can be signalled and it can outlive this application. Returns once the process
// exists. Error: the system's error text.
Result<ChildProcess> spawn_worker(const std::string& program,
                                  const std::vector<std::string>& arguments);

}  // namespace zelvane::platform
