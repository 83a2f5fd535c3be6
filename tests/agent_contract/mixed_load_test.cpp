// A few minutes of everything a hostile local program can throw at the service at once, while a
// person uses it: heads libsoup reads otherwise, links that never prove themselves, links of
// revoked devices, downloads too slow to keep their slot, downloads cut short by a file that
// changes, and the person's own agent stopped until it shows offline, then continued. The person is
// answered throughout, and afterwards the service holds no more descriptors or memory than before.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "link_proof.hpp"

#include "support/browser_session.hpp"
#include "support/fake_agent.hpp"
#include "support/raw_connection.hpp"
#include "support/service_process.hpp"
#include "support/websocket_peer.hpp"

namespace agent_contract {
namespace {

constexpr int kRounds = 20;
constexpr int kGapHeadsPerRound = 50;
constexpr int kUnprovenLinksPerRound = 4;
constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kLogSize = 64 * kMiB;
// The pace is judged over this window here instead of a minute, at the default floor.
constexpr const char* kDownloadWindowSeconds = "2";
// The service pings every second here, so a stopped agent shows offline within seconds.
constexpr const char* kPingSeconds = "1";
// Growth a long run may show from its allocator's pools, far below what any one kind of request
// kept when it leaked (tens of KiB each, thousands of them).
constexpr unsigned long kMemoryGrowthKib = 4 * 1024;

// The request screen's two old gaps in one head: a line of bare CRs before the request line and
// a Content-Length with more after its blanks.
const std::string kGapHead =
    "\r\r\n" + request_head("GET", "/" + std::string(60000, 't'),
                            "Content-Length: 0" + std::string(300, ' ') + "x\r\n");

constexpr unsigned char kFirstTextFragment = 0x01;
constexpr unsigned char kContinuation = 0x00;

class MixedLoad : public ::testing::Test {
 protected:
  MixedLoad()
      : service({"--download-window", kDownloadWindowSeconds, "--ping-seconds", kPingSeconds}),
        agent(scratch.path() / "config"),
        person(service.base_url()),
        stranger(service.base_url()),
        share(scratch.make_dir("share")) {}

  void SetUp() override {
    scratch.write("share/hello.txt", "hello\n");
    log = share / "log.bin";
    { std::ofstream create(log); }
    std::filesystem::resize_file(log, kLogSize);
    RunResult paired = agent.pair(service.base_url(), person.new_pair_code(), share);
    ASSERT_EQ(paired.exit_code, 0) << paired.err;
    worker = agent.start_worker();
    ASSERT_TRUE(eventually([&] { return person.device_connected(); }));
    stranger_device = pair_stranger();
    ASSERT_FALSE(stranger_device.empty());
  }

  // The stranger's session pairs a new key: its previous device is revoked, at the latest once
  // the new one links. Returns the new device's id.
  std::string pair_stranger() {
    stranger_key = zelvane::wire::SigningKey::generate();
    HttpReply grant = stranger.redeem(stranger.new_pair_code(), stranger_key.public_hex());
    if (grant.status != 200) return "";
    return grant.json().value("deviceId", "");
  }

  // The person's page: the session, the folder and a small file, each answered as it should be.
  void expect_person_served(const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(person.session().status, 200u);
    HttpReply listing = person.list("");
    EXPECT_EQ(listing.status, 200u) << listing.body;
    HttpReply file = person.download("hello.txt");
    EXPECT_EQ(file.status, 200u) << file.body;
    EXPECT_EQ(file.body, "hello\n");
  }

  void send_gap_heads() {
    for (int i = 0; i < kGapHeadsPerRound; ++i) {
      RawConnection connection(service.port());
      ASSERT_TRUE(connection.send(kGapHead));
      auto response = connection.read_response();
      ASSERT_TRUE(response.has_value());
      EXPECT_EQ(response->status, 414u);
    }
  }

  // Links that name the stranger's device and send fragments of a message far over a proof.
  void open_unproven_links() {
    const std::string fragment(1000, 'x');
    for (int i = 0; i < kUnprovenLinksPerRound; ++i) {
      auto link = WebSocketPeer::upgrade_as_agent(service.port(), stranger_device);
      ASSERT_TRUE(link.has_value());
      bool open = link->send_frame_as_is(kFirstTextFragment, fragment);
      for (int sent = 1; open && sent < 64; ++sent)
        open = link->send_frame_as_is(kContinuation, fragment);
      EXPECT_FALSE(link->answers_ping()) << "the link must have ended";
    }
  }

