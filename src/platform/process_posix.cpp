#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os_error.hpp"

namespace zelvane::platform {

namespace {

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

// Reads both pipes together until each reports its end.
Result<void> drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[16384];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return make_error(os_error_text(errno));
      if (n == 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(n));
    }
  }
  return {};
}

// Starts `program` with the given streams and settings. Error: the system's text.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments,
                    const SpawnActions& actions, const SpawnAttributes& attributes) {
  auto argv = make_argv(program, arguments);
  pid_t pid = -1;
  int spawn_error =
      ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (spawn_error != 0) return make_error(os_error_text(spawn_error));
  return pid;
}

}  // namespace

std::string describe_exit_status(const ExitStatus& status) {
  if (status.code) {
    auto as_signed = static_cast<int32_t>(static_cast<uint32_t>(*status.code));
    if (as_signed >= 0) return "exit code: " + std::to_string(as_signed);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<uint32_t>(as_signed));
    return std::string("exit code: ") + hex;
  }
  const char* abbreviation = ::sigabbrev_np(status.signal);
  std::string text = "signal: " + std::to_string(status.signal);
  if (abbreviation != nullptr) text += std::string(" (SIG") + abbreviation + ")";
  if (status.core_dumped) text += " (core dumped)";
  return text;
}

Result<CapturedRun> run_and_capture(const std::string& program,
                                    const std::vector<std::string>& arguments) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  FileDescriptor out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  FileDescriptor err_read(err_pipe[0]), err_write(err_pipe[1]);

  SpawnActions actions;
  actions.open_null(0, O_RDONLY);
  actions.dup_onto(out_write.get(), 1);
  actions.dup_onto(err_write.get(), 2);
  actions.close_the_rest();
  SpawnAttributes attributes(0);

  auto pid = spawn(program, arguments, actions, attributes);
  if (!pid) return std::move(pid).take_error();
  out_write.reset();
  err_write.reset();

  CapturedRun run;
  auto drained =
      drain_pipes(out_read.get(), err_read.get(), run.standard_output, run.standard_error);
  auto status = wait_for_pid(*pid, 0);
  if (!drained) return std::move(drained).take_error();
  if (!status) return std::move(status).take_error();
  ExitStatus exit = decode_wait_status(*status);
  run.exit_code = exit.code ? static_cast<int>(*exit.code) : 128 + exit.signal;
  return run;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), exit_status_(std::move(other.exit_status_)) {
  other.pid_ = -1;
  other.exit_status_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = other.pid_;
    exit_status_ = std::move(other.exit_status_);
    other.pid_ = -1;
    other.exit_status_.reset();
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  // Collect a child that has already ended so it leaves no zombie behind; one
  // still running is left alone.
  if (!empty() && !exit_status_) (void)poll_exit();
}

Result<std::optional<ExitStatus>> ChildProcess::poll_exit() {
  if (exit_status_) return exit_status_;
  // waitpid(-1) would reap any child of ours, not this one.
  if (empty()) return make_error(os_error_text(ECHILD));
  auto status = wait_for_pid(pid_, WNOHANG);
  if (!status) return std::move(status).take_error();
  if (*status == -1) return std::optional<ExitStatus>{};
  exit_status_ = decode_wait_status(*status);
  return exit_status_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (exit_status_) return *exit_status_;
  if (empty()) return make_error(os_error_text(ECHILD));
  auto status = wait_for_pid(pid_, 0);
  if (!status) return std::move(status).take_error();
  exit_status_ = decode_wait_status(*status);
  return *exit_status_;
}

void ChildProcess::signal_tree(TreeSignal signal) {
  if (empty() || exit_status_) return;
  // The worker leads its own session, so its process group id is its pid.
  ::killpg(pid_, signal == TreeSignal::kGentle ? SIGTERM : SIGKILL);
}

Result<void> ChildProcess::kill() {
  if (empty() || exit_status_) return {};
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return make_error(os_error_text(errno));
  return {};
}

Result<ChildProcess> spawn_worker(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  SpawnActions actions;
  actions.open_null(0, O_RDONLY);
  actions.open_null(1, O_WRONLY);
  actions.open_null(2, O_WRONLY);
  actions.close_the_rest();
  SpawnAttributes attributes(POSIX_SPAWN_SETSID);

  auto pid = spawn(program, arguments, actions, attributes);
  if (!pid) return std::move(pid).take_error();
  return ChildProcess(*pid);
}

}  // namespace zelvane::platform
