#include "request_screen.hpp"

#include <algorithm>
#include <cctype>

#include "http_util.hpp"
#include "texts.hpp"

namespace zelvane::service {

namespace {

// Long enough for the names this screen looks for; a longer name is none of them.
constexpr std::size_t kMaxKeptName = 32;
// A request line holds a method and a version besides its target, and is bounded with them.
constexpr std::size_t kRequestLineExtra = 32;
// libsoup ends a head at an empty line only when the head before it holds at least two bytes (for
// "\n") or three (for "\r\n"); before that, such a line is one it skips.
constexpr std::size_t kHeadEndMinimum = 3;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

HeadScreen::Refusal HeadScreen::end_of_line() {
  const std::size_t before = head_bytes_;
  head_bytes_ = std::min(kHeadEndMinimum, head_bytes_ + line_length_ + 1);
  const bool empty = line_length_ == 0 || (line_length_ == 1 && line_only_cr_);
  const bool head_ends = empty && before >= line_length_ + 2;
  Refusal refusal = Refusal::none;
  if (head_ends && !request_line_seen_) {
    // libsoup reads an empty head here and refuses it.
    refusal = Refusal::bad_request_line;
  } else if (head_ends) {
    body_left_ = content_length_;
    mode_ = body_left_ > 0 ? Mode::body : Mode::head;
    request_line_seen_ = false;
    head_bytes_ = 0;
    content_length_ = 0;
    content_length_headers_ = 0;
  } else if (!request_line_seen_) {
    // libsoup skips every CR and LF before the request line; a line of them is no request line.
    if (!line_only_cr_) {
      if (request_part_ != RequestPart::after_target) refusal = Refusal::bad_request_line;
      request_line_seen_ = true;
    }
  } else if (field_ == Field::content_length) {
    if (length_part_ == LengthPart::before || ++content_length_headers_ > 1) {
      refusal = Refusal::bad_length;
    } else {
      content_length_ = length_value_;
    }
  }
  line_length_ = 0;
  line_only_cr_ = true;
  previous_ = '\0';
  request_part_ = RequestPart::method;
  target_length_ = 0;
  field_ = Field::name;
  name_.clear();
  length_part_ = LengthPart::before;
  length_value_ = 0;
  return refusal;
}

// libsoup splits the request line at blanks, across line ends: its target must end on this line
// for the screen's bound to be the one that holds.
HeadScreen::Refusal HeadScreen::request_line_byte(char c) {
  if (line_length_ >= kMaxTargetBytes + kRequestLineExtra) return Refusal::target_too_long;
  if (line_only_cr_ && c == '\r') return Refusal::none;  // libsoup skips CRs before the method
  const bool blank = is_blank(c);
  switch (request_part_) {
    case RequestPart::method:
      if (blank) request_part_ = RequestPart::gap;
      break;
    case RequestPart::gap:
    case RequestPart::target:
      if (!blank) {
        request_part_ = RequestPart::target;
        if (++target_length_ > kMaxTargetBytes) return Refusal::target_too_long;
      } else if (request_part_ == RequestPart::target) {
        request_part_ = RequestPart::after_target;
      }
      break;
    case RequestPart::after_target:
      break;
  }
  return Refusal::none;
}

HeadScreen::Refusal HeadScreen::header_byte(char c) {
  switch (field_) {
    case Field::name:
      if (c != ':') {
        // A header line that starts with a blank continues the one before it (obs-fold).
        if (line_length_ == 0 && is_blank(c)) return Refusal::bad_header;
        if (name_.size() <= kMaxKeptName) {
          name_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return Refusal::none;
      }
      if (is_blank(previous_)) return Refusal::bad_header;
      if (name_ == "transfer-encoding") return Refusal::transfer_encoding;
      field_ = name_ == "content-length" ? Field::content_length : Field::other;
      return Refusal::none;
    case Field::content_length:
      return length_byte(c);
    case Field::other:
      return Refusal::none;
  }
  return Refusal::none;
}

// libsoup takes a Content-Length of digits between blanks (CRs among them) and keeps the path of a
// request with any other; so one number is taken here, and nothing else however long its line.
HeadScreen::Refusal HeadScreen::length_byte(char c) {
  if (is_blank(c) || c == '\r') {
    if (length_part_ == LengthPart::digits) length_part_ = LengthPart::after;
    return Refusal::none;
  }
  if (c < '0' || c > '9' || length_part_ == LengthPart::after) return Refusal::bad_length;
  const auto digit = static_cast<std::uint64_t>(c - '0');
  if (length_value_ > (UINT64_MAX - digit) / 10) return Refusal::bad_length;
  length_value_ = length_value_ * 10 + digit;
  length_part_ = LengthPart::digits;
  return Refusal::none;
}

HeadScreen::Refusal HeadScreen::head_byte(char c) {
  if (c == '\n') return end_of_line();
  const Refusal refusal = request_line_seen_ ? header_byte(c) : request_line_byte(c);
  ++line_length_;
  line_only_cr_ = line_only_cr_ && c == '\r';
  previous_ = c;
  return refusal;
}

void HeadScreen::switch_to_websocket(std::uint64_t max_message_bytes) {
  mode_ = Mode::websocket;
  max_message_bytes_ = max_message_bytes;
}

HeadScreen::Refusal HeadScreen::frame_byte(const char* data, std::size_t size, std::size_t& done) {
  if (payload_left_ > 0) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, size - done));
    done += step;
    payload_left_ -= step;
    return Refusal::none;
  }
  frame_head_ += data[done++];
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frame_head_[i]); };
  if (frame_head_.size() < 2) return Refusal::none;
  const std::size_t length_bytes = (byte(1) & 0x7f) == 126 ? 2 : (byte(1) & 0x7f) == 127 ? 8 : 0;
  const std::size_t mask_bytes = (byte(1) & 0x80) != 0 ? 4 : 0;
  if (frame_head_.size() < 2 + length_bytes + mask_bytes) return Refusal::none;

  // RSV1 marks a compressed frame; no extension was agreed, so every RSV bit must be clear.
  if ((byte(0) & 0x70) != 0) return Refusal::link_message_too_big;
  std::uint64_t length = byte(1) & 0x7f;
  if (length_bytes > 0) {
    length = 0;
    for (std::size_t i = 0; i < length_bytes; ++i)
      length = length << 8 | byte(2 + i);
  }
  const unsigned opcode = byte(0) & 0x0f;
  const bool final = (byte(0) & 0x80) != 0;
  if (opcode < 8) {
    // Text, binary and continuation frames add up to one message; control frames stand alone.
    message_bytes_ = opcode == 0 ? message_bytes_ : 0;
    if (length > max_message_bytes_ - std::min(message_bytes_, max_message_bytes_)) {
      return Refusal::link_message_too_big;
    }
    message_bytes_ = final ? 0 : message_bytes_ + length;
  }
  payload_left_ = length;
  frame_head_.clear();
  return Refusal::none;
}

