#pragma once

// A private temporary folder per test, removed with everything in it.

#include <filesystem>
#include <string>

namespace agent_contract {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `relative` (parents created) and returns the full path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;
  std::filesystem::path make_dir(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace agent_contract
