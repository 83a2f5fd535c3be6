#pragma once

// libsoup 3.2 leaks the path of every request whose body it cannot frame (a Transfer-Encoding it
// does not know, a Content-Length that is not a number), up to 64 KiB a request: a way for any
// local process to grow the service's memory without bound, one connection after another, before a
// handler of ours ever runs. The service takes no request body that is not sent with a plain
// Content-Length, so such a request head is stopped here, on its way in, before libsoup has read
// all of it: any Transfer-Encoding is answered 411, a Content-Length that is not one decimal number
// 400, and the connection ends.

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvane::service {

// Follows the requests in the bytes a client sends (heads, then Content-Length bodies) and finds
// the head lines that name a Transfer-Encoding. Pure; fed in any pieces.
class HeadScreen {
 public:
  enum class Refusal { none, transfer_encoding, bad_length };
  struct Verdict {
    std::size_t pass = 0;             // how many of the bytes fed may go on to libsoup
    Refusal refusal = Refusal::none;  // when set, the rest and everything after must not
  };

  Verdict feed(const char* data, std::size_t size);

  // The connection now speaks another protocol (WebSocket, a transfer): nothing is screened.
  void switch_to_raw() { mode_ = Mode::raw; }

 private:
  enum class Mode { head, body, raw, refused };
  void end_of_line();

  Mode mode_ = Mode::head;
  std::string line_;  // the current head line, cut at kMaxKeptLine
  bool request_line_seen_ = false;
  std::uint64_t content_length_ = 0;
  int content_length_headers_ = 0;
  Refusal refusal_ = Refusal::none;
  std::uint64_t body_left_ = 0;
};

// A stream for libsoup that reads `connection` through a HeadScreen of its own, which `screen`
// names for as long as the stream lives (the output goes straight through). A refused request is
// answered on `socket` and then reads as the end of the stream. Returns a new reference.
GIOStream* screened_stream(GIOStream* connection, GSocket* socket, HeadScreen** screen);

}  // namespace zelvane::service
