/*
 * Runs the exit once: begin() starts it, and settle(), polled from the loop, finishes it.
 */
#include "shell/exit_sequence.hpp"

namespace zelvane::shell {

void ExitSequence::begin() {
  if (begun_) return;
  begun_ = true;
  steps_.let_go_of_window();
  commands_.close();
  supervisor_.handle_exit();
  // Counted from after handle_exit(), so its own duration does not shorten the wait.
  settle_deadline_ = std::chrono::steady_clock::now() + kCommandSettleLimit;
  steps_.check_settling();
}

bool ExitSequence::settle() {
  if (!commands_.idle() && std::chrono::steady_clock::now() < settle_deadline_) return true;
  steps_.end_loop();
  return false;
}

}  // namespace zelvane::shell
