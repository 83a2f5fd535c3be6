#pragma once

// Every byte a client sends reaches libsoup through this screen, which refuses what libsoup would
// read differently from the HTTP rules, or keep in memory for it:
// - libsoup 3.2 leaks the path of every request whose body it cannot frame (a Transfer-Encoding it
//   does not know, a Content-Length that is not a number), up to 64 KiB a request. The service
//   takes no body without a plain Content-Length, so any Transfer-Encoding is answered 411 and a
//   Content-Length that is not one decimal number 400.
// - A header continued on the next line (obs-fold) or a blank before a header's colon is read one
//   way by a screen and another by libsoup, and libsoup keeps the rest of such a head for good;
//   HTTP/1.1 says a server must reject the blank and may reject the fold: both are answered 400.
// - A Content-Length is judged whole, however long its line: libsoup takes digits between blanks
//   and refuses anything else after it has kept the path, so anything else is answered 400 here.
// - Lines of bare CRs before the request line are skipped as libsoup skips them, a head that is
//   empty where libsoup ends it is answered 400, and so is a request line whose target does not
//   end on it (libsoup reads a target across lines): the request line screened is the one libsoup
//   reads. A request target longer than any path the agent takes is answered 414 before libsoup
//   holds it.
// - On an agent's link, a message sent in fragments is bounded as a whole (libsoup bounds each
//   fragment only), and a compressed frame ends the link: compression is never agreed.
// A refused request gets one answer, then the connection ends; libsoup never sees its head whole.

#include <gio/gio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvane::service {

// Follows the requests in the bytes a client sends (heads, then Content-Length bodies) and, once
// the connection is an agent's link, its WebSocket frames. Pure; fed in any pieces.
class HeadScreen {
 public:
  enum class Refusal {
    none,
    transfer_encoding,     // 411
    bad_length,            // 400
    bad_header,            // 400: obs-fold, or a blank before the colon
    bad_request_line,      // 400: an empty head, or a request line that does not end its target
    target_too_long,       // 414
    link_message_too_big,  // a WebSocket message over the link's cap, or a compressed frame
  };
  struct Verdict {
    std::size_t pass = 0;             // how many of the bytes fed may go on to libsoup
    Refusal refusal = Refusal::none;  // when set, the rest and everything after must not
  };

  // The longest request target taken: a path of the agent's 4,096 bytes, every byte escaped.
  static constexpr std::size_t kMaxTargetBytes = 16 * 1024;

  Verdict feed(const char* data, std::size_t size);

  // The connection now speaks another protocol (a transfer): nothing is screened.
  void switch_to_raw() { mode_ = Mode::raw; }
  // The connection is now an agent's link: its client frames are followed, and a message of more
  // than `max_message_bytes` (its fragments together) is refused.
  void switch_to_websocket(std::uint64_t max_message_bytes);
  // The link's peer has proved who it is: frames from now on are screened against
  // `max_message_bytes`, never less than before.
  void widen_link_messages(std::uint64_t max_message_bytes) {
    max_message_bytes_ = std::max(max_message_bytes_, max_message_bytes);
  }

 private:
  enum class Mode { head, body, raw, websocket, refused };
  Refusal head_byte(char c);
  Refusal request_line_byte(char c);
  Refusal header_byte(char c);
  Refusal length_byte(char c);
  Refusal end_of_line();
  Refusal frame_byte(const char* data, std::size_t size, std::size_t& done);
  void refuse(Refusal refusal) {
    mode_ = Mode::refused;
    refusal_ = refusal;
  }

  Mode mode_ = Mode::head;
  // The current head line, followed byte by byte and never kept whole.
  std::size_t line_length_ = 0;
  bool line_only_cr_ = true;  // every byte of the line so far is a CR
  char previous_ = '\0';      // the byte before this one on the current line
  // Bytes of this head so far, blank lines before its request line included; libsoup ends a head
  // at a blank line only once it holds a few bytes. Counted up to kHeadEndMinimum.
  std::size_t head_bytes_ = 0;
  bool request_line_seen_ = false;
  enum class RequestPart { method, gap, target, after_target };
  RequestPart request_part_ = RequestPart::method;
  std::size_t target_length_ = 0;
  // A header line: its name up to kMaxKeptName (lower case), then its value if that matters here.
  enum class Field { name, other, content_length };
  Field field_ = Field::name;
  std::string name_;
  enum class LengthPart { before, digits, after };
  LengthPart length_part_ = LengthPart::before;
  std::uint64_t length_value_ = 0;
  std::uint64_t content_length_ = 0;
  int content_length_headers_ = 0;
  Refusal refusal_ = Refusal::none;
  std::uint64_t body_left_ = 0;

  // WebSocket frames.
  std::uint64_t max_message_bytes_ = 0;
  std::string frame_head_;           // the frame header read so far
  std::uint64_t payload_left_ = 0;   // of the current frame
  std::uint64_t message_bytes_ = 0;  // of the data message under way, its fragments together
};

// A stream for libsoup that reads `connection` through a HeadScreen of its own, which `screen`
// names for as long as the stream lives (the output goes straight through). A refused request is
// answered on `socket` and then reads as the end of the stream. Returns a new reference.
GIOStream* screened_stream(GIOStream* connection, GSocket* socket, HeadScreen** screen);

}  // namespace zelvane::service
