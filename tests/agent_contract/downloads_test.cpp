// Files of any size through the service and the agent: streamed with bounded memory, resumed from
// a range, never mixed from two versions, and previewed only as types that cannot run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/paired_agent.hpp"
#include "support/raw_connection.hpp"

namespace agent_contract {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;
const std::string kTail = "TAIL";
// Far above what either program holds for a download (about 12 MiB measured), far below the file.
constexpr unsigned long kMemoryBoundKib = 64 * 1024;
// Time for a gibibyte on a slow, loaded machine.
constexpr auto kTransferPatience = 180s;

class Downloads : public PairedAgentTest {
 protected:
  void SetUp() override {
    PairedAgentTest::SetUp();
    // Sparse: a gibibyte of zeros that costs no disk, and four bytes to recognise its end.
    big = share / "big.bin";
    { std::ofstream create(big); }
    std::filesystem::resize_file(big, kGiB);
    write_at(kGiB - kTail.size(), kTail);
    worker = start_connected_worker();
  }

  void write_at(std::uint64_t offset, const std::string& bytes) const {
    int fd = open(big.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  // Sends the download request for `path` byte by byte, as a browser with the session would.
  RawConnection request_file(const std::string& path, const std::string& headers = "") {
    RawConnection connection(service.port());
    connection.send(
        request_head("GET", BrowserSession::file_target(path), browser.session_header() + headers));
    return connection;
  }

  std::filesystem::path big;
  std::unique_ptr<ChildProcess> worker;
};

TEST_F(Downloads, AGibibyteStreamsWithBoundedMemoryAndResumesFromARange) {
  RawConnection whole = request_file("big.bin");
  auto head = whole.read_response(kPatience, /*with_body=*/false);
  ASSERT_TRUE(head.has_value());
  ASSERT_EQ(head->status, 200u);
  EXPECT_EQ(head->headers["content-length"], std::to_string(kGiB));
  const std::string etag = head->headers["etag"];
  ASSERT_FALSE(etag.empty());

  std::string tail;
  EXPECT_EQ(whole.discard(kGiB, tail, kTail.size(), kTransferPatience), kGiB);
  EXPECT_EQ(tail, kTail);
  if (kMemoryIsMeasurable) {
    EXPECT_LT(peak_memory_kib(service.process().pid()), kMemoryBoundKib);
    EXPECT_LT(peak_memory_kib(worker->pid()), kMemoryBoundKib);
  }

  const std::string last = std::to_string(kGiB - kTail.size());
  HttpReply resumed =
      browser.download("big.bin", {{"Range", "bytes=" + last + "-"}, {"If-Range", etag}});
  EXPECT_EQ(resumed.status, 206u);
  EXPECT_EQ(resumed.body, kTail);
  EXPECT_EQ(resumed.headers["content-range"],
            "bytes " + last + "-" + std::to_string(kGiB - 1) + "/" + std::to_string(kGiB));
}

struct RangeCase {
  const char* name;
  std::map<std::string, std::string> headers;
  unsigned status;
  std::string body;
  std::string content_range;
};

// Parameters print as their names, not as bytes.
void PrintTo(const RangeCase& c, std::ostream* out) {
  *out << c.name;
}

class Ranges : public PairedAgentTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Ranges, OfASmallFile) {
  const RangeCase& c = GetParam();
  auto worker = start_connected_worker();
  HttpReply reply = browser.download("hello.txt", c.headers);
  EXPECT_EQ(reply.status, c.status) << reply.body;
  if (c.status < 400) {
    EXPECT_EQ(reply.body, c.body);
  }
  EXPECT_EQ(reply.headers["content-range"], c.content_range);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ranges,
    ::testing::Values(
        RangeCase{"whole", {}, 200, "hello\n", ""},
        RangeCase{"first_bytes", {{"Range", "bytes=0-3"}}, 206, "hell", "bytes 0-3/6"},
        RangeCase{"from_offset", {{"Range", "bytes=2-"}}, 206, "llo\n", "bytes 2-5/6"},
        RangeCase{"last_bytes", {{"Range", "bytes=-2"}}, 206, "o\n", "bytes 4-5/6"},
        RangeCase{"past_the_end", {{"Range", "bytes=6-"}}, 416, "", "bytes */6"},
        RangeCase{"for_another_version",
                  {{"Range", "bytes=0-3"}, {"If-Range", "\"stale\""}},
                  200,
                  "hello\n",
                  ""},
        RangeCase{"if_range_date",
                  {{"Range", "bytes=0-3"}, {"If-Range", "Wed, 21 Oct 2015 07:28:00 GMT"}},
                  200,
                  "hello\n",
                  ""},
        RangeCase{"several_ranges", {{"Range", "bytes=0-1,3-4"}}, 200, "hello\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Downloads, AFileThatChangesWhileItIsSentFailsInsteadOfMixing) {
  RawConnection reader = request_file("big.bin");
  auto head = reader.read_response(kPatience, /*with_body=*/false);
  ASSERT_TRUE(head.has_value());
  ASSERT_EQ(head->status, 200u);
  std::string ignored;
  // The agent reads ahead only as far as the buffers between it and this reader allow.
  ASSERT_EQ(reader.discard(kMiB, ignored, 0, kPatience), kMiB);

  write_at(kGiB / 2, "changed");

  const std::uint64_t rest = reader.discard(kGiB - kMiB, ignored, 0, kTransferPatience);
  EXPECT_LT(kMiB + rest, kGiB) << "the download must end short of its length";
}

struct PreviewCase {
  const char* name;
  const char* file;
  unsigned status;
  const char* type;
};

// Parameters print as their names, not as bytes.
void PrintTo(const PreviewCase& c, std::ostream* out) {
  *out << c.name;
}

class Previews : public PairedAgentTest, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(Previews, AreServedAsTypesThatCannotRun) {
  const PreviewCase& c = GetParam();
  scratch.write(std::string("share/") + c.file, "<script>alert(1)</script>");
  auto worker = start_connected_worker();
  HttpReply reply = browser.download(c.file, {}, /*preview=*/true);
  EXPECT_EQ(reply.status, c.status) << reply.body;
  if (c.status == 200) {
    EXPECT_EQ(reply.headers["content-type"], c.type);
    EXPECT_NE(reply.headers["content-security-policy"].find("sandbox"), std::string::npos);
    EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Previews,
    ::testing::Values(PreviewCase{"text", "notes.txt", 200, "text/plain; charset=utf-8"},
                      PreviewCase{"html_as_text", "page.html", 200, "text/plain; charset=utf-8"},
                      PreviewCase{"svg_as_text", "logo.svg", 200, "text/plain; charset=utf-8"},
                      PreviewCase{"image", "photo.PNG", 200, "image/png"},
                      PreviewCase{"anything_else", "tool.exe", 415, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_contract
