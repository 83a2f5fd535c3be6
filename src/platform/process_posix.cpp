#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "os_error.hpp"
#include "platform/process_native.hpp"

namespace zelvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The environment entry a worker's descendants inherit: "NAME=value".
constexpr const char* kWorkerMarkName = "ZELVANE_WORKER_MARK";
// How long a SIGKILL may take to end a process before we stop waiting.
constexpr int kKilledWithinMs = 1000;
// Rounds of looking for marked processes: each may have started more.
constexpr int kDescendantRounds = 5;
constexpr auto kProgramChangePause = std::chrono::milliseconds(5);

// Owns a file descriptor; closes it when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::vector<char*> make_argv(const std::string& program,
                             const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Spawn settings shared by both kinds of child: default signal handling and an
// empty signal mask, whatever this process changed for itself.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(short extra_flags) {
    posix_spawnattr_init(&attributes_);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  void open_null(int fd, int flags) {
    posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0);
  }
  void dup_onto(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  // The child gets no descriptor of ours beyond its three standard streams.
  void close_the_rest() { posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

ExitStatus decode_wait_status(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.core_dumped = WCOREDUMP(status);
  }
  return result;
}

Result<int> wait_for_pid(int pid, int flags) {
  for (;;) {
    int status = 0;
    pid_t reaped = ::waitpid(pid, &status, flags);
    if (reaped < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (reaped == 0) return -1;  // still running (WNOHANG)
    return status;
  }
}

// Our own children whose end a record or a run waits for. The orphan
// collector never reaps one of them. A child is entered under the same lock
// that a collection holds, so one that ends at once is never taken for an
// orphan.
struct OwnChildren {
  std::mutex mutex;
  std::set<pid_t> pids;
};

OwnChildren& own_children() {
  // Never destroyed: a thread may still spawn while the process ends.
  static auto* children = new OwnChildren;
  return *children;
}

// Nobody waits for `pid` any more: it has been collected, or its record went.
void forget_own_child(pid_t pid) {
  auto& own = own_children();
  std::lock_guard lock(own.mutex);
  own.pids.erase(pid);
}

// Starts `program` with the given streams and settings, with this process's
// environment plus `extra_entry` when one is given, and enters it among our
// own children. Error: the system's text.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments,
                    const SpawnActions& actions, const SpawnAttributes& attributes,
                    const std::string& extra_entry = {}) {
  auto argv = make_argv(program, arguments);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry)
    envp.push_back(*entry);
  if (!extra_entry.empty()) envp.push_back(const_cast<char*>(extra_entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  auto& own = own_children();
  std::lock_guard lock(own.mutex);
  int spawn_error = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                  argv.data(), envp.data());
  if (spawn_error != 0) return make_error(os_error_text(spawn_error));
  own.pids.insert(pid);
  return pid;
}

// What /proc/PID/stat says of a process.
struct ProcessState {
  char state = '?';  // 'Z': ended, waiting to be collected
  pid_t parent = 0;
  pid_t group = 0;
};

std::optional<ProcessState> read_process_state(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  // The command name in parentheses may hold anything, ")" included.
  auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  ProcessState result;
  std::istringstream fields(line.substr(name_end + 1));
  if (!(fields >> result.state >> result.parent >> result.group)) return std::nullopt;
  return result;
}

// Every process whose parent is this one.
std::vector<pid_t> child_ids() {
  std::vector<pid_t> ids;
  bool listed = false;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
      if (!children) continue;
      listed = true;
      for (pid_t pid; children >> pid;)
        ids.push_back(pid);
    }
    ::closedir(tasks);
  }
  if (listed) return ids;
  // A kernel without the per-thread lists: look at every process.
  const pid_t self = ::getpid();
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* item = ::readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(item->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      auto state = read_process_state(static_cast<pid_t>(pid));
      if (state && state->parent == self) ids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
  }
  return ids;
}

// Collects `pid` if it is a child of ours that has ended and that no record
// or run waits for. The caller holds the own-children lock.
void collect_if_orphan(const OwnChildren& own, pid_t pid) {
  if (own.pids.contains(pid)) return;
  siginfo_t info{};
  (void)::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
}

enum class ReadOutcome { kRead, kNothingYet, kEnded };

