# The built page (ui/dist), compressed into a C++ table by the embed_page tool
# (src/shell/tools/embed_page.cpp). Both windows, GTK's and Windows', serve
# the same table.

set(ZELVANE_UI_DIR "${CMAKE_CURRENT_LIST_DIR}/../ui")
get_filename_component(ZELVANE_UI_DIR "${ZELVANE_UI_DIR}" ABSOLUTE)
set(ZELVANE_PAGE_DIST "${ZELVANE_UI_DIR}/dist")

# The page comes from npm. A tree without it gets it built once, here; where
# that cannot happen the build stops and says what to run.
function(zelvane_require_built_page)
  if(EXISTS "${ZELVANE_PAGE_DIST}/index.html")
    return()
  endif()
  find_program(NPM_PROGRAM npm)
  if(NPM_PROGRAM)
    message(STATUS "Building the page in ui/ (npm ci, npm run build)")
    if(NOT EXISTS "${ZELVANE_UI_DIR}/node_modules")
      execute_process(COMMAND ${NPM_PROGRAM} ci WORKING_DIRECTORY ${ZELVANE_UI_DIR})
    endif()
    execute_process(COMMAND ${NPM_PROGRAM} run build WORKING_DIRECTORY ${ZELVANE_UI_DIR})
  endif()
  if(NOT EXISTS "${ZELVANE_PAGE_DIST}/index.html")
    message(FATAL_ERROR "The page is not built: ${ZELVANE_PAGE_DIST}/index.html is missing.\n"
                        "Build it with:  cd ui && npm ci && npm run build")
  endif()
endfunction()

# Writes OUTPUT (a .cpp) from the page with the embed tool EMBED_TOOL, a
# target or a file built by a command of the caller's.
function(zelvane_embed_page output embed_tool)
  zelvane_require_built_page()
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS "${ZELVANE_PAGE_DIST}/*")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${embed_tool} ${ZELVANE_PAGE_DIST} ${output}
    DEPENDS ${embed_tool} ${page_files}
    COMMENT "Compressing the page into the application")
endfunction()
