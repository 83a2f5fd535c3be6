/*
 * Supplies the wording for answers to the browser, refusals to start and the log. A sentence with
 * nothing variable in it is a constant, while one that carries a path, a count, a host or a reason
 * is a function that returns a new string. Nothing here prints, logs or sends; that is left to the
 * caller. Text arguments are spliced in as they are, so their grammar and closing punctuation must
 * suit the sentence around them. Figures spelled out in a constant do not follow a setting that
 * changes elsewhere.
 */
#pragma once

// Every sentence the service shows a person: the messages of its JSON errors (the page shows
// them), what it prints before refusing to start, and its log lines. Never a code or a token.

#include <cstddef>
#include <cstdint>
#include <string>

#include "os_error.hpp"

namespace zelvane::service::texts {

// Errors in answers to the browser.
inline const char* kBadHost = "This service answers only to 127.0.0.1 or localhost.";
// Both conditions matter in a browser: a form on another site can post without asking, whereas a
// JSON content type from another origin makes the browser send a CORS preflight first.
inline const char* kBadOrigin = "Requests that change state must be same-origin JSON.";
inline const char* kBodyTooLarge = "The request body is too large.";
inline const char* kLengthRequired = "Send the request body with a Content-Length.";
inline const char* kBadLength = "The Content-Length is not one number.";
// HTTP parsers differ on both forms: a folded line continues the header before it, and a blank
// before the colon may or may not count as part of the name.
inline const char* kBadHeader =
    "A header line is malformed (folded, or with a blank before its colon).";
inline const char* kBadRequestLine =
    "The request line is malformed (empty, or not one line of method, address and version).";
inline const char* kTargetTooLong = "The address is too long.";
inline const char* kPathTooLong = "The path is too long.";
inline const char* kBadQuery = "The address is not valid.";
inline const char* kBadJson = "The request body is not valid JSON.";
inline const char* kNoSuchResource = "No such resource.";
inline const char* kBadMethod = "Method not allowed.";
inline const char* kNoSession = "Open the page to start a session.";
// The minute is plain text here, so it has to be kept in step by hand with whatever period the
// session limit uses.
inline const char* kTooManySessions = "Too many new sessions were opened; try again in a minute.";
// Kept apart from kAgentOffline because the remedy differs: here the person must pair a computer,
// there a paired one only has to connect again.
inline const char* kNotPaired = "No computer is paired yet.";
inline const char* kAgentOffline = "The computer is not connected right now.";
inline const char* kAgentTimeout = "The computer did not answer in time.";
inline const char* kAgentBusy = "The computer is busy; try again shortly.";
inline const char* kDownloadsBusy = "Too many downloads are running; try again shortly.";
inline const char* kStorageFailed = "The service cannot reach its storage; try again.";
inline const char* kNotPreviewable = "This kind of file cannot be previewed.";
inline const char* kNeedsCode = "The request needs a code.";
inline const char* kUnknownCode = "The pairing code is not valid.";
inline const char* kExpiredCode = "The pairing code has expired.";
inline const char* kUnknownDevice = "This computer is not paired with this service.";
inline const char* kNeedsDeviceNonce = "The request needs a device and a nonce.";
// Blames the agent's age because a device is known by its public key (StoredDevice::public_key),
// and an agent that sends none cannot be paired by entering another code.
inline const char* kNeedsDeviceKey =
    "The request needs a device key; this agent is older than the service: update it.";
inline const char* kUnknownTransfer = "No download waits for this transfer.";
// The protocol name is part of the sentence, so a new protocol version needs an edit here too.
inline const char* kNotALinkUpgrade =
    "This address takes only an agent's link: a WebSocket upgrade offering zelvane-agent.v2.";
inline const char* kBadTransfer = "A transfer must ask to switch to the transfer protocol.";

// What the agent's refusal codes mean to the person in the browser (agent_refusals.cpp pairs each
// with its code).
inline const char* kRefusedInvalidPath = "This path is not allowed.";
inline const char* kRefusedOutsideRoot = "The path leads outside the shared folder.";
inline const char* kRefusedNotFound = "No such file or folder.";
inline const char* kRefusedNotAFolder = "This is not a folder.";
inline const char* kRefusedNotAFile = "This is not a file.";
inline const char* kRefusedUnreadable = "The computer cannot read this.";
inline const char* kRefusedNoRoot = "The shared folder is not available.";
inline const char* kRefusedRootChanged = "The shared folder has changed; the list was renewed.";
inline const char* kRefusedBadRange = "The requested part of the file does not exist.";
inline const char* kRefusedTooLarge = "The file is too large.";
inline const char* kRefusedKeptPrivate =
    "This holds Zelvane's own settings and keys, which are never shared.";
inline const char* kRefusedOther = "The computer could not answer this request.";

// Printed before refusing to start.
inline std::string database_damaged(const std::string& path, const std::string& reason) {
  // The reason lands inside parentheses in the middle of the sentence, so it should be a short
  // phrase without a full stop.
  return "The service's database " + path + " is damaged (" + reason +
         "); it was left as it is. Move it away to start again without pairings.";
}
inline std::string database_foreign(const std::string& path) {
  return "The file " + path +
         " is not a database of this service; it was left as it is. Move it away to start.";
}
// `found` is the schema in the file and `known` the one this build reads, in that order. With
// kSchemaVersion at 3 and a file at 4 it says "(schema 4; this one reads schema 3)". Both are int,
// so swapped arguments would still compile.
inline std::string database_newer(const std::string& path, int found, int known) {
  return "The service's database " + path + " was written by a newer version (schema " +
         std::to_string(found) + "; this one reads schema " + std::to_string(known) +
         "); it was left as it is. Use the newer version.";
}
// Adds the full stop itself; a reason that brings its own would end in two. Unlike its neighbours
// it makes no promise that the file was left as it is.
inline std::string database_unusable(const std::string& path, const std::string& reason) {
  return "The service cannot use its database " + path + ": " + reason + ".";
}
inline std::string database_read_only(const std::string& path) {
  return "The service's database " + path +
         " is read-only; it was left as it is. Let this user write it (and its folder) to start.";
}
inline std::string database_not_permitted(const std::string& path, const std::string& reason) {
  return "The service may not read and write its database " + path + " (" + reason +
         "); it was left as it is. Give this user access to it to start.";
}
inline std::string database_in_use(const std::string& path) {
  return "The service's database " + path +
         " is held by another program; it was left as it is. Stop that program to start.";
}
// Concerns a running service, not a start. On POSIX systems an open file outlives its name, so
// writes could go on succeeding and still be gone after a restart; hence the advice to restart.
inline std::string database_moved(const std::string& path) {
  return "The service's database " + path +
         " was deleted or moved while the service ran; nothing more is written to it. Restart "
         "the service to go on with a new one.";
}
// The count is not inflected: 1 and 2 give "1 pairing(s)" and "2 pairing(s)". The explanation
// follows because the person has to pair those computers again.
inline std::string earlier_pairings_removed(int devices) {
  return std::to_string(devices) +
         " pairing(s) made by an earlier version were removed: its agents sent their secret to "
         "whatever listened at the service's address. Pair those computers again.";
}
// `trouble` names the path and what is wrong with it: "/srv/shared is writable by other users".
inline std::string database_not_private(const std::string& trouble) {
  // `trouble` follows "because", so it must be a clause with a verb and without a closing full
  // stop.
  return "The service will not use its database because " + trouble +
         "; nothing in its folder was read or written.";
}
inline const char* kNoDataDir =
    "The service cannot find a folder for its database (neither XDG_DATA_HOME nor HOME is set).";
// No full stop is added after the reason, so the line ends just as the reason does.
inline std::string cannot_listen(const std::string& host, unsigned port,
                                 const std::string& reason) {
  return "Cannot listen on " + host + " port " + std::to_string(port) + ": " + reason;
}
// The name "localhost" can resolve to the IPv4 or the IPv6 loopback address, depending on the
// system and the client. Holding only one of them would let another program answer for the service
// on the other, so this is worded as a reason to stop and not as a warning.
inline std::string loopback_companion_taken(const std::string& address, unsigned port) {
  return "Cannot listen on " + address + " port " + std::to_string(port) +
         ": another program holds it, and whoever names this computer \"localhost\" could "
         "reach that program instead of the service; stop it, or choose another port.";
}
inline std::string not_an_address(const std::string& host) {
  return "The host " + host + " is not an IP address.";
}
// The "Warning: " prefix belongs to the text, so a caller should not add another.
inline std::string not_loopback_warning(const std::string& host) {
  return "Warning: listening beyond this computer; anyone who reaches " + host +
         " can ask for pair codes, and traffic is not encrypted.";
}

// Logged.
inline std::string storage_failed(const std::string& reason) {
  return "Storage failed: " + reason;
}
// Takes the system's error number, not a text; platform::os_error_text turns it into words inside
// the parentheses.
inline std::string accept_failed(int error) {
  return "Cannot accept connections for now (" + platform::os_error_text(error) +
         "); trying again shortly.";
}
inline std::string accept_setup_failed(const std::string& reason) {
  return "A new connection could not be set up: " + reason;
}
inline std::string connection_cap_reached(std::size_t cap) {
  return "The limit of " + std::to_string(cap) +
         " open connections is reached; new ones are answered 503 until some close.";
}
// The descriptor limit comes first and the connection cap second: 1024 and 900 give "Up to 1024
// open descriptors; at most 900 connections at once."
inline std::string descriptor_limit(std::uint64_t limit, std::size_t cap) {
  return "Up to " + std::to_string(limit) + " open descriptors; at most " + std::to_string(cap) +
         " connections at once.";
}
// An empty reason closes the sentence with a full stop, otherwise a colon and the reason follow.
// 512 missing bytes give "A download ended 512 bytes short." or, with the reason "link lost", "A
// download ended 512 bytes short: link lost".
inline std::string transfer_cut(std::uint64_t missing, const std::string& reason) {
  return "A download ended " + std::to_string(missing) + " bytes short" +
         (reason.empty() ? std::string(".") : ": " + reason);
}
inline const char* kRefusedRequest =
    "Refused a request whose head libsoup would misread or keep (a Transfer-Encoding, a malformed "
    "Content-Length or header line, an address too long); the connection was ended.";
inline const char* kRefusedLinkMessage =
    "Ended an agent's link that sent a message over the size limit or a compressed frame.";
// Logs the device id, which merely names the device; what proves a device is the private half of
// its key, and that has no place in a log line.
inline std::string link_proof_refused(const std::string& device_id) {
  return "A link for device " + device_id +
         " sent no valid proof in time; it was closed (another program may hold a copy of the "
         "device id, never its key).";
}
// The minute is fixed in the text and must match the stall limit that leads to this line.
inline const char* kTransferStalled = "A download stopped moving for a minute and was ended.";
inline const char* kTransferTooSlow =
    "A download moved slower than the least pace a download must keep, and was ended to free its "
    "slot.";

}  // namespace zelvane::service::texts
