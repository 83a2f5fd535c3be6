#include "agent_refusals.hpp"

#include <libsoup/soup.h>

#include "texts.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

const AgentRefusalKind& agent_refusal_kind(std::string_view code) {
  static const AgentRefusalKind kTable[] = {
      {wire::kInvalidPath, SOUP_STATUS_FORBIDDEN, texts::kRefusedInvalidPath},
      {wire::kOutsideRoot, SOUP_STATUS_FORBIDDEN, texts::kRefusedOutsideRoot},
      {wire::kUnreadable, SOUP_STATUS_FORBIDDEN, texts::kRefusedUnreadable},
      {wire::kKeptPrivate, SOUP_STATUS_FORBIDDEN, texts::kRefusedKeptPrivate},
      {wire::kNotFound, SOUP_STATUS_NOT_FOUND, texts::kRefusedNotFound},
      {wire::kNotAFolder, SOUP_STATUS_BAD_REQUEST, texts::kRefusedNotAFolder},
      {wire::kNotAFile, SOUP_STATUS_BAD_REQUEST, texts::kRefusedNotAFile},
      {wire::kNoRoot, SOUP_STATUS_SERVICE_UNAVAILABLE, texts::kRefusedNoRoot},
      {wire::kBusy, SOUP_STATUS_SERVICE_UNAVAILABLE, texts::kAgentBusy},
      {wire::kRootChanged, SOUP_STATUS_CONFLICT, texts::kRefusedRootChanged},
      {wire::kBadRange, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, texts::kRefusedBadRange},
      {wire::kTooLarge, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, texts::kRefusedTooLarge},
      {wire::kBadRequest, SOUP_STATUS_BAD_GATEWAY, texts::kRefusedOther},
      // Last: what any other code reads as.
      {"refused", SOUP_STATUS_BAD_GATEWAY, texts::kRefusedOther},
  };
  for (const AgentRefusalKind& kind : kTable) {
    if (code == kind.code) return kind;
  }
  return kTable[std::size(kTable) - 1];
}

}  // namespace zelvane::service
