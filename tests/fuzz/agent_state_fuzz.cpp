// The agent's state files as anything may have left them: each input is written as state.json and
// as runtime.json of a config folder, then read the way `status` and the worker read them.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent_state.hpp"
#include "config_dir.hpp"
#include "worker_presence.hpp"

namespace {

std::filesystem::path make_config_dir() {
  char pattern[] = "/tmp/zelvane-agent-state-fuzz.XXXXXX";
  static const std::filesystem::path dir(mkdtemp(pattern));
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvane::agent;
  static const std::filesystem::path dir = make_config_dir();
  // The worker lock held here, so runtime.json is read as a live worker's.
  static auto lock = WorkerLock::try_acquire(dir);

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(dir / kStateFileName, std::ios::binary | std::ios::trunc) << bytes;
  std::ofstream(dir / kRuntimeFileName, std::ios::binary | std::ios::trunc) << bytes;

  (void)load_state(dir);
  (void)read_live_status(dir);
  return 0;
}
