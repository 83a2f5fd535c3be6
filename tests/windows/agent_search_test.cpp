// Where a Windows build looks for its agent: beside itself and nowhere else.

#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "agent_client/process_agent_client.hpp"
#include "platform/paths.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using testing::TempDir;

class WindowsAgentSearch : public ::testing::Test {
 protected:
  void SetUp() override { ::SetEnvironmentVariableA(kAgentOverrideVariable, nullptr); }

  // A working agent (the fake one) copied to `relative`.
  std::string plant(const std::string& relative) {
    std::filesystem::path path = std::filesystem::u8path(dir_.file(relative));
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(std::filesystem::u8path(testing::FakeAgent::binary()), path);
    return dir_.file(relative);
  }

  Result<std::string> resolve() {
    AgentClientSettings settings;  // the build's own search, but for the two folders
    settings.search.executable_path = dir_.file("app/zelvane.exe");
    settings.search.working_directory = dir_.file("work");
    ProcessAgentClient client(settings);
    return client.resolve_agent_binary();
  }

  TempDir dir_;
};

// The working folder is wherever the user (or a shortcut, or another program)
// started us, and a compiled-in path resolves against the current drive: an
// agent there must never be run.
TEST_F(WindowsAgentSearch, AnAgentPlantedOutsideTheApplicationsFolderIsNeverRun) {
  EXPECT_EQ(default_dev_tree_root(), "");
  std::filesystem::create_directories(std::filesystem::u8path(dir_.file("app")));
  for (const char* planted :
       {"work/agent/agent.exe", "work/dist/agent/windows-x86_64/agent.exe",
        "work/dist/agent/windows-amd64/agent.exe", "agent.exe", "app/resources/agent.exe"}) {
    plant(planted);
  }
  auto result = resolve();
  ASSERT_FALSE(result.ok()) << *result;
  EXPECT_EQ(result.error(),
            "Agent binary not found. Set AGENT_BINARY_PATH or package agent alongside desktop "
            "app.");

  plant("app/agent.exe");
  auto found = resolve();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, *platform::parent_directory(dir_.file("app/zelvane.exe")) + "\\agent.exe");
}

}  // namespace
}  // namespace zelvane
