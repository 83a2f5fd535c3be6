/*
 * Runs the agent as a command and turns what comes back into records or into words for a person.
 * Callers first run it, then check how it ended, and then either parse its standard output or ask
 * for a failure text. Both parsers share one path through the JSON reader and a field table, and
 * pick the values out by position.
 */
#include "agent/agent_command.hpp"

#include "agent/agent_texts.hpp"
#include "json/record_decoder.hpp"
#include "logging/log.hpp"
#include "platform/names.hpp"
#include "text.hpp"

namespace zelvane {

namespace {

using json::FieldSpec;
using json::FieldType;

// parse_agent_capabilities reads these by index, so a new field belongs at the end, or the indexes
// there must move too.
constexpr FieldSpec kCapabilityFields[] = {
    {"lifecycleModel", FieldType::kString, false},
    {"reportsWorkerPid", FieldType::kBoolean, false},
    {"reportsRootError", FieldType::kBoolean, false},
    {"statusFile", FieldType::kString, false},
};

// Also read by index. `configured` alone carries true in the last column, and it is the one value
// parse_agent_status dereferences without a check.
constexpr FieldSpec kStatusFields[] = {
    {"configured", FieldType::kBoolean, true},   {"connected", FieldType::kBoolean, false},
    {"wsConnected", FieldType::kBoolean, false}, {"lastError", FieldType::kString, false},
    {"rootDir", FieldType::kString, false},      {"workerPid", FieldType::kInteger, false},
    {"rootError", FieldType::kString, false},
};

Result<std::vector<json::FieldValue>> parse_object(std::string_view text,
                                                   std::string_view record_name,
                                                   std::span<const FieldSpec> fields) {
  auto document = json::parse_json(text);
  // The error passes through without a prefix; callers add their own, such as "failed to parse
  // agent capabilities: ".
  if (!document) return std::move(document).take_error();
  return json::decode_record(*document, record_name, fields, json::ArrayForm::kRejected);
}

}  // namespace

Result<platform::CapturedRun> run_agent_command(const std::string& agent,
                                                const std::vector<std::string>& arguments,
                                                const platform::RunLimits& limits,
                                                platform::RunningCalls& calls) {
  return platform::run_and_capture(agent, arguments, limits, &calls);
}

// Nothing is returned for a run that exited by itself, whatever its exit code; judging the code is
// left to the caller.
std::optional<std::string> cut_short_text(const platform::CapturedRun& run,
                                          const platform::RunLimits& limits) {
  switch (run.end) {
    case platform::RunEnd::kExited:
      return std::nullopt;
    case platform::RunEnd::kTimedOut:
      return agent_texts::did_not_answer_within(limits.time_limit);
    case platform::RunEnd::kOutputTooLarge:
      return agent_texts::answer_larger_than(limits.max_output_bytes);
    case platform::RunEnd::kCancelled:
      return std::string(agent_texts::kCallCancelled);
  }
  return std::nullopt;
}

// Prefers standard error and turns to standard output only when the former is blank after
// trimming. A signal is appended after "; " or stands alone, so the fallback appears only when
// there is neither text nor signal.
std::string agent_failure_text(const platform::CapturedRun& run, std::string_view fallback) {
  auto text = trim_unicode_white_space(to_valid_utf8(run.standard_error));
  if (text.empty()) text = trim_unicode_white_space(to_valid_utf8(run.standard_output));
  if (run.signal != 0) {
    auto ended = agent_texts::ended_by_signal(run.signal, platform::signal_name(run.signal));
    text = text.empty() ? ended : text + "; " + ended;
  }
  if (text.empty()) return std::string(fallback);
  auto shown = shown_agent_text(text);
  if (shown.size() != text.size()) log::warning("the agent said, in full: " + text);
  return shown;
}

std::string shown_agent_text(std::string text) {
  if (text.size() <= kShownAgentTextBytes) return text;
  // In UTF-8 a continuation byte has 10 as its top bits, which the mask tests. If a two-byte
  // character straddles the limit, text[end] is its second byte, so `end` steps back one and the
  // whole character is dropped. The cut mark is added on top of the limit.
  size_t end = kShownAgentTextBytes;
  // Never half a character: back off the continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
  return text + agent_texts::kCutMark;
}

Result<AgentCapabilities> parse_agent_capabilities(std::string_view text) {
  auto fields = parse_object(text, "AgentCapabilities", kCapabilityFields);
  if (!fields) return std::move(fields).take_error();
  // Flags the agent leaves out count as false, so an agent that does not mention an ability is
  // taken not to have it.
  return AgentCapabilities{(*fields)[0].string, (*fields)[1].boolean.value_or(false),
                           (*fields)[2].boolean.value_or(false), (*fields)[3].string};
}

Result<AgentStatusResult> parse_agent_status(std::string_view text) {
  auto fields = parse_object(text, "AgentStatusResult", kStatusFields);
  if (!fields) return std::move(fields).take_error();
  const auto& values = *fields;
  AgentStatusResult status;
  status.configured = *values[0].boolean;
  // Absent flags stay absent here instead of becoming false: fold_agent_status needs the
  // difference to fall back from ws_connected to connected.
  status.connected = values[1].boolean;
  status.ws_connected = values[2].boolean;
  status.last_error = values[3].string;
  status.root_dir = values[4].string;
  status.worker_pid = values[5].integer;
  status.root_error = values[6].string;
  return status;
}

}  // namespace zelvane
