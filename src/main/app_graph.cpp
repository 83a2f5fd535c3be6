#include "main/app_graph.hpp"

#include "agent_client/process_agent_client.hpp"
#include "logging/log.hpp"
#include "main/startup.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "prefs/prefs_file.hpp"

namespace zelvane {

AppGraph build_app_graph(const SupervisorSettings& settings) {
  // Before anything reads them: the window and its web processes must open
  // whatever these variables name.
  for (const auto& change : platform::settle_user_folders())
    log::warning(change);
  // What a worker leaves behind when it ends comes back here to be ended.
  platform::keep_orphaned_descendants();

  auto* agent = new ProcessAgentClient();
  auto* prefs = new FilePrefsStore();
  auto* events = new shell::PageEvents();
  auto* supervisor = new AgentSupervisor(*agent, *prefs, *events, settings);
  return {*supervisor, *events, [supervisor] { run_setup_hook(*supervisor); }};
}

}  // namespace zelvane
