/*
 * Looks up one embedded file by its exact path and decompresses it into a buffer sized beforehand
 * from the recorded size.
 */
#include "shell/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "shell/embedded_page.hpp"

namespace zelvane::shell {

namespace {
constexpr std::string_view kIndexKey = "/index.html";
}

std::optional<PageAsset> load_page_asset(std::string_view path) {
  std::string_view key = path == "/" ? kIndexKey : path;
  auto files = embedded_page_files();
  auto file = std::find_if(files.begin(), files.end(),
                           [key](const EmbeddedFile& candidate) { return candidate.key == key; });
  if (file == files.end()) return std::nullopt;

  PageAsset asset{std::string(file->content_type), std::string(file->size, '\0')};
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t decoded_size = asset.bytes.size();
  auto outcome =
      BrotliDecoderDecompress(file->compressed.size(), file->compressed.data(), &decoded_size,
                              reinterpret_cast<uint8_t*>(asset.bytes.data()));
  // A stream shorter than recorded still decodes successfully, so the size check is what catches a
  // zero-filled tail.
  if (outcome != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file->size) return std::nullopt;
  return asset;
}

}  // namespace zelvane::shell
