#pragma once

// What the window tests and the stand-in loader agree on.

namespace zelvane::stand_in {

// The file the stand-in appends its records to, one JSON object a line.
inline constexpr const wchar_t* kRecordVariable = L"ZELVANE_STAND_IN_RECORD";
// The stand-in's view window, a child of window "main", which takes orders.
inline constexpr const wchar_t* kViewWindowClass = L"ZelvaneStandInView";
// When set, the step it names ("environment" or "controller") fails with
// E_FAIL through its completion handler.
inline constexpr const wchar_t* kFailVariable = L"ZELVANE_STAND_IN_FAIL";
// The engine version the stand-in claims.
inline constexpr const char* kEngineVersion = "0.0.0.0-stand-in";

}  // namespace zelvane::stand_in
