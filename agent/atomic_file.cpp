/*
 * Replaces small files through a temporary neighbour and reads whole files into memory. The new
 * content is written, flushed and closed before the rename, and the folder is flushed after it;
 * renaming earlier could leave a half-written target after a crash. Errors carry errno's text, so
 * errno is saved around the cleanup calls.
 */
#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "texts.hpp"

namespace zelvane::agent {

namespace {

Error failure(const std::filesystem::path& file) {
  return make_error(texts::cannot_save(file.string(), std::strerror(errno)));
}

// write may take only part: if it accepts 4 of 10 bytes, the loop goes on with the other 6. A
// return of 0 counts as failure, so the loop cannot spin.
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<void> write_private_file_atomically(const std::filesystem::path& target,
                                           std::string_view content) {
  // The temporary file sits beside the target because rename works only within one file system.
  // For state.json the pattern is .state.json.XXXXXX, whose X's mkostemp overwrites in place.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
  // mkstemp creates the file 0600 from the start, so the token is never readable by others.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failure(target);
  bool written = fchmod(fd, 0600) == 0 && write_all(fd, content) && fsync(fd) == 0;
  int saved_errno = errno;
  // close can still report a failed write. Its errno is taken only if nothing failed before, so
  // the first cause is the one reported.
  if (close(fd) != 0 && written) {
    written = false;
    saved_errno = errno;
  }
  if (!written || rename(temp.c_str(), target.c_str()) != 0) {
    if (written) saved_errno = errno;
    unlink(temp.c_str());
    errno = saved_errno;
    return failure(target);
  }
  // The rename itself must survive a power cut, or the old pairing may come back.
  if (int dir_fd = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return {};
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return make_error(file.string() + ": " + std::strerror(errno));
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved_errno = errno;
      close(fd);
      return make_error(file.string() + ": " + std::strerror(saved_errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return std::optional<std::string>{std::move(content)};
}

}  // namespace zelvane::agent
