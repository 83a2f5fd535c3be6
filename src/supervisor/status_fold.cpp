#include "supervisor/status_fold.hpp"

#include "supervisor/supervisor_texts.hpp"
#include "text.hpp"

namespace zelvane {

void fold_agent_status(ConnectionStatusV2& status, const AgentStatusResult& answer,
                       bool worker_alive, const std::optional<std::string>& worker_trouble) {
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
    } else if (worker_alive && status.phase != Phase::kStarting) {
      // A running worker without its link, outside a start: a link that went
      // down, or a kept worker found during an outage. Either way the window
      // says so in the agent's own words where it has some, and offers
      // Disconnect; "starting" belongs to a start, whose wait ends it.
      if (!phase_is_error || !status.error) status.error = supervisor_texts::kLinkDown;
      status.phase = Phase::kError;
    } else if (!phase_is_error) {
      status.phase = worker_alive ? Phase::kStarting : Phase::kDisconnected;
    }
  } else {
    status.phase = worker_alive ? Phase::kStopping : Phase::kDisconnected;
  }

  if (agent_error && status.phase == Phase::kError) status.error = answer.last_error;
  if (worker_trouble && worker_alive) apply_worker_trouble(status, *worker_trouble);
}

void apply_worker_trouble(ConnectionStatusV2& status, const std::string& trouble) {
  // A start's own wait judges its worker; a worker not wanted is being stopped.
  if (status.desired != Connection::kConnected) return;
  if (status.phase != Phase::kConnected && status.phase != Phase::kError) return;
  status.phase = Phase::kError;
  status.actual = Connection::kDisconnected;
  status.error = trouble;
}

}  // namespace zelvane
