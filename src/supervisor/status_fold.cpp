#include "supervisor/status_fold.hpp"

#include "supervisor/supervisor_texts.hpp"
#include "text.hpp"

namespace zelvane {

void fold_agent_status(ConnectionStatusV2& status, const AgentStatusResult& answer,
                       bool worker_alive) {
  // The live link is what counts; "connected" is only a fallback.
  bool link_up = answer.ws_connected.value_or(answer.connected.value_or(false));
  bool phase_is_error = status.phase == Phase::kError;
  bool agent_error = answer.last_error && !trim_unicode_white_space(*answer.last_error).empty();
  bool folder_unavailable =
      answer.root_error && !trim_unicode_white_space(*answer.root_error).empty();

  status.configured = answer.configured;
  status.root_dir = answer.root_dir.value_or("");
  status.actual = worker_alive && link_up ? Connection::kConnected : Connection::kDisconnected;

  if (!answer.configured) {
    status.phase = Phase::kUnpaired;
    status.desired = Connection::kDisconnected;
    status.actual = Connection::kDisconnected;
  } else if (status.desired == Connection::kConnected) {
    if (worker_alive && link_up && !folder_unavailable) {
      status.phase = Phase::kConnected;
      status.reason.reset();
      status.error.reset();
    } else if (worker_alive && folder_unavailable) {
      // The browser is told the folder is not available; so is the user.
      status.phase = Phase::kError;
      status.error = answer.root_error;
    } else if (worker_alive && status.phase == Phase::kConnected) {
      // The link of a connected worker went down: the window must stop saying
      // "connected", in the agent's own words where it has some.
      status.phase = Phase::kError;
      status.error = agent_error ? *answer.last_error : supervisor_texts::kLinkDown;
    } else if (!phase_is_error) {
      status.phase = worker_alive ? Phase::kStarting : Phase::kDisconnected;
    }
  } else {
    status.phase = worker_alive ? Phase::kStopping : Phase::kDisconnected;
  }

  if (agent_error && status.phase == Phase::kError) status.error = answer.last_error;
}

}  // namespace zelvane
