#pragma once

// What this test process holds right now, read from /proc (Linux only), so a
// long-use test can compare before and after. Also makes the test process
// the one that inherits orphans, as the application is.

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelvane::testing {

// Entries of a /proc folder, "." and ".." left out.
inline size_t proc_entries(const std::string& folder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

inline size_t open_descriptors() {
  return proc_entries("/proc/self/fd");
}

inline size_t thread_count() {
  return proc_entries("/proc/self/task");
}

inline size_t resident_kib() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// What a long-use test compares before and after.
struct Census {
  size_t descriptors;
  size_t threads;
  size_t resident_kib;
};

// The fewest seen over a few looks: a pass of the application's own may hold
// a /proc file open for a moment.
inline Census take_census() {
  Census least{SIZE_MAX, SIZE_MAX, SIZE_MAX};
  for (int look = 0; look < 5; ++look) {
    least.descriptors = std::min(least.descriptors, open_descriptors());
    least.threads = std::min(least.threads, thread_count());
    least.resident_kib = std::min(least.resident_kib, resident_kib());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return least;
}

// Children of this process: all of them, or only those that have ended and
// wait to be collected, or only those outside its process group (orphans
// handed to it; what it starts itself leads groups of its own too).
enum class ChildKind { kAny, kZombie, kOutsideOurGroup };

inline std::vector<int> children(ChildKind kind) {
  std::vector<int> found;
  const std::string self = std::to_string(::getpid());
  const std::string our_group = std::to_string(::getpgrp());
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    std::string line;
    std::getline(std::ifstream(std::string("/proc/") + entry->d_name + "/stat"), line);
    auto name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    // ") STATE PARENT GROUP ..."
    std::string state;
    std::string parent;
    std::string group;
    std::istringstream fields(line.substr(name_end + 1));
    fields >> state >> parent >> group;
    if (parent != self) continue;
    if (kind == ChildKind::kZombie && state != "Z") continue;
    if (kind == ChildKind::kOutsideOurGroup && group == our_group) continue;
    found.push_back(std::stoi(entry->d_name));
  }
  ::closedir(proc);
  return found;
}

inline std::vector<int> zombie_children() {
  return children(ChildKind::kZombie);
}

// While it lives, orphans of this process's descendants come to it, as they
// come to the application.
class OrphansComeHere {
 public:
  OrphansComeHere() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~OrphansComeHere() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  OrphansComeHere(const OrphansComeHere&) = delete;
  OrphansComeHere& operator=(const OrphansComeHere&) = delete;
};

}  // namespace zelvane::testing