HeadScreen::Verdict HeadScreen::feed(const char* data, std::size_t size) {
  std::size_t done = 0;
  std::size_t line_begin = 0;  // where the current head line starts in these bytes
  while (done < size) {
    switch (mode_) {
      case Mode::raw:
        return {size, Refusal::none};
      case Mode::refused:
        return {0, refusal_};
      case Mode::websocket: {
        const std::size_t frame_begin = done;
        if (Refusal refusal = frame_byte(data, size, done); refusal != Refusal::none) {
          refuse(refusal);
          return {frame_begin, refusal};
        }
        break;
      }
      case Mode::body: {
        const auto step =
            static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, size - done));
        done += step;
        body_left_ -= step;
        if (body_left_ == 0) mode_ = Mode::head;
        line_begin = done;
        break;
      }
      case Mode::head: {
        const char c = data[done++];
        // The line that is refused never reaches libsoup, and so neither does the end of its
        // head: libsoup never parses it.
        if (Refusal refusal = head_byte(c); refusal != Refusal::none) {
          refuse(refusal);
          return {line_begin, refusal};
        }
        if (c == '\n') line_begin = done;
        break;
      }
    }
  }
  return {size, Refusal::none};
}

namespace {

// The GObject types libsoup reads through.

struct ZelvaneScreenInput {
  GInputStream parent;
  GInputStream* base;  // owned
  GSocket* socket;     // owned
  HeadScreen* screen;  // owned
  bool answered;       // the 411 is written
};
struct ZelvaneScreenInputClass {
  GInputStreamClass parent_class;
};

GType screen_input_get_type();
void screen_input_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(ZelvaneScreenInput, screen_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              screen_input_pollable_init))

// The one answer to a refused request, or nothing for a link that is simply ended.
std::string answer_for(HeadScreen::Refusal refusal) {
  switch (refusal) {
    case HeadScreen::Refusal::transfer_encoding:
      return raw_error_response(SOUP_STATUS_LENGTH_REQUIRED, "length_required",
                                texts::kLengthRequired);
    case HeadScreen::Refusal::bad_length:
      return raw_error_response(SOUP_STATUS_BAD_REQUEST, "bad_request", texts::kBadLength);
    case HeadScreen::Refusal::bad_header:
      return raw_error_response(SOUP_STATUS_BAD_REQUEST, "bad_request", texts::kBadHeader);
    case HeadScreen::Refusal::bad_request_line:
      return raw_error_response(SOUP_STATUS_BAD_REQUEST, "bad_request", texts::kBadRequestLine);
    case HeadScreen::Refusal::target_too_long:
      return raw_error_response(SOUP_STATUS_REQUEST_URI_TOO_LONG, "uri_too_long",
                                texts::kTargetTooLong);
    case HeadScreen::Refusal::link_message_too_big:
    case HeadScreen::Refusal::none:
      break;
  }
  return {};
}

