#pragma once

// How a failed COM or WebView2 call reads to the user: the system's own
// sentence for it and its code in hexadecimal, the form Microsoft's
// documentation and support pages use ("Unspecified error (0x80004005)").

#include <windows.h>

#include <string>

namespace zelvane::shell_win32 {

// `outcome`'s system message (FormatMessageW) followed by its code as eight
// hexadecimal digits; "Unknown error (0x........)" when the system has none.
std::string hresult_text(HRESULT outcome);

}  // namespace zelvane::shell_win32
