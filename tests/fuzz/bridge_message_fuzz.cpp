// A message from the page, through the bridge's reading into the command
// table, with the supervisor behind it talking to an agent kept in memory.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "commands/command_table.hpp"
#include "shell/bridge_messages.hpp"
#include "support/memory_doubles.hpp"

namespace {

// Gives no folder at once, so a command that asks for one is answered without a dialog to wait on.
class NoFolder : public zelvane::FolderPicker {
 public:
  std::optional<std::string> pick_folder() override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept for the later ones, so what one input changes in them is
  // there for the next. The supervisor is handed the three doubles and the table the supervisor,
  // hence this order.
  static zelvane::testing::MemoryAgent agent;
  static zelvane::testing::MemoryPrefs prefs;
  static zelvane::testing::SilentApp app;
  static zelvane::AgentSupervisor supervisor(agent, prefs, app);
  static NoFolder picker;
  static zelvane::CommandTable table(supervisor, picker);

  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = zelvane::shell::parse_bridge_request(text);
  if (!request) return 0;
  // A request is one of several alternatives, and each answer carries the id of the request it
  // belongs to.
  if (auto* invoke = std::get_if<zelvane::shell::InvokeRequest>(&*request)) {
    auto outcome = table.invoke(invoke->command, invoke->arguments);
    (void)zelvane::shell::answer_message(invoke->id, outcome);
  } else if (auto* dialog = std::get_if<zelvane::shell::DialogRequest>(&*request)) {
    (void)zelvane::shell::answer_message(dialog->id,
                                         zelvane::shell::folder_dialog_title(dialog->options));
  }
  return 0;
}
