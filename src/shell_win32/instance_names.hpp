#pragma once

// The names of the objects that keep Zelvane to one instance per user. One
// user may be signed in more than once (at the console and remotely, or
// twice remotely), each time in a session of its own, yet has one profile and
// one agent: the instance is the user's, so its lock lives in the global
// namespace ("Global\..."), which every session sees, and carries the user's
// SID, so another user's Zelvane is never in the way.

#include <windows.h>

#include <string>
#include <string_view>

#include "result.hpp"

namespace zelvane::shell_win32 {

// "Global\<application id>.<sid>.<what>": one object for all of the user's
// sessions.
std::wstring user_wide_object_name(std::wstring_view user_sid, std::wstring_view what);

// "Local\<application id>.<sid>.<what>": one object in this session only.
std::wstring session_object_name(std::wstring_view user_sid, std::wstring_view what);

// The SID of the user this process runs as, as text ("S-1-5-21-..."). Error:
// the system's error text.
Result<std::wstring> current_user_sid();

}  // namespace zelvane::shell_win32
