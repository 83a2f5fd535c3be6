/*
 * Starts child processes and collects their output and exit codes. run_to_end drains both output
 * streams of a short command until they close or the time is up, then reaps it. ChildProcess keeps
 * a long-running one in a session of its own, so that signals reach its whole group, and remembers
 * the exit code once the process is reaped. Both build their arguments and environment before
 * fork, and their pipes close on exec.
 */
#include "support/processes.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace agent_contract {

namespace {

constexpr auto kRunLimit = 30s;
constexpr auto kStopGrace = 5s;

// argv and envp are built before fork: the child may only exec.
struct ExecImage {
  // The pointer arrays below point into these strings, so the strings must not change once the
  // pointers are taken, and a copy of the object would still point into the original.
  std::vector<std::string> strings_argv;
  std::vector<std::string> strings_env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecImage(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : strings_argv(args) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string item(*entry);
      // Drops an inherited variable that is about to be overridden, so that its name does not
      // appear twice. "PATH=/bin" is looked up as "PATH".
      if (env.count(item.substr(0, item.find('='))) == 0) strings_env.push_back(item);
    }
    for (const auto& [name, value] : env)
      strings_env.push_back(name + "=" + value);
    for (auto& s : strings_argv)
      argv.push_back(s.data());
    // execve finds the end of each array by its null pointer.
    argv.push_back(nullptr);
    for (auto& s : strings_env)
      envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

int decode_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult run_to_end(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env_overrides) {
  ExecImage image(argv, env_overrides);
  int out_pipe[2], err_pipe[2];
  // dup2 clears close-on-exec on its copies, so the child keeps just its standard streams. A
  // leaked write end in some other child would hold back the end of the stream.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    // execve does not search PATH, so the first argument must be a path to the program.
    execve(image.argv[0], image.argv.data(), image.envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which must not run
    // or be flushed twice.
    _exit(127);
  }
  // While the parent holds a write end, its own reads would never see the end of the stream.
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  // Both pipes are watched together: a child blocked on a full error pipe would otherwise never
  // finish its output.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  while (open_streams > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 200 ms cap brings the loop back to its deadline check even when the child is silent.
    if (poll(fds, 2, 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // A stream still open here means that the time ran out or poll failed. The kill lets the wait
  // below return, and the exit code becomes -1.
  if (open_streams > 0) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  result.exit_code = decode_status(status);
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env_overrides, Output output,
                           std::optional<unsigned> descriptor_limit) {
  ExecImage image(argv, env_overrides);
  int out_pipe[2] = {-1, -1};
  if (output == Output::capture_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Makes the child the leader of a new process group whose id is its pid, which is what
    // signal_group relies on.
    setsid();
    if (descriptor_limit) {
      // Lowering the hard limit too keeps an unprivileged child from raising the soft one again.
      // Exit code 126 tells this failure from a failed exec, 127.
      rlimit limit{*descriptor_limit, *descriptor_limit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(output == Output::capture_stdout ? out_pipe[1] : null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execve(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
  }
  if (output == Output::capture_stdout) {
    close(out_pipe[1]);
    stdout_fd_ = out_pipe[0];
  }
}

ChildProcess::~ChildProcess() {
  // With an exit code stored, the pid has been reaped and may belong to another process, so it
  // must not be signalled.
  if (!exit_code_) {
    signal_group(SIGTERM);
    if (!wait_exit(kStopGrace)) {
      signal_group(SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

// Serves buffered text before reading more: if "a\nb\n" arrives in one read, the next call returns
// "b" without touching the pipe. The limit covers the whole call, not each read.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (stdout_fd_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd fd{stdout_fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[1024];
    ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    buffered_.append(buffer, static_cast<size_t>(n));
  }
}

void ChildProcess::signal_group(int signal_number) const {
  // The check matters because of the negation: a pid of -1 would become 1, another process, and 0
  // would mean the caller's own group.
  if (pid_ > 0) kill(-pid_, signal_number);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  // A process can be reaped only once, so later calls answer from the stored code.
  if (exit_code_) return exit_code_;
  int status = 0;
  bool collected_elsewhere = false;
  const bool ended = eventually(
      [&] {
        const pid_t waited = waitpid(pid_, &status, WNOHANG);
        // A test process that hosts the application's supervisor also
        // collects the orphans it is handed, and may collect this one first.
        collected_elsewhere = waited < 0 && errno == ECHILD;
        return waited == pid_ || collected_elsewhere;
      },
      limit);
  if (!ended) return std::nullopt;
  // If the process was collected elsewhere, its real status is lost and -1 stands in for it.
  exit_code_ = collected_elsewhere ? -1 : decode_status(status);
  return exit_code_;
}

unsigned unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still zero here, which asks the kernel to pick a free one; getsockname then reads
  // which it chose.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace agent_contract
