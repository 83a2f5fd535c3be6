# Warnings and sanitizers for our own code, in one place. Every target of ours
# links zelvane_build_flags; code from elsewhere (GoogleTest) keeps its own.
# Included by the root project, the benchmarks and the Windows test build.

option(ZELVANE_WERROR "Treat warnings as errors" OFF)
set(ZELVANE_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

add_library(zelvane_build_flags INTERFACE)
target_compile_options(zelvane_build_flags INTERFACE -Wall -Wextra
                       $<$<BOOL:${ZELVANE_WERROR}>:-Werror>)
if(ZELVANE_SANITIZE)
  target_compile_options(zelvane_build_flags INTERFACE
                         -fsanitize=${ZELVANE_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(zelvane_build_flags INTERFACE -fsanitize=${ZELVANE_SANITIZE})
endif()

# What tests that run our programs under ThreadSanitizer add to their environment.
set(ZELVANE_SANITIZER_ENVIRONMENT "")
if(ZELVANE_SANITIZE MATCHES "thread")
  set(ZELVANE_SANITIZER_ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/glib.tsan.supp")
endif()
