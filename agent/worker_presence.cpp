#include "worker_presence.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "config_dir.hpp"
#include "files.hpp"
#include "json_depth.hpp"
#include "texts.hpp"

namespace zelvane::agent {

namespace {

// Four short members; the limit only keeps a planted file from costing memory.
constexpr size_t kMaxRuntimeBytes = 64 * 1024;

// Classic POSIX record locks, not flock: F_GETLK tells who holds the lock, which lets a new worker
// ask its predecessor to stop and lets `status` match runtime.json to its writer.
struct flock whole_file_lock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// worker.lock is opened without following a link or waiting on a FIFO planted in its place, and
// only a regular file counts.
int open_lock_file(const std::filesystem::path& file, int flags) {
  int fd = open(file.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

Result<WorkerLock> WorkerLock::try_acquire(const std::filesystem::path& config_dir) {
  const auto file = config_dir / kWorkerLockName;
  int fd = open_lock_file(file, O_RDWR | O_CREAT);
  if (fd < 0) return make_error(texts::cannot_save(file.string(), std::strerror(errno)));
  struct flock lock = whole_file_lock(F_WRLCK);
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    close(fd);
    return make_error(texts::kWorkerBusy);
  }
  return WorkerLock(fd);
}

WorkerLock::WorkerLock(WorkerLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WorkerLock& WorkerLock::operator=(WorkerLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

WorkerLock::~WorkerLock() {
  if (fd_ >= 0) close(fd_);
}

std::optional<pid_t> live_worker_pid(const std::filesystem::path& config_dir) {
  int fd = open_lock_file(config_dir / kWorkerLockName, O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct flock probe = whole_file_lock(F_WRLCK);
  bool queried = fcntl(fd, F_GETLK, &probe) == 0;
  close(fd);
  if (!queried || probe.l_type == F_UNLCK || probe.l_pid <= 0) return std::nullopt;
  return probe.l_pid;
}

Result<void> publish_live_status(const std::filesystem::path& config_dir,
                                 const LiveStatus& status) {
  nlohmann::json json = {
      {"pid", static_cast<long>(getpid())},
      {"connected", status.connected},
      {"wsConnected", status.ws_connected},
      {"lastError", status.last_error ? nlohmann::json(*status.last_error) : nlohmann::json()},
  };
  const auto file = config_dir / kRuntimeFileName;
  auto saved = platform::replace_file_atomically(file, json.dump() + "\n",
                                                 platform::NewFileMode::kPrivateOwnFile);
  if (!saved) return make_error(texts::cannot_save(file.string(), saved.error()));
  return {};
}

LiveStatus read_live_status(const std::filesystem::path& config_dir) {
  auto holder = live_worker_pid(config_dir);
  if (!holder) return {};
  auto content = platform::read_small_file(config_dir / kRuntimeFileName, kMaxRuntimeBytes,
                                           platform::LinkPolicy::kRefuse);
  if (!content || !content->has_value() || !json_depth_within(**content)) return {};
  auto json = nlohmann::json::parse(**content, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return {};
  // A worker that has just taken over may not have written its own file yet; its predecessor's
  // file says nothing about it.
  auto pid = json.find("pid");
  if (pid == json.end() || !pid->is_number_integer() || pid->get<long>() != *holder) return {};

  LiveStatus status;
  if (auto it = json.find("connected"); it != json.end() && it->is_boolean()) {
    status.connected = it->get<bool>();
  }
  if (auto it = json.find("wsConnected"); it != json.end() && it->is_boolean()) {
    status.ws_connected = it->get<bool>();
  }
  if (auto it = json.find("lastError"); it != json.end() && it->is_string()) {
    status.last_error = it->get<std::string>();
  }
  return status;
}

}  // namespace zelvane::agent
