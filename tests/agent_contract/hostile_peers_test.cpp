// Each side against a hostile other: a paired agent that sends what no agent should, and a
// service that does. Neither may crash, hang, or pass the garbage on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <vector>

#include "link_proof.hpp"
#include "wire_protocol.hpp"

#include "support/paired_agent.hpp"
#include "support/raw_connection.hpp"
#include "support/websocket_peer.hpp"

namespace agent_contract {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
// Deeper than any tree builder survives on a thread's stack.
constexpr std::size_t kDeepNesting = 100000;

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

class HostileAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpReply grant = browser.redeem(browser.new_pair_code(), key.public_hex());
    ASSERT_EQ(grant.status, 200u) << grant.body;
    device_id = grant.json()["deviceId"];
    link = WebSocketPeer::connect_as_agent(service.port(), device_id, key);
    ASSERT_TRUE(link.has_value());
    auto welcome = link->receive_text();
    ASSERT_TRUE(welcome && welcome->find("welcome") != std::string::npos);
  }

  // Asks for the listing as the page does, byte by byte, so the test can answer as the agent.
  RawConnection ask_listing() {
    RawConnection connection(service.port());
    connection.send(request_head("GET", "/api/v1/session/files?path=", browser.session_header()));
    return connection;
  }

  // The id of the request the service relays next.
  std::string next_request_id() {
    auto request = link->receive_text();
    std::smatch id;
    static const std::regex kId(R"("id":(\d+))");
    if (!request || !std::regex_search(*request, id, kId)) return "";
    return id[1];
  }

  ServiceProcess service;
  BrowserSession browser{service.base_url()};
  zelvane::wire::SigningKey key = zelvane::wire::SigningKey::generate();
  std::string device_id;
  std::optional<WebSocketPeer> link;
};

TEST_F(HostileAgent, ItsRootNameIsCutToAFileNameAndAnOversizedMessageEndsItsLink) {
  const std::string long_name(1 << 20, 'n');
  ASSERT_TRUE(link->send_text(R"({"type":"hello","rootName":")" + long_name + R"("})"));
  EXPECT_TRUE(eventually([&] {
    auto name = browser.session().json()["device"]["rootName"];
    return name.is_string() && !name.get<std::string>().empty();
  }));
  EXPECT_LE(browser.session().json()["device"]["rootName"].get<std::string>().size(),
            kMaxNameBytes);

  const std::string huge_name(20 << 20, 'n');
  link->send_text(R"({"type":"root","rootName":")" + huge_name + R"("})");
  EXPECT_FALSE(link->receive_text().has_value()) << "the service must close the link";
  EXPECT_TRUE(eventually([&] { return !browser.device_connected(); }));
  EXPECT_EQ(browser.session().status, 200u);
}

TEST_F(HostileAgent, AnAnswerNestedTooDeepIsIgnoredAndAJunkListingIsCleanedUp) {
  RawConnection page = ask_listing();
  const std::string id = next_request_id();
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(link->send_text(R"({"type":"response","id":)" + id + R"(,"ok":true,"entries":)" +
                              nested(kDeepNesting) + "}"));
  ASSERT_TRUE(link->send_text(R"({"type":"response","id":)" + id + R"(,"ok":true,"entries":[)" +
                              R"({"name":"../up","type":"file"},{"name":"a/b","type":"file"},)" +
                              R"({"name":")" + std::string(300, 'x') + R"(","type":"file"},)" +
                              R"({"name":"socket","type":"socket"},7,)" +
                              R"({"name":"kept.txt","type":"file","size":3,"modified":1},)" +
                              R"({"name":"kept-folder","type":"folder"}]})"));

  auto answer = page.read_response();
  ASSERT_TRUE(answer.has_value()) << "the service must survive and answer";
  EXPECT_EQ(answer->status, 200u) << answer->body;
  auto entries = nlohmann::json::parse(answer->body)["entries"];
  ASSERT_EQ(entries.size(), 2u) << entries;
  EXPECT_EQ(entries[0]["name"], "kept.txt");
  EXPECT_EQ(entries[1]["name"], "kept-folder");
}

