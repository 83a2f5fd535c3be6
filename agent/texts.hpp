/*
 * Supplies the wording for command output, for the problems the status answer carries and for the
 * worker's log. Fixed wording is a constant; wording that names a path, URL, option or reason is a
 * function that joins its arguments in as they are, with no escaping or checking. Nothing here
 * prints or keeps state: the caller picks the moment and the destination, as when
 * shared_folder_problem puts folder_replaced into the status answer. The transfer reasons near the
 * end are fragments that travel back as errors and become a full line only inside transfer_failed.
 * Final periods and newlines therefore matter to whoever joins or prints these texts.
 */
#pragma once

// Every sentence the agent shows a person, in one place. One-shot failures print exactly one of
// these on standard error; the application shows it after "Pairing failed: " and the like.

#include <string>

namespace zelvane::agent::texts {

// Has no final newline, unlike kHelp, so whoever prints it must end the line.
inline const char* kUsage =
    "Usage: agent capabilities --json | status --json | pair --api-base URL --pair-code CODE "
    "--root-dir DIR | set-root --root-dir DIR | run";

// Laid out for help2man, which makes the man page from it.
inline const char* kHelp =
    "Usage: agent COMMAND [OPTION]...\n"
    "The Zelvane agent: pairs this computer with a pairing service and, while its\n"
    "worker runs, shares one folder with the paired browser session. The Zelvane\n"
    "window runs it; people rarely need to.\n"
    "\n"
    "Commands:\n"
    "  capabilities [--json]  print what this agent supports, as JSON\n"
    "  status [--json]        print the pairing and the worker's state, as JSON\n"
    "  pair --api-base URL --pair-code CODE --root-dir DIR\n"
    "                         pair with the service at URL using CODE, sharing DIR\n"
    "  set-root --root-dir DIR\n"
    "                         share DIR instead of the folder shared so far\n"
    "  run                    run the worker until SIGTERM, SIGINT or SIGHUP\n"
    "\n"
    "Options:\n"
    "  -h, --help             print this help and exit\n"
    "  --version              print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0                      the command succeeded\n"
    "  1                      the command failed; one sentence on standard error\n"
    "                         says why\n"
    "  2                      status: this computer is not paired;\n"
    "                         before a command: an unknown option\n"
    "\n"
    "Files:\n"
    "  $XDG_CONFIG_HOME/zelvane-agent/state.json\n"
    "                         the pairing: service address, device token and\n"
    "                         shared folder, readable by its owner only\n"
    "  $XDG_CONFIG_HOME/zelvane-agent/runtime.json, worker.lock\n"
    "                         the running worker's state and its lock\n"
    "  XDG_CONFIG_HOME defaults to ~/.config.\n";

// Program name, space, version: the usual first line of --version output, which help2man also
// reads. The newline is included, so "1.4" gives "agent 1.4" as a complete line.
inline std::string version_line(const std::string& version) {
  return "agent " + version + "\n";
}
// An option before any command; the application never sends one.
inline std::string unknown_leading_option(const std::string& option) {
  // Two lines, but only the first is ended here; the caller ends the second.
  return "agent: Unknown option \"" + option + "\".\nTry \"agent --help\" for the commands.";
}

// The quotes keep an empty or space-padded word visible in the sentence.
inline std::string unknown_command(const std::string& word) {
  return "Unknown command \"" + word + "\"; run \"agent --help\" for the list of commands.";
}
inline std::string unknown_option(const std::string& command, const std::string& option) {
  return "The " + command + " command does not take the option \"" + option + "\".";
}
inline std::string missing_value(const std::string& option) {
  return "The option " + option + " needs a value.";
}
inline const char* kPairNeedsAll = "The pair command needs --api-base, --pair-code and --root-dir.";
inline const char* kSetRootNeedsDir = "The set-root command needs --root-dir.";

inline std::string folder_missing(const std::string& dir) {
  return "The folder " + dir + " does not exist.";
}
inline std::string not_a_folder(const std::string& dir) {
  return dir + " is not a folder.";
}
inline std::string folder_unreadable(const std::string& dir) {
  return "The folder " + dir + " cannot be read.";
}
// shared_folder_problem reaches this only after check_shareable_folder has accepted what is at the
// path, so a folder is there but its identity differs from the one kept in the state. A missing
// folder gets the check's own error instead, and with no identity kept, nothing is compared.
inline std::string folder_replaced(const std::string& dir) {
  return "The folder " + dir + " is no longer the one you chose; choose it again.";
}

// In address_of this is the answer when the URL cannot be parsed; during a transfer it then
// becomes the reason inside transfer_failed.
inline std::string bad_api_base(const std::string& url) {
  return "The service address " + url + " is not an http or https URL.";
}
// The length is spelled out in the text, so a change to the accepted code shape has to be made
// here too.
inline const char* kBadCodeShape = "The pairing code must be 8 letters or digits.";
inline const char* kUnknownCode = "The pairing code is not valid; check it or get a new one.";
inline const char* kExpiredCode = "The pairing code has expired; get a new one in the browser.";
inline const char* kRateLimited =
    "Too many wrong pairing codes were tried; wait a minute and try again.";
inline std::string service_unreachable(const std::string& url) {
  return "The pairing service at " + url + " cannot be reached.";
}
inline std::string service_refused(unsigned status) {
  return "The pairing service refused the request (HTTP " + std::to_string(status) + ").";
}
inline const char* kServiceGarbled =
    "The pairing service gave an answer the agent does not understand.";

inline const char* kNotPaired = "This computer is not paired yet; pair it first.";
inline std::string state_damaged(const std::string& file) {
  return "The agent's state file " + file + " is damaged; pair this computer again.";
}
// The period is added here, so `reason` must come without one: "No space left on device" ends as
// ": No space left on device."
inline std::string cannot_save(const std::string& file, const std::string& reason) {
  return "The agent cannot save " + file + ": " + reason + ".";
}
// `trouble` names the path and what is wrong with it: "/srv/shared is writable by other users".
inline std::string files_not_private(const std::string& trouble) {
  // `trouble` lands in the middle of the sentence, so it must be a clause with no period of its
  // own.
  return "The agent will not use its files because " + trouble + ".";
}
inline const char* kNoConfigDir = "The agent cannot find a configuration folder (HOME is not set).";

inline const char* kWorkerBusy = "Another agent worker is running and did not stop.";

// Recorded as lastError by the worker; never contains the token.
inline const char* kDeviceForgotten =
    "The pairing service no longer knows this computer; pair it again.";
// Unlike cannot_save, this adds no period: `detail` ends the sentence exactly as given.
inline std::string link_failed(const std::string& url, const std::string& detail) {
  return "Cannot connect to the pairing service at " + url + ": " + detail;
}
inline const char* kLinkLost = "The connection to the pairing service was lost.";
inline std::string service_not_answering(const std::string& url) {
  return "The pairing service at " + url +
         " stopped answering; the agent links again once it "
         "answers.";
}
inline std::string not_the_paired_service(const std::string& url) {
  return "The program answering at " + url +
         " is not the pairing service this computer was paired with, so nothing was sent to it; "
         "start that service or pair this computer again.";
}
inline const char* kPairedBeforeKeys =
    "This computer was paired by an earlier version, which could not tell the pairing service "
    "from another program; pair it again.";
inline const char* kPairingRemoved = "This computer is no longer paired.";
inline const char* kPairingUsedElsewhere =
    "Another computer is using this computer's pairing (its settings were copied there), so this "
    "one stopped sharing; pair this computer again to share from it.";

// Logged on standard error by the worker (the application sends it to /dev/null); never contains
// the token.
inline std::string transfer_failed(const std::string& path, const std::string& reason) {
  // `reason` is one of the fragments below or another error's text. The pool prints the result
  // with a newline of its own, and skips it when the transfer was cancelled.
  return "Sending \"" + path + "\" stopped: " + reason;
}
// await_switch passes the answer's first line up to its carriage return, for example "HTTP/1.1 403
// Forbidden". If the connection closes before any byte arrives, the parentheses stay empty.
inline std::string transfer_refused(const std::string& status_line) {
  return "the service refused the transfer (" + status_line + ")";
}
// Used when the answer was a 101 but its signature did not verify. The announcement has gone out
// by then; "nothing" means the file's bytes, since send_bytes runs only after this check.
inline const char* kTransferNotProved =
    "the program that answered the transfer is not the paired service; nothing was sent";
// Found after a chunk is read and before it is written, so that chunk is held back, though earlier
// ones may already have gone.
inline const char* kFileChanged = "the file changed while it was being sent";
// Used when pread yields no bytes before the promised length is reached; that test comes before
// the one for kFileChanged. Take 600000 bytes promised from offset 0, with 262144 already sent: a
// file cut to 262144 gives this text, while one cut to 300000 still yields 37856 bytes and is
// reported as changed.
inline const char* kFileShrank = "the file became shorter while it was being sent";

}  // namespace zelvane::agent::texts
