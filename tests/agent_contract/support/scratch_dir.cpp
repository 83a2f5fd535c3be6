/*
 * Creates a uniquely named folder for one object's lifetime, resolves relative names inside it,
 * and deletes the whole tree on destruction.
 */
#include "support/scratch_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace agent_contract {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp.
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                        "/zelvane-agent-contract.XXXXXX";
  // mkdtemp overwrites the six X's in place, hence the mutable buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical, so paths compare equal to what the agent reports after resolving links.
  path_ = std::filesystem::canonical(pattern);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDir::write(const std::string& relative,
                                        const std::string& content) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::filesystem::path ScratchDir::make_dir(const std::string& relative) const {
  const auto dir = path_ / relative;
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace agent_contract
