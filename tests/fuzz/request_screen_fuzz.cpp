// The same bytes to the request screen and to libsoup's own head parser. Whatever the screen lets
// through is read here as libsoup's server reads it: a head ends where libsoup ends it, and is
// parsed by soup_headers_parse_request. A head the screen passes whole must not be one libsoup
// refuses after taking its target (a length or encoding it cannot frame: it keeps the target for
// good then), nor one whose target is over the screen's bound; libsoup's own framing of the body
// decides where the next head starts, so a screen that frames it otherwise is caught on that head.
// A head libsoup refuses before it takes anything costs nothing and ends the comparison.
// The screen must also come to the same verdict whether fed at once or a byte at a time.

#include <libsoup/soup.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "request_screen.hpp"

namespace {

using zelvane::service::HeadScreen;

[[noreturn]] void fail(const char* what, std::size_t head_begin) {
  std::fprintf(stderr, "The screen passed a head libsoup reads otherwise: %s (head at byte %zu)\n",
               what, head_begin);
  std::abort();
}

// Where libsoup's server ends a head that starts `bytes`: after a line "\n" once the head holds
// two bytes, or "\r\n" once it holds three. Returns the head's length (the last line included) and
// the length libsoup parses, or nothing when the bytes end first.
struct HeadEnd {
  std::size_t whole;
  std::size_t parsed;
};
bool find_head_end(std::string_view bytes, HeadEnd& end) {
  std::size_t line = 0;
  for (;;) {
    const std::size_t newline = bytes.find('\n', line);
    if (newline == std::string_view::npos) return false;
    const std::size_t length = newline + 1 - line;
    if ((length == 1 && line >= 2) || (length == 2 && bytes[line] == '\r' && line >= 3)) {
      end = {newline + 1, line};
      return true;
    }
    line = newline + 1;
  }
}

HeadScreen::Verdict byte_by_byte(std::string_view bytes) {
  HeadScreen screen;
  HeadScreen::Verdict total;
  for (const char c : bytes) {
    const auto verdict = screen.feed(&c, 1);
    total.pass += verdict.pass;
    if (verdict.refusal != HeadScreen::Refusal::none) {
      total.refusal = verdict.refusal;
      break;
    }
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  HeadScreen screen;
  const auto verdict = screen.feed(bytes.data(), bytes.size());
  // Fed a byte at a time, the screen has handed on the start of a line before it refuses that
  // line; libsoup never sees such a line end, so nothing else may differ.
  const auto piecewise = byte_by_byte(bytes);
  if (piecewise.refusal != verdict.refusal || piecewise.pass < verdict.pass ||
      bytes.substr(verdict.pass, piecewise.pass - verdict.pass).find('\n') !=
          std::string_view::npos) {
    std::fprintf(stderr, "Fed at once: %zu passed; a byte at a time: %zu\n", verdict.pass,
                 piecewise.pass);
    std::abort();
  }

  const std::string_view passed = bytes.substr(0, verdict.pass);
  std::size_t begin = 0;
  HeadEnd end{};
  while (begin < passed.size() && find_head_end(passed.substr(begin), end)) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    char* target = nullptr;
    const guint status = soup_headers_parse_request(
        passed.data() + begin, static_cast<int>(end.parsed), headers, nullptr, &target, nullptr);
    const std::size_t target_size = target != nullptr ? std::strlen(target) : 0;
    g_free(target);
    const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
    const goffset body = soup_message_headers_get_content_length(headers);
    soup_message_headers_unref(headers);
    if (status != SOUP_STATUS_OK) break;

    if (target_size > HeadScreen::kMaxTargetBytes) fail("a target over the bound", begin);
    if (encoding == SOUP_ENCODING_UNRECOGNIZED) fail("a length libsoup refuses", begin);
    if (encoding != SOUP_ENCODING_NONE && encoding != SOUP_ENCODING_CONTENT_LENGTH) {
      fail("a body framed otherwise than by its length", begin);
    }
    if (encoding == SOUP_ENCODING_CONTENT_LENGTH && body < 0) fail("a length out of range", begin);
    begin += end.whole;
    if (encoding == SOUP_ENCODING_CONTENT_LENGTH) {
      begin += std::min(static_cast<std::size_t>(body), passed.size() - begin);
    }
  }
  return 0;
}
