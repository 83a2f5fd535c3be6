#pragma once

// The user's two lasting wishes, and where they are kept. The supervisor
// reaches the stored copy only through PrefsStore.

#include <optional>

#include "result.hpp"

namespace zelvane {

struct SupervisorPrefs {
  // The user's desired state ("desiredState" in the file) is "connected".
  bool desired_connected = false;
  // A connected worker is to be left running when the application exits.
  bool keep_alive_on_exit = true;
};

class PrefsStore {
 public:
  virtual ~PrefsStore() = default;

  // The stored wishes; nothing when none are stored or they cannot be read.
  virtual std::optional<SupervisorPrefs> load() = 0;

  // Replaces the stored wishes. Error: the user-facing reason.
  virtual Result<void> save(const SupervisorPrefs& prefs) = 0;
};

}  // namespace zelvane
