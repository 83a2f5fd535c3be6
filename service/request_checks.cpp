/*
 * Judges a request by its head alone and answers it if it fails. refusal_for only decides,
 * returning the first check that fails or nothing; check_request_head sends that result, by the
 * normal reply and, when a body was announced, also over the raw connection.
 */
#include "request_checks.hpp"

#include <string>

#include "http_util.hpp"
#include "texts.hpp"

namespace zelvane::service {

namespace {

struct Refusal {
  unsigned status;
  const char* code;
  const char* message;
};

// The order decides which error is reported: a chunked request from a foreign origin gets
// bad_origin, not length_required.
std::optional<Refusal> refusal_for(const ServiceContext& context, SoupServerMessage* msg) {
  if (context.loopback_only && !host_is_loopback_name(msg)) {
    return Refusal{SOUP_STATUS_MISDIRECTED_REQUEST, "bad_host", texts::kBadHost};
  }
  if (!origin_is_own_or_absent(msg)) {
    return Refusal{SOUP_STATUS_FORBIDDEN, "bad_origin", texts::kBadOrigin};
  }
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  // A chunked body does not say its size in advance, so the limit below could not be tested from
  // the head.
  if (encoding == SOUP_ENCODING_CHUNKED) {
    return Refusal{SOUP_STATUS_LENGTH_REQUIRED, "length_required", texts::kLengthRequired};
  }
  const goffset length = encoding == SOUP_ENCODING_CONTENT_LENGTH
                             ? soup_message_headers_get_content_length(headers)
                             : 0;
  // A body of exactly 65,536 bytes passes; 65,537 is refused.
  if (length > static_cast<goffset>(kMaxBodyBytes)) {
    return Refusal{SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "body_too_large", texts::kBodyTooLarge};
  }
  // A POST must declare JSON even when its body is empty, and so must any other method with a
  // body. A plain HTML form on another site cannot declare that type.
  const bool sends_body = length > 0 || g_str_equal(soup_server_message_get_method(msg), "POST");
  if (sends_body && !declares_json_body(msg)) {
    return Refusal{SOUP_STATUS_FORBIDDEN, "bad_origin", texts::kBadOrigin};
  }
  return std::nullopt;
}

}  // namespace

void check_request_head(ServiceContext& context, SoupServerMessage* msg) {
  auto refusal = refusal_for(context, msg);
  if (!refusal) return;
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  // Worked out again from the headers because a refusal can come from the host or origin check,
  // before the body was looked at.
  const bool body_follows =
      encoding == SOUP_ENCODING_CHUNKED || (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
                                            soup_message_headers_get_content_length(headers) > 0);
  // Setting a status also keeps the normal handler from running.
  reply_error(msg, refusal->status, refusal->code, refusal->message);
  if (body_follows) {
    context.connections->answer_and_close(
        msg, raw_error_response(refusal->status, refusal->code, refusal->message));
  }
}

}  // namespace zelvane::service
