#pragma once

// What the agent and the pairing service must agree on, word for word. Both
// programs include this header, so a change here changes both sides at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane::wire {

// The agent redeems a pair code here (POST, JSON body {"code", "deviceName"}).
inline constexpr const char* kRedeemPath = "/api/v1/agent/redeem";
// The agent's WebSocket. The agent names its device and sends a fresh nonce; the service answers
// the upgrade with a nonce of its own and its signature over both (see link_proof.hpp); the agent
// checks it before it sends anything, and its first message is its own signature.
inline constexpr const char* kAgentLinkPath = "/api/v1/agent/ws";
inline constexpr const char* kAgentLinkProtocol = "zelvane-agent.v2";
inline constexpr const char* kDeviceHeader = "Zelvane-Device";
inline constexpr const char* kNonceHeader = "Zelvane-Nonce";
inline constexpr const char* kProofHeader = "Zelvane-Proof";

// The agent sends a file's bytes on a connection of their own: a GET here with
// its device, a fresh nonce, the transfer id the service put in the "read"
// request, and an Upgrade to kTransferUpgrade. The service's "101 Switching
// Protocols" carries its signature over the three; once the agent has checked
// it, exactly the promised number of raw bytes follow. The link's WebSocket would carry them
// too, but its masking and small reads halve the throughput.
inline constexpr const char* kTransferPath = "/api/v1/agent/transfer";
inline constexpr const char* kTransferUpgrade = "zelvane-transfer";
inline constexpr const char* kTransferHeader = "Zelvane-Transfer";

// A pair code has this many characters, drawn from kPairCodeAlphabet: digits
// and capitals without I, L, O and U, so no two look alike and no word forms
// by chance. 32 symbols: 40 bits per code.
inline constexpr std::size_t kPairCodeLength = 8;
inline constexpr std::string_view kPairCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The code a person meant: lower case is read as upper case, and the letters
// the alphabet leaves out as the digits they look like (I and L as 1, O as 0).
// Nothing when `typed` is not kPairCodeLength symbols of the alphabet then.
inline std::optional<std::string> canonical_pair_code(std::string_view typed) {
  if (typed.size() != kPairCodeLength) return std::nullopt;
  std::string code;
  for (char c : typed) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    if (kPairCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    code += c;
  }
  return code;
}

// Refusal codes of a redemption, in the "error" member of the answer.
inline constexpr const char* kRefusalBadRequest = "bad_request";
inline constexpr const char* kRefusalUnknownCode = "unknown_code";
inline constexpr const char* kRefusalExpiredCode = "expired_code";
inline constexpr const char* kRefusalRateLimited = "rate_limited";
inline constexpr const char* kRefusalUnknownDevice = "unknown_device";

// WebSocket close codes the service sends an agent.
// The device was revoked (the browser session paired again, or the service
// forgot it): the agent must not reconnect with its token.
inline constexpr unsigned short kCloseDeviceRevoked = 4001;
// A newer link of the same device took this one's place.
inline constexpr unsigned short kCloseReplaced = 4002;

// The biggest message either side sends on the link. A listing is the largest
// (kMaxListingEntries names of up to kMaxNameBytes); the rest are small.
inline constexpr std::size_t kMaxLinkMessageBytes = 8u * 1024 * 1024;
// Until its proof holds, a link takes one message of at most this much (a
// type and a signature): whoever merely names a device holds no more than this.
inline constexpr std::size_t kMaxLinkProofBytes = 1024;
// A listing names at most this many entries, in at most this many bytes of
// JSON (names of control characters take six bytes each), and says "truncated"
// when the folder holds more: a bigger message would end the link.
inline constexpr std::size_t kMaxListingEntries = 20000;
inline constexpr std::size_t kMaxListingBytes = 6u * 1024 * 1024;
// A file name on Linux is at most 255 bytes; rootName and entry names longer
// than this are not names.
inline constexpr std::size_t kMaxNameBytes = 255;
// A path in the shared folder longer than Linux's PATH_MAX cannot name anything.
inline constexpr std::size_t kMaxPathBytes = 4096;
// Refusal messages and the like: one sentence.
inline constexpr std::size_t kMaxMessageBytes = 512;
// rootId, etag and transfer ids: short tokens of letters, digits, '-' and '_'.
inline constexpr std::size_t kMaxTokenBytes = 64;

inline bool is_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxTokenBytes) return false;
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Refusal codes of a relayed request, in the "code" member of a response.
inline constexpr const char* kInvalidPath = "invalid_path";
inline constexpr const char* kOutsideRoot = "outside_root";
inline constexpr const char* kNotFound = "not_found";
inline constexpr const char* kNotAFolder = "not_a_folder";
inline constexpr const char* kNotAFile = "not_a_file";
inline constexpr const char* kUnreadable = "unreadable";
inline constexpr const char* kNoRoot = "no_root";
inline constexpr const char* kRootChanged = "root_changed";
inline constexpr const char* kBadRange = "bad_range";
inline constexpr const char* kBusy = "busy";
inline constexpr const char* kTooLarge = "too_large";
inline constexpr const char* kBadRequest = "bad_request";
// The path passes through the agent's own config folder or the service's data folder.
inline constexpr const char* kKeptPrivate = "kept_private";

// Why a listing left entries out: the keys of its "omitted" object, each with a count. Besides
// these, kOutsideRoot (a link that leads outside the shared folder, or in a loop), kKeptPrivate and
// kUnreadable.
inline constexpr const char* kOmittedBrokenLink = "broken_link";
inline constexpr const char* kOmittedSpecialFile = "special_file";
inline constexpr const char* kOmittedNameTooLong = "name_too_long";
// An entry the agent described wrongly (the service's count).
inline constexpr const char* kOmittedMalformed = "malformed";

// File names are bytes; JSON and addresses are UTF-8. A name that is not UTF-8 travels as its
// UTF-8 rendering ("name", each malformed sequence as U+FFFD) for people, and as the hex of its
// bytes in this member for finding it again. A path that is not UTF-8 is sent as the hex of its
// bytes in kPathHexMember instead of "path".
inline constexpr const char* kNameHexMember = "nameHex";
inline constexpr const char* kPathHexMember = "pathHex";

}  // namespace zelvane::wire
