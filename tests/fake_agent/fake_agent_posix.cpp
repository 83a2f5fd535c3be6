/*
 * Implements the fake agent's system calls on POSIX with signals, forks and file times, and holds
 * the entry point that passes the arguments to run. A stop request travels through one flag: the
 * SIGTERM handler only sets it, and the worker's loop polls it through terminate_requested.
 * Children are plain forks that never return into the caller's code: they wait for a signal or
 * leave through _exit.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "fake_agent_os.hpp"

namespace fake_agent {

namespace {
volatile sig_atomic_t terminate_flag = 0;
void on_terminate(int) {
  terminate_flag = 1;
}
}  // namespace

int current_pid() {
  return getpid();
}

bool process_alive(int pid) {
  // Signal 0 only probes. Zero or a negative pid would address a whole process group, hence the
  // check first.
  return pid > 0 && kill(pid, 0) == 0;
}

void handle_termination(bool ignore) {
  signal(SIGTERM, ignore ? SIG_IGN : on_terminate);
}

bool terminate_requested() {
  return terminate_flag != 0;
}

int start_grandchild(const char*, bool own_session) {
  pid_t child = fork();
  if (child == 0) {
    if (own_session) setsid();
    // The fork inherits the worker's handler or its SIG_IGN; with either, SIGTERM would not end
    // this child.
    signal(SIGTERM, SIG_DFL);
    for (;;)
      pause();
  }
  return child > 0 ? child : 0;
}

void start_short_helper(int lifetime_ms) {
  pid_t middle = fork();
  if (middle == 0) {
    if (fork() == 0) {
      timespec pause{lifetime_ms / 1000, (lifetime_ms % 1000) * 1000000L};
      nanosleep(&pause, nullptr);
    }
    _exit(0);
  }
  if (middle > 0) waitpid(middle, nullptr, 0);
}

bool refresh_modification_time(const std::string& path) {
  struct stat info {};
  if (fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(info.st_mode)) return false;
  return utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

void close_output() {
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
}

void die_by_signal(int number) {
  signal(number, SIG_DFL);
  raise(number);
  // Reached when the signal's default action does not end the process.
  std::_Exit(128 + number);
}

}  // namespace fake_agent

int main(int argc, char** argv) {
  return fake_agent::run(std::vector<std::string>(argv + 1, argv + argc));
}