// Appends one read's worth of what `fd` holds right now to `sink`. An error
// ends the stream like its end does.
ReadOutcome read_some(int fd, std::string& sink) {
  char buffer[16384];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0)
    return errno == EINTR || errno == EAGAIN ? ReadOutcome::kNothingYet : ReadOutcome::kEnded;
  if (n == 0) return ReadOutcome::kEnded;
  sink.append(buffer, static_cast<size_t>(n));
  return ReadOutcome::kRead;
}

// A descriptor that polls readable once process `pid` has ended, and names
// that process even if its id is given to another. Error: the system's text.
Result<int> open_pidfd(pid_t pid) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return make_error(os_error_text(errno));
  return pidfd;
}

// Ends and collects a child of ours that we cannot watch after all.
void abandon_own_child(pid_t pid, bool whole_group) {
  whole_group ? ::killpg(pid, SIGKILL) : ::kill(pid, SIGKILL);
  (void)wait_for_pid(pid, 0);
  forget_own_child(pid);
}

// Milliseconds left until `deadline` for poll(2) (-1: no deadline), rounded
// up so a wait never ends before it.
int poll_timeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Whether the process behind `pidfd` has ended, waiting up to `timeout_ms`
// (-1: as long as it takes).
Result<bool> pidfd_readable(int pidfd, int timeout_ms) {
  pollfd watched{pidfd, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&watched, 1, timeout_ms);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return make_error(os_error_text(errno));
  }
}

// The mark a worker of ours was started with, read from its environment.
std::string mark_of(pid_t pid) {
  std::ifstream environ_file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string prefix = std::string(kWorkerMarkName) + "=";
  for (std::string entry; std::getline(environ_file, entry, '\0');) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return {};
}

// A unique mark for one worker start.
std::string new_worker_mark() {
  static std::atomic<unsigned> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(now.tv_sec) + std::to_string(now.tv_nsec);
}

// Whether `pid` belongs to the user this application runs as.
bool same_user(pid_t pid) {
  struct stat info;
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

enum class Carries { kYes, kNo, kNotYetKnown };

// Whether a process shows no environment only because it is between two
// programs: replacing its program leaves it none for a moment. Zombies and
// kernel threads have none for good.
bool is_changing_program(pid_t pid) {
  constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(stat.substr(name_end + 1));
  char state = 0;
  long ignored = 0;
  unsigned long flags = 0;
  fields >> state;
  for (int field = 0; field < 5; ++field)
    fields >> ignored;  // ppid .. tpgid
  fields >> flags;
  return fields && state != 'Z' && state != 'X' && (flags & kKernelThread) == 0;
}

// Whether the environment process `pid` started with holds `entry` (whole,
// "NAME=value"). Processes of other users cannot be read and never do.
Carries carries(pid_t pid, const std::string& entry) {
  std::ifstream environ_file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!environ_file) return Carries::kNo;
  const std::string nul(1, '\0');
  std::string content((std::istreambuf_iterator<char>(environ_file)),
                      std::istreambuf_iterator<char>());
  if (content.empty()) {
    return same_user(pid) && is_changing_program(pid) ? Carries::kNotYetKnown : Carries::kNo;
  }
  // Entries are NUL-separated; match a whole one.
  return (nul + content).find(nul + entry + nul) != std::string::npos ? Carries::kYes
                                                                      : Carries::kNo;
}

struct CarrierScan {
  std::vector<pid_t> found;
  bool some_not_yet_known = false;
};

// Processes other than this one that carry `entry`.
CarrierScan processes_carrying(const std::string& entry) {
  CarrierScan scan;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return scan;
  const pid_t self = ::getpid();
  while (dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(item->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    switch (carries(static_cast<pid_t>(pid), entry)) {
      case Carries::kYes:
        scan.found.push_back(static_cast<pid_t>(pid));
        break;
      case Carries::kNotYetKnown:
        scan.some_not_yet_known = true;
        break;
      case Carries::kNo:
        break;
    }
  }
  ::closedir(proc);
  return scan;
}

// Kills `pid` if it still carries `entry`. The check and the signal go
// through one pidfd where the system has them, so an id that was given to
// another process in between is never hit.
void kill_if_carrying(pid_t pid, const std::string& entry) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    if (errno == ENOSYS) ::kill(pid, SIGKILL);
    return;
  }
  if (carries(pid, entry) == Carries::kYes &&
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
    // Gone means gone: wait until the system has ended it (it cannot refuse).
    (void)pidfd_readable(pidfd, kKilledWithinMs);
  }
  ::close(pidfd);
}

