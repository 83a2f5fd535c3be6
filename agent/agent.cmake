# The reference agent: `agent` beside the application, plus agent_core for the tests.
#
# Included from service/CMakeLists.txt, not added as a subdirectory: a subdirectory named agent
# makes CMake create build/agent/ as a folder, which is exactly where the agent executable must
# land for the application to find it.

if(NOT TARGET PkgConfig::ZELVANE_SOUP)
  pkg_check_modules(ZELVANE_SOUP REQUIRED IMPORTED_TARGET GLOBAL libsoup-3.0 gio-unix-2.0)
endif()

add_library(agent_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/agent_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atomic_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/one_shot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pairing_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker_presence.cpp
)
target_include_directories(agent_core
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_compile_definitions(agent_core PRIVATE ZELVANE_VERSION="${PROJECT_VERSION}")
target_link_libraries(agent_core PUBLIC PkgConfig::ZELVANE_SOUP nlohmann_json::nlohmann_json)

add_executable(agent ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(agent PRIVATE agent_core)
