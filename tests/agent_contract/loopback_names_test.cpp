// A loopback name ("localhost") may resolve to ::1 and to 127.0.0.1, and a client tries them in
// turn. Every one of them is the service's, so no other program stands in for it while it runs;
// and a paired agent goes only to the address that answered its pairing, whatever else listens
// at the name later.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include "link_proof.hpp"

#include "support/browser_session.hpp"
#include "support/one_sentence.hpp"
#include "support/raw_connection.hpp"
#include "support/service_process.hpp"
#include "support/websocket_peer.hpp"

namespace agent_contract {
namespace {

std::optional<Listener> listener_on(const std::string& host, unsigned port) {
  try {
    return std::optional<Listener>(std::in_place, port, host);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

bool has_ipv6_loopback() {
  return listener_on("::1", 0).has_value();
}

bool has_pending_connection(const Listener& listener) {
  pollfd wait{listener.fd, POLLIN, 0};
  return poll(&wait, 1, 0) == 1;
}

TEST(LoopbackNames, WhileTheServiceRunsNoOtherProgramTakesEitherLoopbackAddress) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this computer has no IPv6 loopback";
  ScratchDir scratch;
  ServiceProcess service;

  EXPECT_FALSE(listener_on("::1", service.port()).has_value()) << "[::1] is the service's too";
  RawConnection over_ipv6(service.port(), "", "::1");
  ASSERT_TRUE(over_ipv6.send(request_head("GET", "/api/v1/session")));
  auto answer = over_ipv6.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 401u) << "the service's own answer to a request without a session";

  // Pairing by the name reaches the service, which hands its page the new device, and keeps
  // the address that answered.
  BrowserSession browser(service.base_url());
  Agent agent(scratch.path() / "config");
  const std::string by_name = "http://localhost:" + std::to_string(service.port());
  RunResult paired = agent.pair(by_name, browser.new_pair_code(), scratch.make_dir("share"));
  ASSERT_EQ(paired.exit_code, 0) << paired.err;
  EXPECT_TRUE(browser.session().json()["device"].is_object());
  auto state = nlohmann::json::parse(std::ifstream(agent.state_file()), nullptr, false);
  EXPECT_EQ(state["apiBase"], by_name);
  const std::string kept = state.value("serviceAddress", "");
  EXPECT_TRUE(kept == "127.0.0.1" || kept == "::1") << state.dump();
}

// Another program on the other loopback address, on the port the service is asked for: serving
// beside it would hand it everyone who names the computer, so the service does not start.
TEST(LoopbackNames, TheServiceDoesNotStartWhileAnotherProgramHoldsTheOtherAddress) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this computer has no IPv6 loopback";
  ScratchDir data;
  Listener stranger(0, "::1");

  RunResult start = run_to_end({SERVICE_PATH, "--port", std::to_string(stranger.port)},
                               {{"XDG_DATA_HOME", data.path().string()}});

  EXPECT_EQ(start.exit_code, 1);
  EXPECT_TRUE(is_one_sentence(start.err)) << start.err;
  EXPECT_NE(start.err.find("::1 port " + std::to_string(stranger.port)), std::string::npos)
      << start.err;
  EXPECT_EQ(start.out, "") << "no listening line";
}

// The worker and its transfers go to the address kept at pairing, with the URL (and so the Host
// header) as the user gave it; a program at the address the name is tried at first hears nothing.
TEST(LoopbackNames, TheWorkerAndItsTransfersGoOnlyToTheKeptAddress) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this computer has no IPv6 loopback";
  ScratchDir scratch;
  scratch.write("share/hello.txt", "hello\n");
  Listener stranger(0, "::1");
  Listener kept_service(stranger.port, "127.0.0.1");
  const auto service_key = zelvane::wire::SigningKey::generate();
  Agent agent(scratch.path() / "config");
  std::filesystem::create_directories(agent.config_dir());
  const std::string by_name = "http://localhost:" + std::to_string(kept_service.port);
  std::ofstream(agent.state_file())
      << nlohmann::json{{"format", 2},
                        {"apiBase", by_name},
                        {"serviceAddress", "127.0.0.1"},
                        {"deviceId", "dev_test"},
                        {"deviceKey", zelvane::wire::SigningKey::generate().seed_hex()},
                        {"serviceKey", service_key.public_hex()},
                        {"rootDir", (scratch.path() / "share").string()}}
             .dump();
  chmod(agent.state_file().c_str(), 0600);

  auto worker = agent.start_worker();
  auto link = WebSocketPeer::accept_agent(kept_service.fd, service_key);
  ASSERT_TRUE(link.has_value()) << "the worker must link at the kept address";
  EXPECT_NE(link->handshake_head().find("\r\nHost: localhost:" + std::to_string(kept_service.port)),
            std::string::npos)
      << link->handshake_head();
  ASSERT_TRUE(link->receive_text().has_value());  // its proof
  ASSERT_TRUE(link->send_text(R"({"type":"welcome","deviceId":"dev_test"})"));
  ASSERT_TRUE(link->receive_text().has_value());  // its hello

  ASSERT_TRUE(link->send_text(
      R"({"type":"request","id":1,"op":"read","path":"hello.txt","transfer":"T1"})"));
  auto promised = link->receive_text();
  ASSERT_TRUE(promised && promised->find(R"("ok":true)") != std::string::npos);
  pollfd transfer{kept_service.fd, POLLIN, 0};
  EXPECT_EQ(poll(&transfer, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1)
      << "the transfer must come to the kept address";
  EXPECT_FALSE(has_pending_connection(stranger));
}

}  // namespace
}  // namespace agent_contract
