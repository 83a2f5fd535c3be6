// File names are bytes, and not always UTF-8: every file is listed under a readable name and
// downloads as itself, two names that read alike stay two files, and what a listing cannot offer
// is counted, never dropped without a word.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "support/paired_agent.hpp"
#include "support/raw_connection.hpp"

namespace agent_contract {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD as UTF-8

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The bytes a listed entry stands for: its hex when its name is not UTF-8, else its name.
std::string name_bytes(const nlohmann::json& entry) {
  if (entry.contains("nameHex")) return from_hex(entry["nameHex"].get<std::string>());
  return entry["name"].get<std::string>();
}

struct NameCase {
  const char* label;
  std::string name;     // the bytes on disk
  std::string display;  // what the browser is shown
};

const NameCase kNames[] = {
    {"latin1", "caf\xE9.txt", std::string("caf") + kReplacement + ".txt"},
    {"lone_continuation_byte", "\x80start.txt", std::string(kReplacement) + "start.txt"},
    {"look_alike_bytes", "inv\xFF.txt", std::string("inv") + kReplacement + ".txt"},
    {"look_alike_text", std::string("inv") + kReplacement + ".txt",
     std::string("inv") + kReplacement + ".txt"},
    {"plain", "plain.txt", "plain.txt"},
};

class FileNames : public PairedAgentTest {
 protected:
  void SetUp() override {
    PairedAgentTest::SetUp();
    std::filesystem::remove(share / "hello.txt");
    for (const NameCase& c : kNames)
      std::ofstream(share / c.name) << "content of " << c.label;
    worker = start_connected_worker();
  }

  std::unique_ptr<ChildProcess> worker;
};

TEST_F(FileNames, EveryNameIsListedReadablyAndDownloadsAsItself) {
  HttpReply listing = browser.list("");
  ASSERT_EQ(listing.status, 200u) << listing.body;
  const auto entries = listing.json()["entries"];
  ASSERT_EQ(entries.size(), std::size(kNames)) << listing.body;

  std::set<std::string> listed;
  for (const auto& entry : entries)
    listed.insert(name_bytes(entry));
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(listed.count(c.name), 1u) << "listed under other bytes";
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& e) { return name_bytes(e) == c.name; });
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ((*entry)["name"], c.display);

    HttpReply file = browser.download(c.name);
    EXPECT_EQ(file.status, 200u) << file.body;
    EXPECT_EQ(file.body, std::string("content of ") + c.label);
    EXPECT_NE(file.headers["content-disposition"].find("filename*=UTF-8''"), std::string::npos);
  }
}

TEST_F(FileNames, AFolderWhoseNameIsNotUtf8IsListedAndItsFilesDownload) {
  const std::string folder = "d\xE9p\xF4t";
  scratch.write("share/" + folder + "/inner.txt", "inner");

  HttpReply listing = browser.list(folder);
  ASSERT_EQ(listing.status, 200u) << listing.body;
  ASSERT_EQ(listing.json()["entries"].size(), 1u) << listing.body;
  EXPECT_EQ(listing.json()["entries"][0]["name"], "inner.txt");

  HttpReply file = browser.download(folder + "/inner.txt");
  EXPECT_EQ(file.status, 200u) << file.body;
  EXPECT_EQ(file.body, "inner");
}

// A name of 255 bytes that are not UTF-8 reads as 765 bytes once each is replaced; it is still a
// name of 255 bytes, and is offered like any other.
TEST_F(FileNames, NamesLongOnlyOnceReplacedAreListedAndDownload) {
  constexpr int kLongNames = 200;
  const auto crowded = scratch.make_dir("share/crowded");
  for (int i = 0; i < kLongNames; ++i) {
    std::string name(255, '\xFF');
    name.replace(0, 3, std::to_string(100 + i));
    std::ofstream(crowded / name) << i;
  }

  HttpReply listing = browser.list("crowded");
  ASSERT_EQ(listing.status, 200u) << listing.body.substr(0, 200);
  auto json = listing.json();
  EXPECT_EQ(json["truncated"], false);
  ASSERT_EQ(json["entries"].size(), static_cast<std::size_t>(kLongNames));
  const std::string last = name_bytes(json["entries"].back());
  EXPECT_EQ(last.size(), 255u);
  HttpReply file = browser.download("crowded/" + last);
  EXPECT_EQ(file.status, 200u) << file.body;
  EXPECT_EQ(file.body, std::to_string(std::stoi(last.substr(0, 3)) - 100));
}

// Whatever a listing leaves out, it counts by reason: a FIFO, a link out of the share and a link
// to nothing are not offered, and the browser hears how many of each.
TEST_F(FileNames, AListingCountsWhatItLeavesOut) {
  ASSERT_EQ(mkfifo((share / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(scratch.path(), share / "link-out");
  std::filesystem::create_symlink("nothing-here", share / "link-to-nothing");

  HttpReply listing = browser.list("");
  ASSERT_EQ(listing.status, 200u) << listing.body;
  EXPECT_EQ(listing.json()["omitted"],
            nlohmann::json({{"special_file", 1}, {"outside_root", 1}, {"broken_link", 1}}))
      << listing.body;
  EXPECT_EQ(listing.json()["entries"].size(), std::size(kNames));
}

// A path is named once, as text or as hex, and hex must be hex: anything else could say one path
// to one reader and another to the next.
TEST_F(FileNames, APathNamedTwiceOrInBadHexIsABadRequest) {
  const std::string root = browser.list("").json().value("rootId", "");
  ASSERT_FALSE(root.empty());
  const std::string queries[] = {"path=plain.txt&pathHex=706c61696e2e747874",
                                 "pathHex=706c61696e2e747874&path=plain.txt&root=" + root,
                                 "pathHex=zz", "pathHex=706", "pathHex=706c6&root=" + root};
  for (const std::string& query : queries) {
    for (const char* call : {"/api/v1/session/files?", "/api/v1/session/file?"}) {
      SCOPED_TRACE(call + query);
      RawConnection connection(service.port());
      ASSERT_TRUE(connection.send(request_head("GET", call + query, browser.session_header())));
      auto answer = connection.read_response();
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, 400u) << answer->body;
    }
  }
}

}  // namespace
}  // namespace agent_contract
