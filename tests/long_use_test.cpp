// Hundreds of connects and disconnects, with both monitors running and an
// agent that leaves processes behind on every call: afterwards the process
// holds what it held before.

#include <algorithm>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "support/process_census.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using testing::FakeAgent;

constexpr int kCycles = 300;
// Room for the allocator keeping freed pages; a leak of even a kilobyte a
// cycle would pass it.
constexpr size_t kMemorySlackKib = 2048;

// Keeps only the last status, so the test itself does not grow.
class LastStatus : public AppHandle {
 public:
  void emit(std::string_view, const std::string& json_payload) override {
    std::lock_guard lock(mutex_);
    last_ = json_payload;
    ++count_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::string last_;
  size_t count_ = 0;
};

TEST(LongUse, ConnectAndDisconnectCyclesLeaveNothingBehind) {
  testing::OrphansComeHere orphans_come_here;
  FakeAgent agent;
  agent.set_scenario(
      {{"statusLeavesChild", true}, {"run", {{"connectAfterMs", 0}, {"helpers", 5}}}});
  testing::TempDir prefs_dir;
  ProcessAgentClient client(testing::fast_agent_settings(FakeAgent::binary()));
  FilePrefsStore prefs(prefs_dir.file("prefs.json"));
  LastStatus app;
  AgentSupervisor supervisor(client, prefs, app, testing::fast_settings());
  supervisor.start_watch_loop();

  auto cycle = [&](int round) {
    auto started = supervisor.start_worker();
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_EQ(started->phase, Phase::kConnected) << "round " << round;
    auto stopped = supervisor.disconnect_worker();
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    ASSERT_EQ(stopped->phase, Phase::kDisconnected) << "round " << round;
  };
  // The first rounds make what stays for good (the agent's path, buffers).
  for (int round = 0; round < 10; ++round)
    cycle(round);
  const auto before = testing::take_census();

  for (int round = 0; round < kCycles; ++round) {
    cycle(round);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The last helpers end within a few monitor periods.
  for (int attempt = 0; attempt < 500 && !testing::zombie_children().empty(); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto after = testing::take_census();

  EXPECT_EQ(testing::zombie_children(), std::vector<int>{});
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_LT(after.resident_kib, before.resident_kib + kMemorySlackKib)
      << "resident memory grew from " << before.resident_kib << " KiB to " << after.resident_kib
      << " KiB";
  for (int pid : agent.worker_pids())
    EXPECT_FALSE(testing::process_alive(pid)) << pid;
  EXPECT_GT(agent.count("status"), static_cast<size_t>(kCycles));
}

}  // namespace
}  // namespace zelvane