// The path of the program `pid` runs as the system shows it: with " (deleted)"
// once that file was removed or replaced. Empty when it cannot be read.
std::string running_program(pid_t pid) {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer.data(),
                         buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

// Whether `pid` runs `executable`: the very file, or the one an update put
// aside when it replaced the file at that path (the worker goes on running
// the old one).
bool runs_program(pid_t pid, const std::string& executable) {
  struct stat running;
  struct stat expected;
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) == 0 &&
      ::stat(executable.c_str(), &expected) == 0 && running.st_dev == expected.st_dev &&
      running.st_ino == expected.st_ino) {
    return true;
  }
  char* resolved = ::realpath(executable.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string path(resolved);
  std::free(resolved);
  return running_program(pid) == path + " (deleted)";
}

}  // namespace

// The record's hold on a process: its pidfd.
struct ProcessHandle {
  FileDescriptor pidfd;
};

void ProcessHandleRelease::operator()(ProcessHandle* handle) const {
  delete handle;
}

namespace {

OwnedProcessHandle hold_pidfd(int pidfd) {
  return OwnedProcessHandle(new ProcessHandle{FileDescriptor(pidfd)});
}

}  // namespace

void native::end_run(std::intptr_t group) {
  ::killpg(static_cast<pid_t>(group), SIGKILL);
}

std::string native::describe_end_without_code(const ExitStatus& status) {
  const char* abbreviation = ::sigabbrev_np(status.signal);
  std::string text = "signal: " + std::to_string(status.signal);
  if (abbreviation != nullptr) text += std::string(" (SIG") + abbreviation + ")";
  if (status.core_dumped) text += " (core dumped)";
  return text;
}

Result<CapturedRun> run_and_capture(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const RunLimits& limits, RunningCalls* calls) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  FileDescriptor out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  FileDescriptor err_read(err_pipe[0]), err_write(err_pipe[1]);
  // Only our ends may be non-blocking: the flag belongs to the pipe end, and
  // a child whose writes fail with EAGAIN would lose output.
  for (int fd : {out_read.get(), err_read.get()})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  SpawnActions actions;
  actions.open_null(0, O_RDONLY);
  actions.dup_onto(out_write.get(), 1);
  actions.dup_onto(err_write.get(), 2);
  actions.close_the_rest();
  // A process group of its own: whatever the child starts is ended with it.
  SpawnAttributes attributes(POSIX_SPAWN_SETPGROUP);

  auto spawned = spawn(program, arguments, actions, attributes);
  if (!spawned) return std::move(spawned).take_error();
  const pid_t pid = *spawned;
  out_write.reset();
  err_write.reset();
  // The child's end, waited for together with its output.
  auto end_descriptor = open_pidfd(pid);
  if (!end_descriptor) {
    abandon_own_child(pid, true);
    return std::move(end_descriptor).take_error();
  }
  FileDescriptor end(*end_descriptor);

  CapturedRun run;
  bool registered = calls == nullptr || calls->add(pid);
  if (!registered) run.end = RunEnd::kCancelled;
  const auto deadline = limits.time_limit == std::chrono::milliseconds::max()
                            ? Clock::time_point::max()
                            : Clock::now() + limits.time_limit;

  pollfd fds[3] = {
      {out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}, {end.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.standard_output, &run.standard_error};
  Error failure{};
  bool failed = false;
  while (registered) {
    if (::poll(fds, 3, poll_timeout(deadline)) < 0) {
      if (errno == EINTR) continue;
      failure = make_error(os_error_text(errno));
      failed = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0 &&
          read_some(fds[i].fd, *sinks[i]) == ReadOutcome::kEnded) {
        fds[i].fd = -1;
      }
    }
    const bool ended = fds[2].revents != 0;
    if (ended) {
      // Something the child left behind may hold the pipes open for ever;
      // it goes now, and what the child wrote is already in them.
      ::killpg(pid, SIGKILL);
      for (int i = 0; i < 2; ++i) {
        while (fds[i].fd >= 0 && sinks[i]->size() <= limits.max_output_bytes &&
               read_some(fds[i].fd, *sinks[i]) == ReadOutcome::kRead) {
        }
      }
    }
    if (run.standard_output.size() > limits.max_output_bytes ||
        run.standard_error.size() > limits.max_output_bytes) {
      run.end = RunEnd::kOutputTooLarge;
      break;
    }
    if (ended) break;
    if (Clock::now() >= deadline) {
      run.end = RunEnd::kTimedOut;
      break;
    }
  }

  // Everything left of the run goes; the child is not collected yet, so its
  // group id is still its own.
  ::killpg(pid, SIGKILL);
  auto status = wait_for_pid(pid, 0);
  forget_own_child(pid);
  if (calls != nullptr && registered) calls->remove(pid);
  if (failed) return failure;
  if (!status) return std::move(status).take_error();
  if (run.end == RunEnd::kExited) {
    ExitStatus exit = decode_wait_status(*status);
    // Killed by the cancellation while it ran.
    if (!exit.code && exit.signal == SIGKILL && calls != nullptr && calls->cancelled()) {
      run.end = RunEnd::kCancelled;
    }
    run.exit_code = exit.code ? static_cast<int>(*exit.code) : 128 + exit.signal;
    run.signal = exit.code ? 0 : exit.signal;
  }
  return run;
}

