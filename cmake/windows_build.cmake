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

# The shipped executable carries no debug information (most of its size): it
# goes to <exe>.debug beside it, which the executable names (.gnu_debuglink)
# so a debugger given both finds it. Needs mingw-w64's objcopy and strip,
# which CMake finds beside the compiler.
function(zelvane_split_debug_info target)
  if(NOT (CMAKE_OBJCOPY AND CMAKE_STRIP))
    message(FATAL_ERROR "objcopy and strip for ${CMAKE_CXX_COMPILER} were not found")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Keeping ${target}'s debug information apart"
    VERBATIM)
endfunction()
