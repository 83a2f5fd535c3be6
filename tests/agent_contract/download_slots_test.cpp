// Download slots against a local program that pairs a device of its own: it may hold half of them
// at most, and a download that does not keep a least pace, whichever end is slow, gives its slot
// up, so the person's own downloads still run.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/fake_agent.hpp"
#include "support/service_process.hpp"

namespace agent_contract {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr int kSlots = 16;
constexpr int kSlotsOfOneDevice = kSlots / 2;

// A download the fake agent has promised and keeps open with one byte: it holds a slot.
struct HeldDownload {
  RawConnection browser;
  RawConnection transfer;
};

TEST(DownloadSlots, OneDeviceHoldsHalfOfThemAtMostAndAnotherStillDownloads) {
  ServiceProcess service;
  FakeAgent hog(service.port());
  std::vector<HeldDownload> held;
  for (int i = 0; i < kSlots; ++i) {
    SCOPED_TRACE(i);
    RawConnection browser = hog.request_file("big.bin");
    if (i >= kSlotsOfOneDevice) {
      auto refused = browser.read_response();
      ASSERT_TRUE(refused.has_value()) << "the device's share is taken: refused at once";
      EXPECT_EQ(refused->status, 503u);
      EXPECT_NE(refused->body.find("busy"), std::string::npos) << refused->body;
      continue;
    }
    auto read = hog.next_read();
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(hog.promise(*read, kMiB));
    auto transfer = hog.open_transfer(*read);
    ASSERT_TRUE(transfer.has_value());
    ASSERT_TRUE(transfer->send("x"));
    auto head = browser.read_response(kPatience, /*with_body=*/false);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 200u);
    held.push_back({std::move(browser), std::move(*transfer)});
  }

  FakeAgent person(service.port());
  RawConnection browser = person.request_file("hello.txt");
  auto read = person.next_read();
  ASSERT_TRUE(read.has_value()) << "the other device's download must go out";
  ASSERT_TRUE(person.promise(*read, 6));
  auto transfer = person.open_transfer(*read);
  ASSERT_TRUE(transfer.has_value());
  ASSERT_TRUE(transfer->send("hello\n"));
  auto answer = browser.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "hello\n");
}

// The service measures the pace over this window here, instead of a minute, at the default
// floor of 16 KiB/s.
constexpr auto kWindow = 2s;
constexpr auto kStep = 250ms;

struct PaceCase {
  const char* name;
  std::size_t agent_bytes_per_step;  // 0: as much as the service takes
  bool browser_reads;
  std::uint64_t length;
  bool cut;
};

// Parameters print as their names, not as bytes.
void PrintTo(const PaceCase& c, std::ostream* out) {
  *out << c.name;
}

class DownloadPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(DownloadPace, BelowTheFloorOnEitherEndTheDownloadIsEnded) {
  const PaceCase& c = GetParam();
  ServiceProcess service({"--download-window", std::to_string(kWindow.count())});
  FakeAgent agent(service.port());
  RawConnection browser = agent.request_file("file.bin");
  auto read = agent.next_read();
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(agent.promise(*read, c.length));
  auto transfer = agent.open_transfer(*read);
  ASSERT_TRUE(transfer.has_value());

  const std::string chunk(c.agent_bytes_per_step != 0 ? c.agent_bytes_per_step : kMiB, 'b');
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::string ignored;
  bool head_read = false;
  const auto deadline = std::chrono::steady_clock::now() + 4 * kWindow + kPatience;
  while (received < c.length && !browser.ended() && std::chrono::steady_clock::now() < deadline) {
    const auto left =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), c.length - sent));
    sent += transfer->send_what_fits(std::string_view(chunk).substr(0, left));
    if (!c.browser_reads) {
      // The service sends the agent nothing: an end is the service giving the transfer up.
      if (transfer->ends_within(kStep)) break;
      continue;
    }
    if (!head_read) {
      auto head = browser.read_response(kPatience, /*with_body=*/false);
      ASSERT_TRUE(head.has_value());
      ASSERT_EQ(head->status, 200u);
      head_read = true;
    }
    received += browser.discard(c.length - received, ignored, 0, kStep);
  }
  if (!head_read) {
    auto head = browser.read_response(kPatience, /*with_body=*/false);
    ASSERT_TRUE(head.has_value());
    ASSERT_EQ(head->status, 200u);
  }
  received += browser.discard(c.length - received, ignored, 0, kPatience);
  if (c.cut) {
    EXPECT_LT(received, c.length) << "the download must end short of its length";
    EXPECT_TRUE(browser.ended());
  } else {
    EXPECT_EQ(received, c.length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadPace,
    ::testing::Values(
        // 256 KiB a second, for two windows.
        PaceCase{"keeping_pace", 64 * 1024, true, kMiB, false},
        // A byte a step: a local program holding a slot for as little as it can.
        PaceCase{"slow_agent", 1, true, 256 * kMiB, true},
        // Far more than the buffers on the way hold, for a reader that reads nothing.
        PaceCase{"slow_browser", 0, false, 256 * kMiB, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_contract
