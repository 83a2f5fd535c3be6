#pragma once

// Real child processes for the tests: one-shot runs with captured output, and long-running ones in
// their own session that are always ended and reaped, so no test leaves a process behind.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agent_contract {

using namespace std::chrono_literals;

// A generous bound for things that take milliseconds on an idle machine.
inline constexpr std::chrono::seconds kPatience{10};

struct RunResult {
  int exit_code = -1;  // -1: ended by a signal
  std::string out;
  std::string err;
};

// Runs `argv` to its end with `env_overrides` added to this process's environment and standard
// input empty. A run that outlives 30 s is killed (and fails the caller's expectations).
RunResult run_to_end(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env_overrides);

enum class Output { discard, capture_stdout };

class ChildProcess {
 public:
  // Starts `argv` in a new session (like the application starts the worker); standard input and
  // error are /dev/null unless stdout is captured for reading lines.
  // `descriptor_limit`, when given, becomes the child's RLIMIT_NOFILE (soft and hard).
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env_overrides, Output output,
               std::optional<unsigned> descriptor_limit = std::nullopt);
  ~ChildProcess();  // SIGTERM to the group, SIGKILL after a while, then reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output, or nullopt at end of stream or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);

  void signal_group(int signal_number) const;

  // Waits for the process to end; its exit code (-1 when a signal ended it), or nullopt after
  // `limit`, with the process still running.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
  std::optional<int> exit_code_;
};

// Polls `condition` every 50 ms until it holds or `limit` passes; returns its last value.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct timespec pause {
      0, 50'000'000
    };
    nanosleep(&pause, nullptr);
  }
}

// A loopback port nothing listens on (bound, read, released).
unsigned unused_port();

// A signal ignored here stays ignored in the children started meanwhile, across exec.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int number) : number_(number) { previous_ = signal(number, SIG_IGN); }
  ~IgnoredSignal() { signal(number_, previous_); }
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  int number_;
  sighandler_t previous_;
};

}  // namespace agent_contract
