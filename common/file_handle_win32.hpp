#pragma once

// Owns a handle from CreateFileW; closes it when it goes out of scope.

#include <windows.h>

namespace zelvane::platform {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // The close's own result: a delayed write error shows up here.
  bool close() {
    bool closed = true;
    if (valid()) closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

}  // namespace zelvane::platform
