#pragma once

// The folders the agent and the pairing service keep their secrets in, named by one rule for both:
// each program finds its own, and the agent keeps both out of what it shares. POSIX systems only,
// like user_folders.hpp.

#include <optional>
#include <string>

namespace zelvane {

// zelvane-agent in the user's config folder: the agent's state, its key among it. Nothing when no
// home folder is known.
std::optional<std::string> agent_config_folder();

// zelvane-service in the user's data folder: the service's database, its signing key among it.
// Nothing when no home folder is known.
std::optional<std::string> service_data_folder();

}  // namespace zelvane
