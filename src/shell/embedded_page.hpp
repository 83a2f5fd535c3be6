#pragma once

// The built page, compiled into the executable by the embed_page tool.

#include <cstddef>
#include <span>
#include <string_view>

namespace zelvane::shell {

struct EmbeddedFile {
  std::string_view key;  // request path, e.g. "/index.html"
  std::string_view content_type;
  std::span<const unsigned char> compressed;  // Brotli
  std::size_t size;                           // once decompressed
};

// Every file of the page, sorted by key.
std::span<const EmbeddedFile> embedded_page_files();

}  // namespace zelvane::shell
