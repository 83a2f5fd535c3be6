/*
 * Merges one answer from the agent into the status shown to the user, weighing it against whether
 * the worker lives and what state is desired. Being unpaired overrides everything else; otherwise
 * the desired state decides which phases are possible.
 */
#include "agent/status_fold.hpp"

#include "text.hpp"

namespace zelvane {

void fold_agent_status(ConnectionStatusV2& status, const AgentStatusResult& answer,
                       bool worker_alive, bool keep_alive_on_exit) {
  // The live link is what counts; "connected" is only a fallback.
  bool link_up = answer.ws_connected.value_or(answer.connected.value_or(false));
  bool phase_is_error = status.phase == phase::kError;

  status.configured = answer.configured;
  status.root_dir = answer.root_dir.value_or("");
  // Needs both a live worker and a link: wsConnected false with connected true still counts as
  // down.
  status.actual = worker_alive && link_up ? state::kConnected : state::kDisconnected;

  if (!answer.configured) {
    status.phase = phase::kUnpaired;
    status.desired = state::kDisconnected;
    status.actual = state::kDisconnected;
  } else if (status.desired == state::kConnected) {
    // Only a working connection clears an error; until then an error phase stays, even while the
    // worker is alive.
    if (worker_alive && link_up) {
      status.phase = phase::kConnected;
      status.reason.reset();
      status.error.reset();
    } else if (!phase_is_error) {
      status.phase = worker_alive ? phase::kStarting : phase::kDisconnected;
    }
  } else {
    status.phase = worker_alive ? phase::kStopping : phase::kDisconnected;
  }

  // Runs after the phase is settled, so the agent's last error replaces the text only if the phase
  // is still an error.
  if (answer.last_error && !trim_unicode_white_space(*answer.last_error).empty() &&
      status.phase == phase::kError) {
    status.error = answer.last_error;
  }
  status.keep_alive_on_exit = keep_alive_on_exit;
}

}  // namespace zelvane
