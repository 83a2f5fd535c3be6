#include "request_screen.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

#include "http_util.hpp"
#include "texts.hpp"

namespace zelvane::service {

namespace {

// Enough of a head line to read its name and a Content-Length; the rest of a longer line does not
// matter here (libsoup bounds whole heads itself).
constexpr std::size_t kMaxKeptLine = 256;

bool names(std::string_view line, std::string_view header) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
    name.remove_suffix(1);
  return name.size() == header.size() &&
         std::equal(name.begin(), name.end(), header.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// The value of a "Name: value" line as one decimal number, or nothing.
std::optional<std::uint64_t> number_after_colon(std::string_view line) {
  std::string_view value = line.substr(line.find(':') + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

void HeadScreen::end_of_line() {
  std::string_view line = line_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    // Blank lines before a request line are skipped, as HTTP allows; after one, the head ends.
    if (request_line_seen_) {
      body_left_ = content_length_;
      mode_ = body_left_ > 0 ? Mode::body : Mode::head;
      request_line_seen_ = false;
      content_length_ = 0;
      content_length_headers_ = 0;
    }
  } else if (!request_line_seen_) {
    request_line_seen_ = true;
  } else if (names(line, "transfer-encoding")) {
    mode_ = Mode::refused;
    refusal_ = Refusal::transfer_encoding;
  } else if (names(line, "content-length")) {
    auto length = number_after_colon(line);
    if (!length || ++content_length_headers_ > 1) {
      mode_ = Mode::refused;
      refusal_ = Refusal::bad_length;
    } else {
      content_length_ = *length;
    }
  }
  line_.clear();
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
        if (c != '\n') {
          if (line_.size() < kMaxKeptLine) line_ += c;
          break;
        }
        end_of_line();
        // The line that named a Transfer-Encoding never reaches libsoup, and so neither does
        // the end of its head: libsoup never parses it.
        if (mode_ == Mode::refused) return {line_begin, refusal_};
        line_begin = done;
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

// What a read from the client may hand on: `got` bytes just read into `buffer`.
gssize screened(ZelvaneScreenInput* self, void* buffer, gssize got) {
  if (got <= 0) return got;
  const auto verdict =
      self->screen->feed(static_cast<const char*>(buffer), static_cast<std::size_t>(got));
  if (verdict.refusal != HeadScreen::Refusal::none && !self->answered) {
    self->answered = true;
    g_message("%s", texts::kRefusedFraming);
    const bool encoding = verdict.refusal == HeadScreen::Refusal::transfer_encoding;
    const std::string answer =
        encoding ? raw_error_response(SOUP_STATUS_LENGTH_REQUIRED, "length_required",
                                      texts::kLengthRequired)
                 : raw_error_response(SOUP_STATUS_BAD_REQUEST, "bad_request", texts::kBadLength);
    (void)g_socket_send_with_blocking(self->socket, answer.data(), answer.size(), FALSE, nullptr,
                                      nullptr);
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
