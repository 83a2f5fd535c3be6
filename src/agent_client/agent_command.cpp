/*
 * Runs the agent and turns the result into values or into text for the user. The caller runs a
 * command, asks cut_short_text whether the agent ended by itself, then looks at the exit code, and
 * only after that parses standard output. Both parsers go through parse_object, which checks the
 * JSON against a table of fields, and then copy the members out by name. The only state kept
 * between calls is the set of ignored members already logged, guarded by a mutex.
 */
#include "agent_client/agent_command.hpp"

#include <mutex>
#include <set>

#include "agent_client/agent_texts.hpp"
#include "agent_command_line.hpp"
#include "json/record_decoder.hpp"
#include "logging/log.hpp"
#include "platform/names.hpp"
#include "text.hpp"

namespace zelvane {

namespace {

using json::FieldSpec;
using json::FieldType;
namespace capability = agent_command_line::capability;
namespace member = agent_command_line::status;

// The members this application added to the agent's answers are tolerated:
// another agent may use the same names for something else, and its answer
// must not be refused for that.
constexpr bool kTolerated = true;

constexpr FieldSpec kCapabilityFields[] = {
    {capability::kLifecycleModel, FieldType::kString, false},
    {capability::kReportsWorkerPid, FieldType::kBoolean, false, kTolerated},
    {capability::kReportsRootError, FieldType::kBoolean, false, kTolerated},
    {capability::kStatusFile, FieldType::kString, false, kTolerated},
    {capability::kStatusBeat, FieldType::kInteger, false, kTolerated},
};

// Only the first member is marked true; parse_agent_status reads it without testing for absence,
// so the mark and that line must change together.
constexpr FieldSpec kStatusFields[] = {
    {member::kConfigured, FieldType::kBoolean, true},
    {member::kConnected, FieldType::kBoolean, false},
    {member::kWsConnected, FieldType::kBoolean, false},
    {member::kLastError, FieldType::kString, false},
    {member::kRootDir, FieldType::kString, false},
    {member::kWorkerPid, FieldType::kInteger, false, kTolerated},
    {member::kRootError, FieldType::kString, false, kTolerated},
};

// The status is read every few seconds; each ignored member is logged once.
void log_ignored_once(std::string_view record_name, const std::vector<std::string>& ignored) {
  // Shared by all threads and kept until the process ends. The key joins record name and member,
  // so the same member name in both records is logged once for each.
  static std::mutex logged_mutex;
  static std::set<std::string> logged;
  for (const auto& member : ignored) {
    std::string line = std::string(record_name) + " " + member;
    {
      // The lock covers only the insert, whose result says whether this line is new; the logging
      // itself runs after the lock is released.
      std::lock_guard lock(logged_mutex);
      if (!logged.insert(line).second) continue;
    }
    log::info("the agent's " + std::string(record_name) +
              " has a member of another type, read as absent: " + member);
  }
}

Result<json::NamedFields> parse_object(std::string_view text, std::string_view record_name,
                                       std::span<const FieldSpec> fields) {
  // Bad JSON and a record that does not fit the table both come back as the error, and ignored
  // members are logged only for an answer that was accepted.
  auto document = json::parse_json(text);
  if (!document) return std::move(document).take_error();
  auto named =
      json::decode_named_record(*document, record_name, fields, json::ArrayForm::kRejected);
  if (named) log_ignored_once(record_name, named->ignored());
  return named;
}

}  // namespace

Result<platform::CapturedRun> run_agent_command(const std::string& agent,
                                                const std::vector<std::string>& arguments,
                                                const platform::RunLimits& limits,
                                                platform::RunningCalls& calls) {
  return platform::run_and_capture(agent, arguments, limits, &calls);
}

// The wording uses the limit that was passed in, so `limits` must be the same ones the run was
// given. A time limit of 15000 ms reads "15 seconds" and an output limit of 1048576 bytes reads "1
// MiB".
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
  // The switch has no default; this return covers a value outside the listed ones and treats it as
  // a normal end.
  return std::nullopt;
}

std::string agent_failure_text(const platform::CapturedRun& run, std::string_view fallback) {
  auto text = trim_unicode_white_space(to_valid_utf8(run.standard_error));
  // Trimming comes before the test, so standard error holding only white space also gives way to
  // standard output.
  if (text.empty()) text = trim_unicode_white_space(to_valid_utf8(run.standard_output));
  if (run.signal != 0) {
    auto ended = agent_texts::ended_by_signal(run.signal, platform::signal_name(run.signal));
    // With a complaint the signal is added after "; ", without one it is the whole text, so the
    // fallback is used only when there is neither output nor a signal.
    text = text.empty() ? ended : text + "; " + ended;
  }
  if (text.empty()) return std::string(fallback);
  auto shown = shown_agent_text(text);
  if (shown.size() != text.size()) log::warning("the agent said, in full: " + text);
  return shown;
}

// The limit counts bytes, not characters, and the mark is added after the cut, so the result can
// exceed 2048 by the mark's three bytes.
std::string shown_agent_text(std::string text) {
  if (text.size() <= kShownAgentTextBytes) return text;
  // Since the text is longer than the limit, text[end] is a valid index. If a three-byte character
  // fills bytes 2047 to 2049, byte 2048 is a continuation byte, so end steps back to 2047 and the
  // whole character is dropped.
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
  const auto& named = *fields;
  AgentCapabilities capabilities;
  capabilities.lifecycle_model = named[capability::kLifecycleModel].string;
  capabilities.reports_worker_pid = named[capability::kReportsWorkerPid].boolean.value_or(false);
  capabilities.reports_root_error = named[capability::kReportsRootError].boolean.value_or(false);
  capabilities.status_file = named[capability::kStatusFile].string;
  // Only 1 to 3600 seconds count: 0, a negative number or 3601 leaves the beat empty, as if the
  // agent had declared none, and the rest of the answer still stands.
  if (auto beat = named[capability::kStatusBeat].integer; beat && *beat > 0 && *beat <= 3600)
    capabilities.status_beat = std::chrono::seconds(*beat);
  return capabilities;
}

Result<AgentStatusResult> parse_agent_status(std::string_view text) {
  auto fields = parse_object(text, "AgentStatusResult", kStatusFields);
  if (!fields) return std::move(fields).take_error();
  const auto& named = *fields;
  AgentStatusResult status;
  // Dereferenced without a test, so this relies on the decoder refusing an answer that lacks the
  // member.
  status.configured = *named[member::kConfigured].boolean;
  // The remaining members stay optional, so a caller can tell "not said" from false or an empty
  // string.
  status.connected = named[member::kConnected].boolean;
  status.ws_connected = named[member::kWsConnected].boolean;
  status.last_error = named[member::kLastError].string;
  status.root_dir = named[member::kRootDir].string;
  status.worker_pid = named[member::kWorkerPid].integer;
  status.root_error = named[member::kRootError].string;
  return status;
}

}  // namespace zelvane
