// What a browser session can reach through the service and the agent's WebSocket: the shared
// folder, read-only, and nothing outside it however the path is spelled.

#include <gtest/gtest.h>

#include "support/paired_agent.hpp"
#include "support/raw_connection.hpp"

namespace agent_contract {
namespace {

class RelayTest : public PairedAgentTest {
 protected:
  void SetUp() override {
    PairedAgentTest::SetUp();
    scratch.write("secret.txt", "outside\n");
    scratch.write("share/sub/deep.txt", "deep\n");
    scratch.make_dir("outside-dir");
    std::filesystem::create_symlink(scratch.path() / "secret.txt", share / "abs-link-out");
    std::filesystem::create_symlink("../../secret.txt", share / "sub" / "rel-link-out");
    std::filesystem::create_symlink(scratch.path() / "outside-dir", share / "dir-link-out");
    std::filesystem::create_symlink("hello.txt", share / "link-inside");
    worker = start_connected_worker();
  }

  std::unique_ptr<ChildProcess> worker;
};

enum class Op { list, read };

struct RelayCase {
  const char* name;
  Op op;
  std::string path;
  unsigned http_status;
  std::string body_contains;
};

const RelayCase kRelayCases[] = {
    {"list_root", Op::list, "", 200, "\"hello.txt\""},
    {"list_subfolder", Op::list, "sub", 200, "\"deep.txt\""},
    {"read_file", Op::read, "hello.txt", 200, "hello\n"},
    {"read_nested_file", Op::read, "sub/deep.txt", 200, "deep\n"},
    {"read_link_inside", Op::read, "link-inside", 200, "hello\n"},
    {"read_missing", Op::read, "nope.txt", 404, "not_found"},
    {"list_dotdot", Op::list, "..", 403, "invalid_path"},
    {"list_dotdot_after_descent", Op::list, "sub/../..", 403, "invalid_path"},
    {"read_dotdot", Op::read, "../secret.txt", 403, "invalid_path"},
    {"read_dotdot_inside_path", Op::read, "sub/../../secret.txt", 403, "invalid_path"},
    {"list_absolute", Op::list, "/", 403, "invalid_path"},
    {"read_absolute", Op::read, "/etc/passwd", 403, "invalid_path"},
    {"read_absolute_into_share", Op::read, "/hello.txt", 403, "invalid_path"},
    {"read_absolute_link_out", Op::read, "abs-link-out", 403, "outside_root"},
    {"read_relative_link_out", Op::read, "sub/rel-link-out", 403, "outside_root"},
    {"list_folder_link_out", Op::list, "dir-link-out", 403, "outside_root"},
    // libsoup's own query reading stops at an escaped NUL and would answer hello.txt.
    {"read_nul_in_query", Op::read, std::string("hello.txt\0../../etc/passwd", 26), 400,
     "bad_request"},
    {"list_nul_in_query", Op::list, std::string("sub\0/../..", 10), 400, "bad_request"},
};

TEST_F(RelayTest, ServesTheSharedFolderAndRefusesEveryWayOut) {
  for (const RelayCase& c : kRelayCases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = c.op == Op::list ? browser.list(c.path) : browser.download(c.path);
    EXPECT_EQ(reply.status, c.http_status) << reply.body;
    EXPECT_NE(reply.body.find(c.body_contains), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("outside\n"), std::string::npos) << "secret content leaked";
  }
}

TEST_F(RelayTest, ListingsLeaveOutLinksThatLeadOutside) {
  HttpReply root = browser.list("");
  ASSERT_EQ(root.status, 200u) << root.body;
  EXPECT_NE(root.body.find("link-inside"), std::string::npos);
  EXPECT_EQ(root.body.find("abs-link-out"), std::string::npos);
  EXPECT_EQ(root.body.find("dir-link-out"), std::string::npos);
}

TEST_F(RelayTest, OnlyThePairedBrowserSessionReachesTheFolder) {
  BrowserSession stranger(service.base_url());
  EXPECT_EQ(stranger.list("").status, 401u);
  stranger.new_pair_code();  // a session of its own, paired with nothing
  EXPECT_EQ(stranger.list("").status, 409u);
  EXPECT_EQ(stranger.download("hello.txt").status, 409u);
}

// Cookies ignore ports: any program serving another port of this address can plant one in the
// browser. A planted session must never become the page's, or the page would show that program's
// pair code and the person would pair their computer with it.
TEST_F(RelayTest, ACookiePlantedByAnotherPortOpensNoSession) {
  BrowserSession attacker(service.base_url());
  attacker.new_pair_code();
  const std::string planted =
      "Cookie: zelvane_session=" + attacker.session_id().value_or("") + "\r\n";

  RawConnection asking(service.port());
  ASSERT_TRUE(asking.send(request_head("GET", "/api/v1/session", planted)));
  auto session = asking.read_response();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->status, 401u) << session->body;

  RawConnection opening(service.port());
  ASSERT_TRUE(opening.send(request_head("POST", "/api/v1/session/pair-code",
                                        planted + "Content-Type: application/json\r\n"
                                                  "Content-Length: 2\r\n") +
                           "{}"));
  auto opened = opening.read_response();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->status, 201u) << opened->body;
  auto body = nlohmann::json::parse(opened->body, nullptr, false);
  EXPECT_NE(body.value("session", ""), attacker.session_id().value_or("")) << opened->body;
  EXPECT_EQ(opened->headers.count("set-cookie"), 0u);
}

struct TicketCase {
  const char* name;
  std::string target;  // "@T@" stands for the session's file ticket
  unsigned status;
};

// Parameters print as their names, not as bytes.
void PrintTo(const TicketCase& c, std::ostream* out) {
  *out << c.name;
}

class FileTickets : public RelayTest, public ::testing::WithParamInterface<TicketCase> {};

// What cannot send a header (a download link, an image) carries a ticket in its address: it
// opens the session's files and nothing else.
TEST_P(FileTickets, OpenOnlyTheSessionsFiles) {
  HttpReply listing = browser.list("");
  ASSERT_EQ(listing.status, 200u) << listing.body;
  const std::string ticket = listing.json().value("fileTicket", "");
  ASSERT_FALSE(ticket.empty()) << listing.body;
  std::string target = GetParam().target;
  target.replace(target.find("@T@"), 3, ticket);

  RawConnection connection(service.port());
  ASSERT_TRUE(connection.send(request_head("GET", target)));
  auto answer = connection.read_response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, GetParam().status) << answer->body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileTickets,
    ::testing::Values(
        TicketCase{"a_file", "/api/v1/session/file?path=hello.txt&ticket=@T@", 200},
        TicketCase{"a_preview", "/api/v1/session/file?path=hello.txt&inline=1&ticket=@T@", 200},
        TicketCase{"a_listing", "/api/v1/session/files?path=&ticket=@T@", 401},
        TicketCase{"the_session", "/api/v1/session?ticket=@T@", 401},
        TicketCase{"a_made_up_ticket", "/api/v1/session/file?path=hello.txt&ticket=x@T@", 401}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_contract
