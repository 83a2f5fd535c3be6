/*
 * Plays an agent against a running service, with pairing, control link and transfers driven step
 * by step by a test. The constructor pairs a fresh key through its own browser session, opens the
 * link and says hello, so a constructed object is ready for use. A test then calls request_file to
 * cause a read, next_read to pick it up, promise to answer it on the link, and open_transfer for
 * the connection that carries the bytes. The RelayedRead passed along ties those steps to one
 * request.
 */
#include "support/fake_agent.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace agent_contract {

FakeAgent::FakeAgent(unsigned port)
    : port_(port), browser_("http://127.0.0.1:" + std::to_string(port)) {
  HttpReply grant = browser_.redeem(browser_.new_pair_code(), key_.public_hex());
  if (grant.status != 200) throw std::runtime_error("pairing refused: " + grant.body);
  device_id_ = grant.json()["deviceId"];
  link_ = WebSocketPeer::connect_as_agent(port_, device_id_, key_);
  // A link that failed to open leaves no welcome either, so both failures end in the same throw.
  auto welcome = link_ ? link_->receive_text() : std::nullopt;
  if (!welcome || welcome->find("welcome") == std::string::npos) {
    throw std::runtime_error("the fake agent's link did not open");
  }
  link_->send_text(R"({"type":"hello","version":"0","rootName":"fake","rootId":"fake",)"
                   R"("rootAvailable":true})");
}

RawConnection FakeAgent::request_file(const std::string& path) const {
  RawConnection connection(port_);
  connection.send(
      request_head("GET", BrowserSession::file_target(path), browser_.session_header()));
  return connection;
}

// Takes one message off the link. One that is not a read is consumed and gives nullopt, just like
// a timeout.
std::optional<RelayedRead> FakeAgent::next_read(std::chrono::milliseconds limit) {
  auto text = link_->receive_text(limit);
  if (!text) return std::nullopt;
  auto request = nlohmann::json::parse(*text, nullptr, false);
  if (!request.is_object() || request.value("op", "") != "read") return std::nullopt;
  return RelayedRead{std::to_string(request.value("id", 0)), request.value("transfer", "")};
}

// The id is kept as decimal text so that it can be spliced in unquoted: id 7 and length 5 give
// "id":7, "size":5, "start":0, "length":5. No file bytes are sent here, so a test can promise more
// or less than it delivers.
bool FakeAgent::promise(const RelayedRead& read, std::uint64_t length) {
  return link_->send_text(R"({"type":"response","id":)" + read.id + R"(,"ok":true,"size":)" +
                          std::to_string(length) + R"(,"start":0,"length":)" +
                          std::to_string(length) + R"(,"modified":1700000000,"etag":"e1"})");
}

std::optional<RawConnection> FakeAgent::open_transfer(const RelayedRead& read) const {
  RawConnection transfer(port_);
  transfer.send(request_head("GET", "/api/v1/agent/transfer",
                             "Connection: Upgrade\r\nUpgrade: zelvane-transfer\r\n"
                             "Zelvane-Device: " +
                                 device_id_ +
                                 "\r\nZelvane-Nonce: " + zelvane::wire::random_nonce() +
                                 "\r\nZelvane-Transfer: " + read.transfer + "\r\n"));
  auto head = transfer.read_head();
  // rfind from position 0 matches only at the start, so this is a prefix test. Bytes that arrived
  // after the head stay buffered in the connection that is returned.
  if (!head || head->rfind("HTTP/1.1 101", 0) != 0) return std::nullopt;
  return transfer;
}

}  // namespace agent_contract
