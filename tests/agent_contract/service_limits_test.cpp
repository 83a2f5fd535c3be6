// The service under the attacks a local process can make on loopback: too many connections, slow
// or silent ones, bodies too large for it to read, JSON nested too deep. After each, it still
// answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "support/fake_agent.hpp"
#include "support/raw_connection.hpp"
#include "support/service_process.hpp"

namespace agent_contract {
namespace {

// The service is started with this many descriptors (soft and hard), so the attack needs few.
constexpr unsigned kDescriptorLimit = 64;
// More connections than the service can hold with kDescriptorLimit descriptors.
constexpr int kFloodConnections = 96;
// The service gives a connection this long to send its first request (checked every second).
constexpr auto kRequestDeadline = 10s;

bool page_answers(unsigned port) {
  RawConnection connection(port);
  if (!connection.send(request_head("GET", "/"))) return false;
  auto response = connection.read_response();
  return response && response->status == 200;
}

// Connections that send nothing, or half a request, are closed once their time to send a request
// is up; those above the cap are answered 503 at once. After the flood the service answers again.
TEST(ServiceLimits, SurvivesADescriptorFloodOfSilentAndSlowConnections) {
  ServiceProcess service({}, kDescriptorLimit);
  RawConnection partial(service.port());
  ASSERT_TRUE(partial.send("GET / HTTP/1.1\r\nHo"));

  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < kFloodConnections; ++i) {
    flood.push_back(std::make_unique<RawConnection>(service.port()));
  }
  int refused = 0;
  for (auto& connection : flood) {
    auto response = connection->read_response(kRequestDeadline + kPatience);
    if (response) {
      EXPECT_EQ(response->status, 503u);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0) << "the cap must answer, not leave connections hanging";
  EXPECT_LT(refused, kFloodConnections) << "connections below the cap are accepted";
  EXPECT_TRUE(partial.ends_within(kRequestDeadline + kPatience));
  flood.clear();

  EXPECT_TRUE(eventually([&] { return page_answers(service.port()); }))
      << "the listener must be watched again once the flood is gone";
}

struct HeadCase {
  const char* name;
  std::string head;  // sent without any body, even when it announces one
  unsigned status;
  const char* error;
};

// Parameters print as their names, not as bytes.
void PrintTo(const HeadCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedOnTheHeaders : public ::testing::TestWithParam<HeadCase> {};

TEST_P(RefusedOnTheHeaders, BeforeAnyBodyIsSent) {
  const HeadCase& c = GetParam();
  ServiceProcess service;
  RawConnection connection(service.port());
  ASSERT_TRUE(connection.send(c.head));

  auto response = connection.read_response();
  ASSERT_TRUE(response.has_value()) << "no answer while the body is still unsent";
  EXPECT_EQ(response->status, c.status);
  EXPECT_NE(response->body.find(c.error), std::string::npos) << response->body;
  EXPECT_EQ(connection.read_exactly(1), "") << "one answer, then the connection ends";
  EXPECT_TRUE(page_answers(service.port()));
}

const std::string kJson = "Content-Type: application/json\r\n";
// A Content-Length libsoup refuses only after it has kept the request's path: past the first 256
// bytes of its line, where the screen stopped looking.
const std::string kLengthThenBlanksThenMore = "Content-Length: 0" + std::string(300, ' ') + "x\r\n";
// libsoup skips every CR and LF before a request line: this line is not the request line.
const std::string kBareCrs = "\r\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOnTheHeaders,
    ::testing::Values(
        HeadCase{
            "huge_json_body",
            request_head("POST", "/api/v1/agent/redeem", kJson + "Content-Length: 300000000\r\n"),
            413, "body_too_large"},
        HeadCase{"huge_text_body",
                 request_head("POST", "/api/v1/session/pair-code",
                              "Content-Type: text/plain\r\nContent-Length: 300000000\r\n"),
                 413, "body_too_large"},
        HeadCase{"malformed_content_length",
                 request_head("POST", "/api/v1/agent/redeem", kJson + "Content-Length: 2x\r\n"),
                 400, "bad_request"},
        HeadCase{"two_content_lengths",
                 request_head("POST", "/api/v1/agent/redeem",
                              kJson + "Content-Length: 2\r\nContent-Length: 3\r\n"),
                 400, "bad_request"},
        HeadCase{
            "unknown_transfer_encoding",
            request_head("POST", "/api/v1/agent/redeem", kJson + "Transfer-Encoding: gzip\r\n"),
            411, "length_required"},
        HeadCase{
            "chunked_body",
            request_head("POST", "/api/v1/agent/redeem", kJson + "Transfer-Encoding: chunked\r\n"),
            411, "length_required"},
        HeadCase{"text_body",
                 request_head("POST", "/api/v1/session/pair-code",
                              "Content-Type: text/plain\r\nContent-Length: 2\r\n"),
                 403, "bad_origin"},
        HeadCase{"foreign_origin",
                 request_head("POST", "/api/v1/session/pair-code",
                              kJson + "Origin: http://evil.example\r\nContent-Length: 2\r\n"),
                 403, "bad_origin"},
        HeadCase{"foreign_origin_get",
                 request_head("GET", "/api/v1/session", "Origin: http://evil.example\r\n"), 403,
                 "bad_origin"},
        HeadCase{"rebound_host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421, "bad_host"},
        // libsoup reads these two heads otherwise than the rules do, and keeps what it read.
        HeadCase{"folded_header", request_head("GET", "/api/v1/session", "X-Note: one\r\n two\r\n"),
                 400, "bad_request"},
        HeadCase{"blank_before_colon",
                 request_head("POST", "/api/v1/agent/redeem", kJson + "Content-Length : 2\r\n"),
                 400, "bad_request"},
        HeadCase{"long_target", request_head("GET", "/" + std::string(20000, 't')), 414,
                 "uri_too_long"},
        // The screen reads the same request line and the same Content-Length as libsoup does.
        HeadCase{"length_with_more_after_its_blanks",
                 request_head("GET", "/api/v1/session", kLengthThenBlanksThenMore), 400,
                 "bad_request"},
        HeadCase{"length_with_a_sign",
                 request_head("POST", "/api/v1/agent/redeem", kJson + "Content-Length: +2\r\n"),
                 400, "bad_request"},
        HeadCase{"long_target_after_bare_crs",
                 kBareCrs + request_head("GET", "/" + std::string(20000, 't')), 414,
                 "uri_too_long"},
        HeadCase{"long_target_across_lines",
                 "GET /a\n" + request_head("GET", "/" + std::string(20000, 't')), 400,
                 "bad_request"},
        HeadCase{"empty_head", "\r\n\r\n\r\n" + request_head("GET", "/"), 400, "bad_request"},
        HeadCase{"long_path_in_the_share",
                 request_head("GET", "/api/v1/session/files?path=" + std::string(5000, 'p')), 414,
                 "uri_too_long"},
        HeadCase{"rebound_host_with_body",
                 "POST /api/v1/agent/redeem HTTP/1.1\r\nHost: evil.example:8787\r\n" + kJson +
                     "Content-Length: 50000000\r\n\r\n",
                 421, "bad_host"}),
    [](const auto& info) { return std::string(info.param.name); });

// A browser keeps its connection alive and closes it when it likes; every page visit did so, and
// so may any local program asking for a link it is refused. Ten times the connection cap of such
// requests, and nothing is left over.
TEST(ServiceLimits, ConnectionsKeptAliveAndClosedByTheirClientsAreFreed) {
  constexpr int kRequests = 200;
  const std::pair<std::string, unsigned> kinds[] = {
      {request_head("GET", "/page.css", "Connection: keep-alive\r\n"), 200},
      {request_head("GET", "/api/v1/agent/ws",
                    "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n"
                    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Zelvane-Device: dev_nobody\r\nZelvane-Nonce: " +
                        std::string(64, 'a') + "\r\n"),
       401},
  };
  ServiceProcess service({}, kDescriptorLimit);
  ASSERT_TRUE(page_answers(service.port()));
  const unsigned before = open_descriptors(service.process().pid());

  for (const auto& [head, status] : kinds) {
    for (int i = 0; i < kRequests; ++i) {
      RawConnection client(service.port());
      ASSERT_TRUE(client.send(head));
      auto response = client.read_response();
      ASSERT_TRUE(response.has_value()) << "request " << i;
      ASSERT_EQ(response->status, status) << "request " << i << ": " << response->body;
    }
  }
  EXPECT_TRUE(page_answers(service.port()));
  EXPECT_TRUE(eventually([&] { return open_descriptors(service.process().pid()) <= before; }))
      << open_descriptors(service.process().pid()) << " descriptors open, " << before << " before";
}

// A download whose agent stops early (the file changed while it was read, as a log being written
// does) is ended short for the browser; its connection must end with it. Each cut used to keep
// a descriptor and a place under the cap, until every request was answered 503.
TEST(ServiceLimits, DownloadsCutShortLeaveNothingBehind) {
  // Five times the connection cap under kDescriptorLimit.
  constexpr int kCutDownloads = 200;
  constexpr std::uint64_t kPromised = 1 << 20;
  ServiceProcess service({}, kDescriptorLimit);
  FakeAgent agent(service.port());
  ASSERT_TRUE(page_answers(service.port()));
  const unsigned before = open_descriptors(service.process().pid());

  for (int i = 0; i < kCutDownloads; ++i) {
    SCOPED_TRACE(i);
    RawConnection browser = agent.request_file("log.txt");
    auto read = agent.next_read();
    ASSERT_TRUE(read.has_value()) << "the download must go out";
    ASSERT_TRUE(agent.promise(*read, kPromised));
    {
      auto transfer = agent.open_transfer(*read);
      ASSERT_TRUE(transfer.has_value());
      ASSERT_TRUE(transfer->send(std::string(1000, 'x')));
    }
    std::string ignored;
    EXPECT_LT(browser.discard(2 * kPromised, ignored, 0, kPatience), kPromised);
    EXPECT_TRUE(browser.ended()) << "the browser must see its download end";
  }
  EXPECT_TRUE(page_answers(service.port()));
  EXPECT_TRUE(eventually([&] { return open_descriptors(service.process().pid()) <= before; }))
      << open_descriptors(service.process().pid()) << " descriptors open, " << before << " before";
}

TEST(ServiceLimits, AnOversizedBodyIsNeverReadIntoMemory) {
  ServiceProcess service;
  RawConnection connection(service.port());
  ASSERT_TRUE(
      connection.send(request_head("POST", "/api/v1/session/pair-code",
                                   "Content-Type: text/plain\r\nContent-Length: 300000000\r\n")));
  // The service has answered and ended the connection: most of this never arrives.
  const std::string chunk(1 << 20, 'x');
  for (int sent = 0; sent < 64 && connection.send(chunk); ++sent) {
  }
  if (kMemoryIsMeasurable) {
    EXPECT_LT(peak_memory_kib(service.process().pid()), 48ul * 1024);
  }
  EXPECT_TRUE(page_answers(service.port()));
}

// libsoup itself leaks the path of each request whose body it cannot frame (an unknown
// Transfer-Encoding, a Content-Length that is no number); the service stops such requests before
// libsoup reads their whole head.
TEST(ServiceLimits, RequestsNamingATransferEncodingCostNoMemory) {
  constexpr int kRequests = 600;
  // As long as a request target may be.
  const std::string long_path = "/" + std::string(15000, 'p');
  ServiceProcess service;
  ASSERT_TRUE(page_answers(service.port()));
  const unsigned long before = resident_memory_kib(service.process().pid());

  for (int i = 0; i < kRequests; ++i) {
    RawConnection connection(service.port());
    ASSERT_TRUE(connection.send(request_head("GET", long_path, "Transfer-Encoding: x\r\n")));
    auto response = connection.read_response();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 411u);
  }
  // Leaked, the paths alone would be 600 x 15 KB = 9 MB.
  if (kMemoryIsMeasurable) {
    EXPECT_LT(resident_memory_kib(service.process().pid()), before + 4 * 1024);
  }
  EXPECT_TRUE(page_answers(service.port()));
}

// Both gaps at once: a request line after bare CRs escaped the target bound, and a Content-Length
// with more after its blanks made libsoup keep that target; about 58 KiB a request, for good.
TEST(ServiceLimits, HeadsLibsoupReadsOtherwiseCostNoMemory) {
  constexpr int kRequests = 2000;
  // The service's first requests grow its allocator's pools once; the bound holds after them.
  constexpr int kWarmUpRequests = 20;
  const std::string head =
      kBareCrs + request_head("GET", "/" + std::string(60000, 't'), kLengthThenBlanksThenMore);
  ServiceProcess service;
  ASSERT_TRUE(page_answers(service.port()));
  unsigned long before = 0;
  for (int i = 0; i < kWarmUpRequests + kRequests; ++i) {
    if (i == kWarmUpRequests) before = resident_memory_kib(service.process().pid());
    RawConnection connection(service.port());
    ASSERT_TRUE(connection.send(head));
    auto response = connection.read_response();
    ASSERT_TRUE(response.has_value()) << "request " << i;
    ASSERT_EQ(response->status, 414u) << "request " << i << ": " << response->body;
  }
  // Kept, the targets alone would be 2,000 x 60 KB = 120 MB.
  if (kMemoryIsMeasurable) {
    EXPECT_LT(resident_memory_kib(service.process().pid()), before + 1024);
  }
  EXPECT_TRUE(page_answers(service.port()));
  RawConnection after_crs(service.port());
  ASSERT_TRUE(after_crs.send(kBareCrs + request_head("GET", "/")));
  auto response = after_crs.read_response();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200u) << "a request line after bare CRs is still a request";
}

TEST(ServiceLimits, DeeplyNestedJsonIsABadRequest) {
  ServiceProcess service;
  const std::string deep(60000, '[');
  RawConnection connection(service.port());
  ASSERT_TRUE(connection.send(
      request_head("POST", "/api/v1/agent/redeem",
                   kJson + "Content-Length: " + std::to_string(deep.size()) + "\r\n") +
      deep));
  auto response = connection.read_response();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 400u);
  EXPECT_TRUE(page_answers(service.port()));
}

}  // namespace
}  // namespace agent_contract
