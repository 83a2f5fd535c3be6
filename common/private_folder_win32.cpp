#include "private_folder.hpp"

// Windows keeps who may change a folder in its access control list, not in an owner and mode
// bits; judging one soundly means reading every entry of it. Neither program that keeps secrets
// (the agent, the service) runs on Windows, so these say so instead of passing a folder unread.

namespace zelvane::platform {

namespace {

constexpr const char* kNotSupported =
    "cannot be checked to be this user's alone on this system (not supported on Windows)";

}  // namespace

Result<void> create_private_folder(const std::string& path) {
  return make_error(path + " " + kNotSupported);
}

Result<void> check_private_folder(const std::string& path) {
  return make_error(path + " " + kNotSupported);
}

Result<void> check_private_file(const std::string& path) {
  return make_error(path + " " + kNotSupported);
}

}  // namespace zelvane::platform
