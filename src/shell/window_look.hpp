#pragma once

// How the window looks before and around the page, on every platform.

namespace zelvane::shell {

inline constexpr int kWindowWidth = 820;
inline constexpr int kWindowHeight = 640;
// Solid opaque #0E756E, as RGBA.
inline constexpr unsigned kIconColour = 0x0E756EFFu;
inline constexpr int kWindowIconSize = 32;
// The page's background where the window shows it first (--bg-0 in
// ui/src/style.css), as RGB: the window wears it before the page paints.
inline constexpr unsigned kPageBackgroundRgb = 0xEEF3F8u;

}  // namespace zelvane::shell