ChildProcess::~ChildProcess() {
  if (!empty() && !adopted_ && !exit_status_) {
    // Collect a child that has already ended so it leaves no zombie behind;
    // one still running is left alone, and once it ends nobody here waits
    // for it.
    (void)poll_exit();
    if (!exit_status_) forget_own_child(pid_);
  }
}

Result<std::optional<ExitStatus>> ChildProcess::poll_exit() {
  if (exit_status_) return exit_status_;
  // waitpid(-1) would reap any child of ours, not this one.
  if (empty()) return make_error(os_error_text(ECHILD));
  if (adopted_) {
    // Not our child: only its pidfd tells that it ended, not how.
    auto ended = pidfd_readable(handle_->pidfd.get(), 0);
    if (!ended) return std::move(ended).take_error();
    if (!*ended) return std::optional<ExitStatus>{};
    exit_status_ = ExitStatus{std::nullopt, 0, false, false};
    return exit_status_;
  }
  auto status = wait_for_pid(pid_, WNOHANG);
  if (!status) return std::move(status).take_error();
  if (*status == -1) return std::optional<ExitStatus>{};
  exit_status_ = decode_wait_status(*status);
  forget_own_child(pid_);
  return exit_status_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (exit_status_) return *exit_status_;
  if (empty()) return make_error(os_error_text(ECHILD));
  if (adopted_) {
    auto ended = pidfd_readable(handle_->pidfd.get(), -1);
    if (!ended) return std::move(ended).take_error();
    exit_status_ = ExitStatus{std::nullopt, 0, false, false};
    return *exit_status_;
  }
  auto status = wait_for_pid(pid_, 0);
  if (!status) return std::move(status).take_error();
  exit_status_ = decode_wait_status(*status);
  forget_own_child(pid_);
  return *exit_status_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (exit_status_) return exit_status_;
  if (empty()) return make_error(os_error_text(ECHILD));
  const int timeout = limit.count() <= 0 ? 0
                      : limit >= std::chrono::milliseconds(INT_MAX)
                          ? -1
                          : static_cast<int>(limit.count());
  auto ended = pidfd_readable(handle_->pidfd.get(), timeout);
  if (!ended) return std::move(ended).take_error();
  if (!*ended) return std::optional<ExitStatus>{};
  // Ended: a child of ours now waits to be collected, and is at once.
  return poll_exit();
}