enum class Frames { compressed, fragments_over_the_cap };

struct FramesCase {
  const char* name;
  Frames frames;
};

// Parameters print as their names, not as bytes.
void PrintTo(const FramesCase& c, std::ostream* out) {
  *out << c.name;
}

class LinkFrames : public HostileAgent, public ::testing::WithParamInterface<FramesCase> {};

// A compressed frame inflates a thousandfold, and libsoup bounds each fragment of a message, not
// the message: both end the link, and the service holds nothing of them.
TEST_P(LinkFrames, EndTheLinkWithoutBeingHeld) {
  constexpr unsigned char kFinalText = 0x81;
  constexpr unsigned char kCompressedText = 0xC1;  // FIN and RSV1: permessage-deflate
  constexpr unsigned char kFirstTextFragment = 0x01;
  constexpr unsigned char kContinuation = 0x00;
  const std::string mebibyte(1 << 20, 'x');
  switch (GetParam().frames) {
    case Frames::compressed:
      link->send_frame_as_is(kCompressedText, std::string("\xf2\x48\xcd\xc9\xc9\x07\x00", 7));
      break;
    case Frames::fragments_over_the_cap:
      link->send_frame_as_is(kFirstTextFragment, mebibyte);
      for (int i = 0; i < 32 && link->send_frame_as_is(kContinuation, mebibyte); ++i) {
      }
      link->send_frame_as_is(kFinalText & 0x80, "");
      break;
  }
  EXPECT_FALSE(link->receive_text().has_value()) << "the service must end the link";
  EXPECT_TRUE(eventually([&] { return !browser.device_connected(); }));
  if (kMemoryIsMeasurable) {
    // Held, the fragments alone would be 32 MiB.
    EXPECT_LT(peak_memory_kib(service.process().pid()), 24ul * 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkFrames,
                         ::testing::Values(FramesCase{"compressed_frame", Frames::compressed},
                                           FramesCase{"fragments_over_the_cap",
                                                      Frames::fragments_over_the_cap}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileAgent, TheLinkNeverAgreesToCompression) {
  auto offered =
      WebSocketPeer::connect_as_agent(service.port(), device_id, key, std::nullopt,
                                      "Sec-WebSocket-Extensions: permessage-deflate\r\n");
  ASSERT_TRUE(offered.has_value());
  EXPECT_EQ(offered->handshake_head().find("deflate"), std::string::npos)
      << offered->handshake_head();
}

struct ProofCase {
  const char* name;
  std::string (*first_message)(const std::string& device_id);
};

// Parameters print as their names, not as bytes.
void PrintTo(const ProofCase& c, std::ostream* out) {
  *out << c.name;
}

class LinkProof : public HostileAgent, public ::testing::WithParamInterface<ProofCase> {};

// Whoever knows a device's id (any process that watched an agent try to connect) still cannot
// open its link: the first message must be a signature only the device's key can make.
TEST_P(LinkProof, WithoutTheDevicesKeyNoLinkOpens) {
  auto stranger = WebSocketPeer::connect_as_agent(service.port(), device_id, key,
                                                  GetParam().first_message(device_id));
  ASSERT_TRUE(stranger.has_value()) << "the upgrade itself tells nothing";
  EXPECT_FALSE(stranger->receive_text().has_value()) << "no welcome, no request";
  auto welcome_of_the_real_link = link->receive_text(1s);
  EXPECT_FALSE(welcome_of_the_real_link.has_value()) << "the real link stays as it was";
  EXPECT_TRUE(browser.device_connected());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkProof,
    ::testing::Values(ProofCase{"hello_instead_of_a_proof",
                                [](const std::string&) {
                                  return std::string(R"({"type":"hello"})");
                                }},
                      ProofCase{"a_proof_by_another_key",
                                [](const std::string& device_id) {
                                  return nlohmann::json{
                                      {"type", "proof"},
                                      {"proof", zelvane::wire::SigningKey::generate().sign(
                                                    "zelvane-link-v2 agent\n" + device_id)}}
                                      .dump();
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

enum class BeforeProof { one_big_message, unfinished_fragments };

struct BeforeProofCase {
  const char* name;
  BeforeProof sends;
};

// Parameters print as their names, not as bytes.
void PrintTo(const BeforeProofCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr unsigned char kFirstTextFragment = 0x01;
constexpr unsigned char kContinuation = 0x00;
// Each under the proof's 1 KiB, as libsoup bounds a link's frames one by one.
const std::string kFragment(1000, 'x');

// Sends `total` bytes of one text message in fragments and never its last: everything a link
// would keep for the message it waits to finish.
void send_unfinished_message(WebSocketPeer& peer, std::size_t total) {
  bool open = peer.send_frame_as_is(kFirstTextFragment, kFragment);
  for (std::size_t sent = kFragment.size(); open && sent < total; sent += kFragment.size()) {
    open = peer.send_frame_as_is(kContinuation, kFragment);
  }
}

class BeforeTheProof : public HostileAgent,
                       public ::testing::WithParamInterface<BeforeProofCase> {};

// Whoever names a paired device gets the upgrade; until its proof holds, the link takes no more
// than a proof, so a stranger cannot park megabytes in the service for the proof's 10 s.
TEST_P(BeforeTheProof, MoreThanAProofEndsTheLinkAndAProofStillAdmits) {
  auto stranger = WebSocketPeer::upgrade_as_agent(service.port(), device_id);
  ASSERT_TRUE(stranger.has_value());
  switch (GetParam().sends) {
    case BeforeProof::one_big_message:
      stranger->send_text(std::string(2048, 'x'));
      break;
    case BeforeProof::unfinished_fragments:
      send_unfinished_message(*stranger, 2 * kFragment.size());
      break;
  }
  EXPECT_FALSE(stranger->answers_ping()) << "the link must have ended";

  auto agent = WebSocketPeer::connect_as_agent(service.port(), device_id, key);
  ASSERT_TRUE(agent.has_value());
  auto welcome = agent->receive_text();
  EXPECT_TRUE(welcome && welcome->find("welcome") != std::string::npos);
  EXPECT_TRUE(browser.device_connected());
}

INSTANTIATE_TEST_SUITE_P(Cases, BeforeTheProof,
                         ::testing::Values(BeforeProofCase{"one_2_KiB_message",
                                                           BeforeProof::one_big_message},
                                           BeforeProofCase{"unfinished_fragments_over_1_KiB",
                                                           BeforeProof::unfinished_fragments}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileAgent, UnprovenLinksFullOfFragmentsLeaveTheServicesMemoryAlone) {
  if (!kMemoryIsMeasurable) GTEST_SKIP() << "resident memory means nothing under a sanitizer";
  constexpr int kStrangers = 8;
  constexpr std::size_t kBytesEach = 2u << 20;
  const unsigned long before = resident_memory_kib(service.process().pid());
  ASSERT_GT(before, 0ul);

  std::vector<WebSocketPeer> strangers;
  for (int i = 0; i < kStrangers; ++i) {
    auto stranger = WebSocketPeer::upgrade_as_agent(service.port(), device_id);
    ASSERT_TRUE(stranger.has_value());
    send_unfinished_message(*stranger, kBytesEach);
    strangers.push_back(std::move(*stranger));
  }
  for (auto& stranger : strangers)
    EXPECT_FALSE(stranger.answers_ping()) << "the link must have ended";

  // Kept, the fragments alone would be 16 MiB.
  EXPECT_LT(resident_memory_kib(service.process().pid()), before + 4ul * 1024);
}

// A device revoked while its link waits for a proof (the browser session paired another
// computer, which has just linked) is not admitted by that proof: the service ends the waiting
// link at the revoke, and judges a proof by the device as stored when it arrives, not as it was
// at the upgrade.
TEST_F(HostileAgent, ARevokeEndsALinkWaitingForItsProofAndThatProofOpensNothing) {
  auto waiting = WebSocketPeer::upgrade_as_agent(service.port(), device_id);
  ASSERT_TRUE(waiting.has_value());

  const auto next_key = zelvane::wire::SigningKey::generate();
  HttpReply repaired = browser.redeem(browser.new_pair_code(), next_key.public_hex());
  ASSERT_EQ(repaired.status, 200u) << repaired.body;
  // The revoke comes with the new computer's first proven link.
  auto next =
      WebSocketPeer::connect_as_agent(service.port(), repaired.json()["deviceId"], next_key);
  ASSERT_TRUE(next.has_value());
  auto welcome = next->receive_text();
  ASSERT_TRUE(welcome && welcome->find("welcome") != std::string::npos);
  waiting->send_text(waiting->proof_message(key));

  EXPECT_FALSE(waiting->receive_text().has_value()) << "no welcome for a revoked device";
  EXPECT_EQ(waiting->close_code(), std::optional<unsigned>(zelvane::wire::kCloseDeviceRevoked));
  EXPECT_FALSE(link->receive_text().has_value());
  EXPECT_EQ(link->close_code(), std::optional<unsigned>(zelvane::wire::kCloseDeviceRevoked));
}

struct LinkRequestCase {
  const char* name;
  std::string headers;  // beside the device and a nonce
};

// Parameters print as their names, not as bytes.
void PrintTo(const LinkRequestCase& c, std::ostream* out) {
  *out << c.name;
}

class NotALink : public HostileAgent, public ::testing::WithParamInterface<LinkRequestCase> {};

const std::string kUpgrade =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

// The service signs a caller's nonce only in the 101 of a link: whoever asks anything else of the
// link's address is refused, with no signature to take away, and no link without its subprotocol.
TEST_P(NotALink, IsRefusedWithoutTheServicesSignature) {
  RawConnection connection(service.port());
  ASSERT_TRUE(connection.send(request_head(
      "GET", zelvane::wire::kAgentLinkPath,
      "Zelvane-Device: " + device_id + "\r\nZelvane-Nonce: " + zelvane::wire::random_nonce() +
          "\r\n" + GetParam().headers)));
  auto answer = connection.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 400u) << answer->body;
  EXPECT_EQ(answer->headers.count("zelvane-proof"), 0u);
  EXPECT_EQ(answer->headers.count("zelvane-nonce"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotALink,
                         ::testing::Values(LinkRequestCase{"plain_get", ""},
                                           LinkRequestCase{"upgrade_without_subprotocol", kUpgrade},
                                           LinkRequestCase{
                                               "upgrade_with_another_subprotocol",
                                               kUpgrade + "Sec-WebSocket-Protocol: chat\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the service stopped, another program takes its port: the agent sends it neither a secret
// nor a byte of the folder, and says why it does not connect.
TEST(StrangerOnTheServicesPort, GetsNothingFromTheAgent) {
  ScratchDir scratch;
  ServiceProcess service;
  BrowserSession browser(service.base_url());
  Agent agent(scratch.path() / "config");
  const auto share = scratch.make_dir("share");
  scratch.write("share/secret-name.txt", "secret\n");
  ASSERT_EQ(agent.pair(service.base_url(), browser.new_pair_code(), share).exit_code, 0);
  const std::string device_key =
      nlohmann::json::parse(std::ifstream(agent.state_file()), nullptr, false)
          .value("deviceKey", "");
  ASSERT_FALSE(device_key.empty());
  service.process().signal_group(SIGTERM);
  ASSERT_TRUE(service.process().wait_exit(kPatience).has_value());

  Listener stranger(service.port());
  auto worker = agent.start_worker();
  // It answers as a service would, but signs with a key of its own.
  auto link = WebSocketPeer::accept_agent(stranger.fd, zelvane::wire::SigningKey::generate());
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->handshake_head().find(device_key), std::string::npos);
  EXPECT_EQ(link->handshake_head().find("Authorization"), std::string::npos);
  EXPECT_FALSE(link->receive_text().has_value()) << "the agent must send nothing";
  EXPECT_TRUE(eventually([&] {
    auto status = nlohmann::json::parse(agent.status().out, nullptr, false);
    return status["lastError"].is_string() && status["lastError"].get<std::string>().find(
                                                  "not the pairing service") != std::string::npos;
  })) << agent.status().out;
}

// A fake service that holds the key the agent pinned, but sends what no service should.
class HostileService : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.write("share/hello.txt", "hello\n");
    std::filesystem::create_directories(agent.config_dir());
    std::ofstream(agent.state_file()) << nlohmann::json{
        {"format", 2},
        {"apiBase", "http://127.0.0.1:" + std::to_string(fake_service.port)},
        {"deviceId", "dev_test"},
        {"deviceKey", zelvane::wire::SigningKey::generate().seed_hex()},
        {"serviceKey", service_key.public_hex()},
        {"rootDir", share.string()}}.dump();
    chmod(agent.state_file().c_str(), 0600);
    worker = agent.start_worker();

    link = WebSocketPeer::accept_agent(fake_service.fd, service_key);
    ASSERT_TRUE(link.has_value());
    auto proof = link->receive_text();
    ASSERT_TRUE(proof && proof->find(R"("type":"proof")") != std::string::npos);
    ASSERT_TRUE(link->send_text(R"({"type":"welcome","deviceId":"dev_test"})"));
    auto hello = link->receive_text();
    ASSERT_TRUE(hello && hello->find("hello") != std::string::npos);
  }

  ScratchDir scratch;
  Listener fake_service;
  std::filesystem::path share = scratch.make_dir("share");
  Agent agent{scratch.path() / "config"};
  zelvane::wire::SigningKey service_key = zelvane::wire::SigningKey::generate();
  std::unique_ptr<ChildProcess> worker;
  std::optional<WebSocketPeer> link;
};

TEST_F(HostileService, ARequestIdNestedDeepIsIgnoredAndTheNextRequestAnswered) {
  ASSERT_TRUE(
      link->send_text(R"({"type":"request","id":)" + nested(60000) + R"(,"op":"list","path":""})"));
  ASSERT_TRUE(link->send_text(R"({"type":"request","id":2,"op":"list","path":""})"));

  auto answer = link->receive_text();
  ASSERT_TRUE(answer.has_value()) << "the agent must survive and answer";
  EXPECT_NE(answer->find(R"("id":2)"), std::string::npos) << *answer;
  EXPECT_NE(answer->find("hello.txt"), std::string::npos) << *answer;
}

// The service that asked for a file must also be the one its bytes go to: a transfer answered
// without the service's signature gets none of them.
TEST_F(HostileService, ATransferAnsweredWithoutTheServicesProofGetsNoByte) {
  ASSERT_TRUE(link->send_text(
      R"({"type":"request","id":3,"op":"read","path":"hello.txt","transfer":"T1"})"));
  auto promised = link->receive_text();
  ASSERT_TRUE(promised && promised->find(R"("ok":true)") != std::string::npos) << *promised;

  pollfd wait{fake_service.fd, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1);
  RawConnection transfer = RawConnection::adopt(accept4(fake_service.fd, nullptr, nullptr, 0));
  auto head = transfer.read_head();
  ASSERT_TRUE(head && head->find("T1") != std::string::npos);
  ASSERT_TRUE(
      transfer.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: zelvane-transfer\r\nConnection: "
                    "Upgrade\r\n\r\n"));
  EXPECT_EQ(transfer.read_exactly(1), "") << "the file's bytes went to an unproved peer";
}

}  // namespace
}  // namespace agent_contract
