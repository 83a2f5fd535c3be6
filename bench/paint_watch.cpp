// paint_watch X Y WIDTH HEIGHT PERIOD_US LIMIT_MS
//
// Watches a rectangle of the X screen named by DISPLAY: every PERIOD_US
// microseconds it copies the rectangle out of the root window (MIT-SHM) and,
// whenever its pixels differ from the previous copy, prints
// "<wall-clock ns> <64-bit hash of the pixels>". Prints "ready" first and
// ends after LIMIT_MS or on SIGTERM. With no compositing manager (a bare
// Xvfb), the root window holds exactly what is shown on screen, so the first
// line carrying a hash is the first moment those pixels were on screen, to
// within one period plus the copy time.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void on_stop(int) {
  stop_requested = 1;
}

long long wall_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::uint64_t fnv1a(const char* bytes, std::size_t size) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: paint_watch X Y WIDTH HEIGHT PERIOD_US LIMIT_MS\n");
    return 64;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  unsigned width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  long period_us = std::atol(argv[5]);
  long long limit_ns = std::atoll(argv[6]) * 1000000LL;
  std::signal(SIGTERM, on_stop);
  std::signal(SIGINT, on_stop);

  // A display busy with a program starting or ending may turn a connection
  // away for a moment.
  Display* display = nullptr;
  for (int attempt = 0; attempt < 100 && !display; ++attempt) {
    display = XOpenDisplay(nullptr);
    if (!display) usleep(20000);
  }
  if (!display) {
    std::fprintf(stderr, "paint_watch: cannot open display \"%s\"\n", XDisplayName(nullptr));
    return 1;
  }
  if (!XShmQueryExtension(display)) {
    std::fprintf(stderr, "paint_watch: the display has no MIT-SHM\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                  DefaultDepth(display, screen), ZPixmap, nullptr, &segment,
                                  width, height);
  segment.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(display, &segment);
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach

  std::printf("ready\n");
  std::fflush(stdout);
  std::uint64_t last = 0;
  long long end = wall_ns() + limit_ns;
  timespec pause{period_us / 1000000, (period_us % 1000000) * 1000};
  while (!stop_requested && wall_ns() < end) {
    XShmGetImage(display, root, image, x, y, AllPlanes);
    long long at = wall_ns();
    std::uint64_t hash = fnv1a(image->data, static_cast<std::size_t>(image->bytes_per_line) * height);
    if (hash != last) {
      std::printf("%lld %016llx\n", at, static_cast<unsigned long long>(hash));
      std::fflush(stdout);
      last = hash;
    }
    nanosleep(&pause, nullptr);
  }
  XShmDetach(display, &segment);
  shmdt(segment.shmaddr);
  XCloseDisplay(display);
  return 0;
}
