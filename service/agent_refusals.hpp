#pragma once

// What each refusal code an agent may answer a relayed request with means to the browser: the
// HTTP status it is answered with, and the sentence the page shows. One row per code, so a new
// code cannot get a status without a sentence, or be known in one place and not in another.

#include <string_view>

namespace zelvane::service {

struct AgentRefusalKind {
  const char* code;  // as on the wire; "refused" for anything this service does not know
  unsigned http_status;
  const char* message;
};

// The row of `code`; the "refused" row (502) for a code that is not in the table.
const AgentRefusalKind& agent_refusal_kind(std::string_view code);

}  // namespace zelvane::service
