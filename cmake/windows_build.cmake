# The root project cross-compiled for Windows with mingw-w64
# (cmake/mingw-w64-x86_64.cmake) and tested under Wine (scripts/test-windows.sh):
# the core, zelvane.exe and their tests. The agent and the pairing service,
# both on libsoup, are not built for Windows yet.

set(ZELVANE_WEBVIEW2_SDK_DIR "" CACHE PATH "The restored Microsoft.Web.WebView2 package")
set(ZELVANE_BROTLI_SOURCE_DIR "" CACHE PATH "Debian's brotli sources, unpacked")
# The window needs the SDK and the Brotli decoder's sources that
# scripts/restore-windows-deps.sh fetches; without them the rest is built.
if(NOT (ZELVANE_WEBVIEW2_SDK_DIR AND ZELVANE_BROTLI_SOURCE_DIR))
  message(STATUS "No WebView2 SDK given: zelvane.exe and its window tests are not built")
  set(ZELVANE_BUILD_SHELL OFF)
endif()

# nlohmann_json is header-only. Its headers are copied out of /usr/include so
# that the cross compiler never sees the host's C library headers.
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
file(COPY /usr/include/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
add_library(nlohmann_json INTERFACE)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/host-headers)
