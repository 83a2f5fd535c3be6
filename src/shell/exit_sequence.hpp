#pragma once

// The order of exit, the same in every window: the user sees the window go
// at once, the queued commands are dropped, the supervisor handles the exit
// (the worker stopped or kept, as the preferences say), and the loop ends
// once the command in flight has finished or kCommandSettleLimit has passed.

#include <chrono>

#include "shell/command_thread.hpp"
#include "supervisor/agent_supervisor.hpp"

namespace zelvane::shell {

// A start caught by the exit at the moment its worker appeared ends that
// worker within the 4 s stop grace; beyond this the command is left behind.
inline constexpr auto kCommandSettleLimit = std::chrono::seconds(6);
// How often the loop looks whether the command in flight has finished.
inline constexpr auto kSettleCheckPeriod = std::chrono::milliseconds(50);

// What a port does at its steps of the exit. UI thread.
class ExitSteps {
 public:
  virtual ~ExitSteps() = default;
  // Hides the window at once and closes its folder dialogs, each answering
  // nothing.
  virtual void let_go_of_window() = 0;
  // From the loop, never inside this call (the exit may begin inside one of
  // the web engine's own events): calls ExitSequence::settle() every
  // kSettleCheckPeriod until it returns false.
  virtual void check_settling() = 0;
  // Ends the loop. The window stays: tasks already queued for it may still
  // touch it.
  virtual void end_loop() = 0;
};

class ExitSequence {
 public:
  // Everything given must outlive this.
  ExitSequence(AgentSupervisor& supervisor, CommandThread& commands, ExitSteps& steps)
      : supervisor_(supervisor), commands_(commands), steps_(steps) {}

  // UI thread. Begins the exit; once it has begun, does nothing.
  void begin();

  // Whether the exit has begun.
  bool begun() const { return begun_; }

  // UI thread, from the port's checks: ends the loop once no command is
  // running or the settle limit has passed. Whether to check again.
  bool settle();

 private:
  AgentSupervisor& supervisor_;
  CommandThread& commands_;
  ExitSteps& steps_;
  bool begun_ = false;
  std::chrono::steady_clock::time_point settle_deadline_;
};

}  // namespace zelvane::shell
