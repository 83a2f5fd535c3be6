// What the service sends the agent on its link, answered over a real shared folder that holds
// files, a folder, a name that is not UTF-8, a private folder (as the agent's own config folder
// would be), and links leading inside and outside it and into the private folder. Every message
// goes the worker's way: the nesting check, the parse, then answer_request. Whatever it opens must
// lie inside the folder, and outside the private one.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json_depth.hpp"
#include "private_folders.hpp"
#include "relay_requests.hpp"
#include "shared_folder.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

std::filesystem::path private_folder(const std::filesystem::path& share) {
  return share / ".config" / "zelvane-agent";
}

std::filesystem::path make_world() {
  char pattern[] = "/tmp/zelvane-agent-requests-fuzz.XXXXXX";
  static const std::filesystem::path base = std::filesystem::canonical(mkdtemp(pattern));
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  });
  const auto share = base / "share";
  std::filesystem::create_directories(share / "sub");
  std::ofstream(share / "hello.txt") << "hello\n";
  std::ofstream(share / "sub" / "deep.txt") << "deep\n";
  std::ofstream(base / "secret.txt") << "outside\n";
  std::filesystem::create_symlink("hello.txt", share / "link-inside");
  std::filesystem::create_symlink(base / "secret.txt", share / "abs-link-out");
  std::filesystem::create_symlink("../../secret.txt", share / "sub" / "rel-link-out");
  std::filesystem::create_symlink(base, share / "dir-link-out");
  std::ofstream(share / "caf\xE9.txt") << "latin1\n";
  std::filesystem::create_directories(private_folder(share));
  std::ofstream(private_folder(share) / "state.json") << "key\n";
  std::filesystem::create_symlink(".config/zelvane-agent/state.json", share / "key-link");
  return share;
}

// The file a descriptor names, as the kernel sees it.
std::string opened_path(int fd) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvane::agent;
  static const std::filesystem::path share = make_world();
  static SharedRoot root(share.string(), std::nullopt);
  static PrivateFolders kept_out({private_folder(share).string()});

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!zelvane::json_depth_within(text)) return 0;
  auto request = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return 0;

  RequestAnswer answer = answer_request(root, kept_out, request, /*can_send_bytes=*/true);
  require(answer.response.is_object() && answer.response["type"] == "response");
  (void)answer.response.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (answer.bytes) {
    const std::string file = opened_path(answer.bytes->file.fd());
    require(file.rfind(share.string() + "/", 0) == 0);
    require(file.rfind(private_folder(share).string() + "/", 0) != 0);
    require(answer.bytes->length > 0);
    require(answer.bytes->start + answer.bytes->length <= answer.bytes->file.snapshot().size);
  }
  return 0;
}
