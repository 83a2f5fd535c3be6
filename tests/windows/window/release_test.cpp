// What the shipped zelvane.exe carries and how the Windows window names
// things: its manifest and version resources read back from the built file,
// its size, the text of a failed call, and the names of the one-instance
// objects (one Windows session under Wine, so the name is what can be shown).

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "shell_win32/hresult_text.hpp"
#include "shell_win32/instance_names.hpp"
#include "wide_text_win32.hpp"

namespace zelvane {
namespace {

using platform::from_wide;
using platform::to_wide;

// Debug information kept in the file would make it ten times this.
constexpr std::uintmax_t kShippedSizeLimit = 8u << 20;

// The file is looked for in the directory of the running test program, so the two have to lie side
// by side before these tests start.
std::string shipped_executable() {
  return *platform::parent_directory(*platform::current_executable_path()) + "\\zelvane.exe";
}

// The executable's manifest (resource 1 of type RT_MANIFEST), as text.
std::string manifest_of(const std::string& executable) {
  // Mapping the file as data runs none of its code and loads none of the DLLs it needs; only its
  // resources can be read.
  HMODULE image = ::LoadLibraryExW(to_wide(executable).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr) return {};
  // A locked resource points into the mapped image, so the text is copied here before FreeLibrary
  // takes that memory away.
  std::string text;
  if (HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    HGLOBAL loaded = ::LoadResource(image, found);
    const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    // A resource has no terminating NUL to stop at, so its length has to come from SizeofResource.
    if (bytes != nullptr) text.assign(bytes, ::SizeofResource(image, found));
  }
  ::FreeLibrary(image);
  return text;
}

// One string of the executable's version information (US English, Unicode).
std::string version_string(const std::string& executable, const std::string& name) {
  std::wstring path = to_wide(executable);
  DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
  if (size == 0) return {};
  std::vector<BYTE> info(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, info.data())) return {};
  void* value = nullptr;
  UINT length = 0;
  // The block name is two hexadecimal numbers: 0409 for the language and 04B0 (1200) for the code
  // page. "CompanyName" is looked up as \StringFileInfo\040904B0\CompanyName, so strings stored
  // under another language are not found.
  std::wstring key = L"\\StringFileInfo\\040904B0\\" + to_wide(name);
  if (!::VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return {};
  // The value points into `info`, so it is turned into a string of its own before that buffer is
  // destroyed.
  return from_wide(static_cast<const wchar_t*>(value));
}

TEST(ShippedExecutable, RunsAsItsUserAndTakesLongPaths) {
  std::string manifest = manifest_of(shipped_executable());
  ASSERT_FALSE(manifest.empty()) << "no manifest in " << shipped_executable();
  // The manifest is searched as plain text, not parsed, so spacing and the order of attributes
  // count: `level` has to come first in the element.
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker")"), std::string::npos)
      << manifest;
  // Matching only from the end of the opening tag accepts whatever namespace declaration the
  // element carries.
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
}

TEST(ShippedExecutable, NamesItsMakerAndCopyright) {
  std::string executable = shipped_executable();
  EXPECT_EQ(version_string(executable, "CompanyName"), ZELVANE_EXPECTED_COMPANY);
  EXPECT_EQ(version_string(executable, "LegalCopyright"), ZELVANE_EXPECTED_COPYRIGHT);
  EXPECT_EQ(version_string(executable, "ProductName"), "Zelvane");
}

TEST(ShippedExecutable, CarriesNoDebugInformation) {
  auto size = std::filesystem::file_size(to_wide(shipped_executable()));
  // The limit is 8 * 2^20 = 8388608 bytes, and a file of exactly that size already fails.
  EXPECT_LT(size, kShippedSizeLimit) << size << " bytes";
  // The build keeps it beside the built executable instead.
  EXPECT_TRUE(std::filesystem::exists(to_wide(ZELVANE_BUILT_EXECUTABLE ".debug")));
}

// An outcome, the code its text must end with, and whether Windows has a sentence of its own for
// it.
struct HresultCase {
  HRESULT outcome;
  const char* code;
  bool system_knows_it;
};

class HresultText : public ::testing::TestWithParam<HresultCase> {};

TEST_P(HresultText, GivesTheSystemsSentenceAndTheCodeInHexadecimal) {
  const auto& c = GetParam();
  std::string text = shell_win32::hresult_text(c.outcome);
  std::string suffix = std::string(" (") + c.code + ")";
  // The text must be longer than the suffix, so an empty sentence fails too. This has to be an
  // ASSERT: with a shorter text the subtraction below would wrap around.
  ASSERT_TRUE(text.size() > suffix.size() && text.ends_with(suffix)) << text;
  std::string sentence = text.substr(0, text.size() - suffix.size());
  // Comparing the two booleans checks both directions: a known code must not fall back to "Unknown
  // error", and an unknown one must.
  EXPECT_EQ(sentence == "Unknown error", !c.system_knows_it) << text;
  // The sentences Windows returns usually end in a line break, which must not reach the text.
  EXPECT_EQ(sentence.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("os error"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HresultText,
    ::testing::Values(HresultCase{E_FAIL, "0x80004005", true},
                      HresultCase{E_ACCESSDENIED, "0x80070005", true},
                      HresultCase{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "0x80070002", true},
                      HresultCase{E_OUTOFMEMORY, "0x8007000E", true},
                      HresultCase{static_cast<HRESULT>(0x8BADF00D), "0x8BADF00D", false}));

struct NameCase {
  std::wstring name;
  std::wstring expected;
};

class InstanceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(InstanceNames, CarryTheNamespaceTheApplicationAndTheUser) {
  EXPECT_EQ(GetParam().name, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceNames,
    ::testing::Values(
        NameCase{shell_win32::user_wide_object_name(L"S-1-5-21-1-2-3-1001", L"instance"),
                 L"Global\\com.quorlin.zelvane.S-1-5-21-1-2-3-1001.instance"},
        NameCase{shell_win32::user_wide_object_name(L"S-1-5-21-1-2-3-1002", L"instance"),
                 L"Global\\com.quorlin.zelvane.S-1-5-21-1-2-3-1002.instance"},
        NameCase{shell_win32::session_object_name(L"S-1-5-21-1-2-3-1001", L"process"),
                 L"Local\\com.quorlin.zelvane.S-1-5-21-1-2-3-1001.process"}));

// The table uses made-up SIDs; this takes the SID of the account running the test through the same
// naming function.
TEST(CurrentUser, HasASidThatNamesTheInstance) {
  auto sid = shell_win32::current_user_sid();
  ASSERT_TRUE(sid.ok()) << sid.error();
  EXPECT_TRUE(sid->starts_with(L"S-1-")) << from_wide(*sid);
  auto name = shell_win32::user_wide_object_name(*sid, L"instance");
  EXPECT_TRUE(name.starts_with(L"Global\\")) << from_wide(name);
  EXPECT_NE(name.find(*sid), std::wstring::npos);
}

}  // namespace
}  // namespace zelvane
