// stamp_exec STAMP_FILE PROGRAM [ARGS...]
//
// Writes the wall-clock time (CLOCK_REALTIME, nanoseconds since the epoch) to
// STAMP_FILE, then replaces itself with PROGRAM. The stamp is the instant the
// measured program starts, give or take the exec itself (well under 1 ms):
// the same for every program launched through it.

#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: stamp_exec STAMP_FILE PROGRAM [ARGS...]\n");
    return 64;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fclose(out);
  }
  execv(argv[2], argv + 2);
  std::perror("stamp_exec: exec");
  return 127;
}
