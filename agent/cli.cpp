/*
 * Turns the argument list into an Invocation or an error sentence. Help, version and other leading
 * options are settled first; then a static table gives the command's kind, the options that take a
 * value and whether the JSON flag is accepted. Options are gathered against that entry, and
 * required ones are checked only after the whole list has been read.
 */
#include "cli.hpp"

#include <map>
#include <optional>

#include "texts.hpp"

namespace zelvane::agent {

namespace {

using namespace agent_command_line;

struct CommandShape {
  CommandKind kind;
  std::vector<std::string> options;  // those that take a value
  bool takes_json_flag;
};

const std::map<std::string, CommandShape>& command_shapes() {
  static const std::map<std::string, CommandShape> shapes = {
      {kCapabilities, {CommandKind::capabilities, {}, true}},
      {kStatus, {CommandKind::status, {}, true}},
      {kPair, {CommandKind::pair, {kApiBaseOption, kPairCodeOption, kRootDirOption}, false}},
      {kSetRoot, {CommandKind::set_root, {kRootDirOption}, false}},
      {kRun, {CommandKind::run, {}, false}},
  };
  return shapes;
}

bool takes_value(const CommandShape& shape, const std::string& option) {
  for (const auto& known : shape.options) {
    if (known == option) return true;
  }
  return false;
}

}  // namespace

Result<Invocation> parse_command_line(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == kHelpOption || args[0] == "-h" || args[0] == "help") {
    return Invocation{};
  }
  // An unknown leading option is a successful result with its own kind, so main can give it the
  // usage exit code instead of the general failure code.
  if (args[0].starts_with("-")) {
    Invocation invocation;
    invocation.kind =
        args[0] == kVersionOption ? CommandKind::version : CommandKind::unknown_option;
    invocation.option = args[0];
    return invocation;
  }
  auto shape_it = command_shapes().find(args[0]);
  if (shape_it == command_shapes().end()) return make_error(texts::unknown_command(args[0]));
  const CommandShape& shape = shape_it->second;

  std::map<std::string, std::string> values;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> value;
    // Only the first equals sign splits, so --name=a=b gives the option --name and the value a=b.
    // The value is copied out before resize cuts it off.
    if (auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = option.substr(eq + 1);
      option.resize(eq);
    }
    if (option == kJsonOption && shape.takes_json_flag && !value) continue;
    if (!takes_value(shape, option)) return make_error(texts::unknown_option(args[0], option));
    // The next argument is taken whatever it looks like, even if it starts with dashes. --name=
    // already has a value, the empty one, and takes nothing from the list.
    if (!value) {
      if (i + 1 >= args.size()) return make_error(texts::missing_value(option));
      value = args[++i];
    }
    values[option] = *value;
  }

  Invocation invocation;
  invocation.kind = shape.kind;
  // operator[] gives an empty string for an option that was not passed, so the checks below treat
  // absent and empty alike.
  invocation.api_base = values[kApiBaseOption];
  invocation.pair_code = values[kPairCodeOption];
  invocation.root_dir = values[kRootDirOption];
  if (shape.kind == CommandKind::pair &&
      (invocation.api_base.empty() || invocation.pair_code.empty() ||
       invocation.root_dir.empty())) {
    return make_error(texts::kPairNeedsAll);
  }
  if (shape.kind == CommandKind::set_root && invocation.root_dir.empty()) {
    return make_error(texts::kSetRootNeedsDir);
  }
  return invocation;
}

}  // namespace zelvane::agent
