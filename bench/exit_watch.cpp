// exit_watch PID
//
// Prints "watching" once it holds a process descriptor for PID, then, the
// moment PID ends (exits or is killed; being reaped is not needed), the
// wall-clock time (CLOCK_REALTIME, nanoseconds since the epoch) and exits.
// A pidfd becomes readable when its process ends, so the error is the wake-up
// latency of poll(2): microseconds, not a polling period.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: exit_watch PID\n");
    return 64;
  }
  int fd = static_cast<int>(syscall(SYS_pidfd_open, std::atoi(argv[1]), 0));
  if (fd < 0) {
    std::perror("exit_watch: pidfd_open");
    return 1;
  }
  std::printf("watching\n");
  std::fflush(stdout);
  pollfd watched{fd, POLLIN, 0};
  while (poll(&watched, 1, -1) < 0) {
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  return 0;
}
