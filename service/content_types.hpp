#pragma once

// Which shared files the page may show itself, and as what. Only types a browser renders without
// running anything: plain text (whatever the file holds, so HTML and SVG show as source) and
// raster images. Everything else is only ever downloaded.

#include <optional>
#include <string>

namespace zelvane::service {

// The Content-Type to preview the file `name` with, or nothing.
std::optional<std::string> preview_type(const std::string& name);

}  // namespace zelvane::service
