#pragma once

// The page's font stack on this computer. WebKit looks each family the stack
// names up again for every size and weight the page draws, and a family that
// is not installed costs each of those lookups as much as one that is: with
// the page's three named families missing, as on most Linux desktops, that
// was some 70 ms of the page's first frames. Without the missing names the
// stack draws the same glyphs.

#include <optional>
#include <string>

namespace zelvane::shell_gtk {

// The user style sheet that gives the page's body its font stack without the
// families fontconfig does not have; nothing when it has them all.
std::optional<std::string> installed_page_fonts_style();

}  // namespace zelvane::shell_gtk