Result<EndWatch> ChildProcess::watch_end() const {
  if (empty()) return make_error(os_error_text(ECHILD));
  int copy = ::fcntl(handle_->pidfd.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return make_error(os_error_text(errno));
  return EndWatch(copy);
}

Result<bool> ChildProcess::is_paused() const {
  if (empty()) return make_error(os_error_text(ECHILD));
  if (exit_status_) return false;
  const auto state = read_process_state(pid_);
  if (!state) return false;  // ended meanwhile
  // Looked at after the state: an id given to another process since then is
  // not this one's.
  if (pidfd_readable(handle_->pidfd.get(), 0).value_or(true)) return false;
  // 'T': stopped by a signal; 't': stopped by a tracer.
  return state->state == 'T' || state->state == 't';
}

void ChildProcess::signal_tree(TreeSignal signal) {
  if (empty() || exit_status_) return;
  // A process that is not our child may have ended and had its id given to
  // another group; look first.
  if (adopted_ && pidfd_readable(handle_->pidfd.get(), 0).value_or(true)) return;
  // The worker leads its own session, so its process group id is its pid.
  ::killpg(pid_, signal == TreeSignal::kGentle ? SIGTERM : SIGKILL);
  // A stopped process keeps a SIGTERM pending until it continues.
  if (signal == TreeSignal::kGentle) ::killpg(pid_, SIGCONT);
}

Result<void> ChildProcess::kill() {
  if (empty() || exit_status_) return {};
  int failed = adopted_ ? static_cast<int>(::syscall(SYS_pidfd_send_signal, handle_->pidfd.get(),
                                                     SIGKILL, nullptr, 0))
                        : ::kill(pid_, SIGKILL);
  if (failed != 0 && errno != ESRCH) return make_error(os_error_text(errno));
  return {};
}

bool ChildProcess::can_end_descendants() const {
  return !empty() && !mark_.empty();
}

void ChildProcess::kill_descendants() {
  if (mark_.empty()) return;
  const std::string entry = std::string(kWorkerMarkName) + "=" + mark_;
  // A process may start another while the first is being ended; look again
  // until a round finds nothing.
  for (int round = 0; round < kDescendantRounds; ++round) {
    auto [found, some_not_yet_known] = processes_carrying(entry);
    if (found.empty() && !some_not_yet_known) break;
    // One that was between programs shows its environment a moment later.
    if (some_not_yet_known) std::this_thread::sleep_for(kProgramChangePause);
    auto is_child_itself = [&](pid_t pid) { return pid == pid_ && !exit_status_; };
    for (pid_t pid : found) {
      if (!is_child_itself(pid)) kill_if_carrying(pid, entry);
    }
    // Those handed to us as orphans are ours to collect; others are not our
    // children and the wait says so at once.
    auto& own = own_children();
    std::lock_guard lock(own.mutex);
    for (pid_t pid : found) {
      if (!is_child_itself(pid)) collect_if_orphan(own, pid);
    }
  }
}

Result<ChildProcess> spawn_worker(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  SpawnActions actions;
  actions.open_null(0, O_RDONLY);
  actions.open_null(1, O_WRONLY);
  actions.open_null(2, O_WRONLY);
  actions.close_the_rest();
  SpawnAttributes attributes(POSIX_SPAWN_SETSID);

  std::string mark = new_worker_mark();
  auto pid =
      spawn(program, arguments, actions, attributes, std::string(kWorkerMarkName) + "=" + mark);
  if (!pid) return std::move(pid).take_error();
  // Its end is waited for through this, by the stop and the exit monitor.
  auto pidfd = open_pidfd(*pid);
  if (!pidfd) {
    abandon_own_child(*pid, false);
    return std::move(pidfd).take_error();
  }
  return ChildProcess(*pid, hold_pidfd(*pidfd), std::move(mark), false);
}

Result<ChildProcess> adopt_worker(int pid, const std::string& executable) {
  if (pid <= 0) return make_error(kNotOurWorker);
  // From here on the pidfd names this process, even if the id is reused.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return make_error(errno == ESRCH ? kNotOurWorker : os_error_text(errno));
  ChildProcess adopted(pid, hold_pidfd(pidfd), {}, true);

  bool ours = same_user(pid) && runs_program(pid, executable);
  bool leads_its_own = ::getsid(pid) == pid && ::getpgid(pid) == pid;
  // Checked last: the answers above are about this process only if it still runs.
  bool still_running = !pidfd_readable(pidfd, 0).value_or(true);
  if (!ours || !leads_its_own || !still_running) return make_error(kNotOurWorker);

  adopted.mark_ = mark_of(pid);
  return adopted;
}

void keep_orphaned_descendants() {
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void collect_adopted_orphans() {
  auto& own = own_children();
  std::lock_guard lock(own.mutex);
  siginfo_t peek{};
  // One call tells whether any child at all has ended; usually none has.
  if (::waitid(P_ALL, 0, &peek, WEXITED | WNOHANG | WNOWAIT) != 0 || peek.si_pid == 0) return;
  // The window's libraries start their helpers in our process group and
  // collect them themselves; everything we start leads a group of its own and
  // is among our own children. So an ended child in another group that no
  // record or run waits for came to us as an orphan.
  const pid_t our_group = ::getpgrp();
  for (pid_t pid : child_ids()) {
    auto state = read_process_state(pid);
    if (state && state->state == 'Z' && state->group != our_group) collect_if_orphan(own, pid);
  }
}

}  // namespace zelvane::platform