  // A link of the stranger's device waits for its proof while the stranger pairs a new key and
  // links it: the waiting link ends, and its proof opens nothing.
  void link_a_revoked_device() {
    const zelvane::wire::SigningKey old_key = stranger_key;
    auto waiting = WebSocketPeer::upgrade_as_agent(service.port(), stranger_device);
    ASSERT_TRUE(waiting.has_value());
    stranger_device = pair_stranger();
    ASSERT_FALSE(stranger_device.empty());
    stranger_link = WebSocketPeer::connect_as_agent(service.port(), stranger_device, stranger_key);
    ASSERT_TRUE(stranger_link.has_value());
    auto welcome = stranger_link->receive_text();
    ASSERT_TRUE(welcome && welcome->find("welcome") != std::string::npos);
    waiting->send_text(waiting->proof_message(old_key));
    EXPECT_FALSE(waiting->receive_text().has_value()) << "no welcome for a revoked device";
  }

  // The person's own agent sends the log while it is rewritten: the download ends short.
  void cut_a_download() {
    RawConnection reader(service.port());
    ASSERT_TRUE(reader.send(
        request_head("GET", BrowserSession::file_target("log.bin"), person.session_header())));
    auto head = reader.read_response(kPatience, /*with_body=*/false);
    ASSERT_TRUE(head.has_value());
    ASSERT_EQ(head->status, 200u);
    std::string ignored;
    ASSERT_EQ(reader.discard(kMiB, ignored, 0, kPatience), kMiB);
    int fd = open(log.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string change = "changed";
    EXPECT_EQ(pwrite(fd, change.data(), change.size(), static_cast<off_t>(kLogSize / 2)),
              static_cast<ssize_t>(change.size()));
    close(fd);
    EXPECT_LT(kMiB + reader.discard(kLogSize, ignored, 0, kPatience), kLogSize);
  }

  ScratchDir scratch;
  ServiceProcess service;
  Agent agent;
  BrowserSession person;
  BrowserSession stranger;
  std::filesystem::path share;
  std::filesystem::path log;
  std::unique_ptr<ChildProcess> worker;
  zelvane::wire::SigningKey stranger_key = zelvane::wire::SigningKey::generate();
  std::string stranger_device;
  std::optional<WebSocketPeer> stranger_link;
};

TEST_F(MixedLoad, ThePersonIsAnsweredThroughoutAndNothingIsLeftOver) {
  const pid_t pid = service.process().pid();
  unsigned descriptors_before = 0;
  unsigned long memory_before = 0;
  // The first round grows the service's pools once; the bounds hold after it.
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round == 1) {
      ASSERT_TRUE(eventually([&] { return person.device_connected(); }));
      descriptors_before = open_descriptors(pid);
      memory_before = resident_memory_kib(pid);
    }

    // A program with a device of its own holds a download with one byte and no more. It answers
    // no ping while it waits, so its link is let go too, and it comes back each round.
    FakeAgent slow_holder(service.port());
    RawConnection slow = slow_holder.request_file("slow.bin");
    auto read = slow_holder.next_read();
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(slow_holder.promise(*read, kMiB));
    auto trickle = slow_holder.open_transfer(*read);
    ASSERT_TRUE(trickle.has_value());
    ASSERT_TRUE(trickle->send("x"));

    send_gap_heads();
    open_unproven_links();
    link_a_revoked_device();
    expect_person_served("under load");
    cut_a_download();

    worker->signal_group(SIGSTOP);
    EXPECT_TRUE(eventually([&] {
      EXPECT_EQ(person.session().status, 200u) << "the service answers while the agent is stopped";
      return !person.device_connected();
    })) << "a stopped agent must show offline";
    worker->signal_group(SIGCONT);

    std::string ignored;
    EXPECT_LT(slow.discard(kMiB, ignored, 0, kPatience), kMiB) << "too slow to keep its slot";
    EXPECT_TRUE(slow.ended());
    ASSERT_TRUE(eventually([&] { return person.device_connected(); }));
    expect_person_served("after the agent continued");
  }

  stranger_link.reset();
  EXPECT_TRUE(eventually([&] { return open_descriptors(pid) <= descriptors_before; }))
      << open_descriptors(pid) << " descriptors open, " << descriptors_before << " before";
  if (kMemoryIsMeasurable) {
    EXPECT_LT(resident_memory_kib(pid), memory_before + kMemoryGrowthKib);
  }
}

}  // namespace
}  // namespace agent_contract