// What a read from the client may hand on: `got` bytes just read into `buffer`.
gssize screened(ZelvaneScreenInput* self, void* buffer, gssize got) {
  if (got <= 0) return got;
  const auto verdict =
      self->screen->feed(static_cast<const char*>(buffer), static_cast<std::size_t>(got));
  if (verdict.refusal != HeadScreen::Refusal::none && !self->answered) {
    self->answered = true;
    const std::string answer = answer_for(verdict.refusal);
    g_message("%s", answer.empty() ? texts::kRefusedLinkMessage : texts::kRefusedRequest);
    if (!answer.empty()) {
      (void)g_socket_send_with_blocking(self->socket, answer.data(), answer.size(), FALSE, nullptr,
                                        nullptr);
    }
    // The answer is the last thing the client hears: libsoup's own answer to the head it never
    // saw whole fails on a connection that is shut for writing.
    g_socket_shutdown(self->socket, FALSE, TRUE, nullptr);
  }
  return static_cast<gssize>(verdict.pass);
}

gssize screen_input_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancel,
                         GError** error) {
  auto* self = reinterpret_cast<ZelvaneScreenInput*>(stream);
  if (self->answered) return 0;
  return screened(self, buffer, g_input_stream_read(self->base, buffer, count, cancel, error));
}

gboolean screen_input_close(GInputStream* stream, GCancellable* cancel, GError** error) {
  return g_input_stream_close(reinterpret_cast<ZelvaneScreenInput*>(stream)->base, cancel, error);
}

void screen_input_finalize(GObject* object) {
  auto* self = reinterpret_cast<ZelvaneScreenInput*>(object);
  g_clear_object(&self->base);
  g_clear_object(&self->socket);
  delete self->screen;
  G_OBJECT_CLASS(screen_input_parent_class)->finalize(object);
}

void screen_input_class_init(ZelvaneScreenInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = screen_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = screen_input_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = screen_input_close;
}

void screen_input_init(ZelvaneScreenInput*) {}

GPollableInputStream* base_pollable(GPollableInputStream* stream) {
  return G_POLLABLE_INPUT_STREAM(reinterpret_cast<ZelvaneScreenInput*>(stream)->base);
}

void screen_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = [](GPollableInputStream* stream) -> gboolean {
    return g_pollable_input_stream_can_poll(base_pollable(stream));
  };
  iface->is_readable = [](GPollableInputStream* stream) -> gboolean {
    return reinterpret_cast<ZelvaneScreenInput*>(stream)->answered ||
           g_pollable_input_stream_is_readable(base_pollable(stream));
  };
  iface->create_source = [](GPollableInputStream* stream, GCancellable* cancel) {
    return g_pollable_input_stream_create_source(base_pollable(stream), cancel);
  };
  iface->read_nonblocking = [](GPollableInputStream* stream, void* buffer, gsize count,
                               GError** error) -> gssize {
    auto* self = reinterpret_cast<ZelvaneScreenInput*>(stream);
    if (self->answered) return 0;
    return screened(self, buffer,
                    g_pollable_input_stream_read_nonblocking(base_pollable(stream), buffer, count,
                                                             nullptr, error));
  };
}

struct ZelvaneScreenStream {
  GIOStream parent;
  GIOStream* base;      // owned
  GInputStream* input;  // owned
};
struct ZelvaneScreenStreamClass {
  GIOStreamClass parent_class;
};

GType screen_stream_get_type();
G_DEFINE_TYPE(ZelvaneScreenStream, screen_stream, G_TYPE_IO_STREAM)

void screen_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<ZelvaneScreenStream*>(object);
  g_clear_object(&self->input);
  g_clear_object(&self->base);
  G_OBJECT_CLASS(screen_stream_parent_class)->finalize(object);
}

void screen_stream_class_init(ZelvaneScreenStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = screen_stream_finalize;
  G_IO_STREAM_CLASS(klass)->get_input_stream = [](GIOStream* stream) {
    return reinterpret_cast<ZelvaneScreenStream*>(stream)->input;
  };
  G_IO_STREAM_CLASS(klass)->get_output_stream = [](GIOStream* stream) {
    return g_io_stream_get_output_stream(reinterpret_cast<ZelvaneScreenStream*>(stream)->base);
  };
  G_IO_STREAM_CLASS(klass)->close_fn = [](GIOStream* stream, GCancellable* cancel, GError** error) {
    return g_io_stream_close(reinterpret_cast<ZelvaneScreenStream*>(stream)->base, cancel, error);
  };
}

void screen_stream_init(ZelvaneScreenStream*) {}

}  // namespace

GIOStream* screened_stream(GIOStream* connection, GSocket* socket, HeadScreen** screen) {
  auto* input = static_cast<ZelvaneScreenInput*>(g_object_new(screen_input_get_type(), nullptr));
  input->base = G_INPUT_STREAM(g_object_ref(g_io_stream_get_input_stream(connection)));
  input->socket = G_SOCKET(g_object_ref(socket));
  input->screen = new HeadScreen();
  input->answered = false;
  *screen = input->screen;
  auto* stream = static_cast<ZelvaneScreenStream*>(g_object_new(screen_stream_get_type(), nullptr));
  stream->base = G_IO_STREAM(g_object_ref(connection));
  stream->input = G_INPUT_STREAM(input);
  return G_IO_STREAM(stream);
}

}  // namespace zelvane::service
