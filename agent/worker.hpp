#pragma once

// The long-running worker behind `agent run`.

#include <filesystem>

namespace zelvane::agent {

// Keeps a WebSocket to the pairing service open, answers the requests relayed through it from the
// shared folder, follows changes to state.json, and records its live fields for `status`.
// Returns 0 after SIGTERM, SIGINT or SIGHUP; 1 when the computer is not paired or an earlier
// worker does not step aside. A newer worker asks an older one to stop (latest start wins).
int run_worker(const std::filesystem::path& config_dir);

}  // namespace zelvane::agent
