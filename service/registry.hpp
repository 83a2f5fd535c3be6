#pragma once

// Who may do what: browser sessions, their pair codes and file tickets, and the devices paired to
// them. Sessions and devices live in the Store and survive a restart, and so do file tickets, which
// are sealed rather than remembered; pair codes, the allowance of new sessions and the wrong-code
// budget live in memory. A session's secret never reaches the store, only its SHA-256 digest; a
// device is known by its public key. No I/O of its own; callers pass the time in.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "file_ticket.hpp"
#include "result.hpp"
#include "store.hpp"

namespace zelvane::service {

using Clock = std::chrono::steady_clock;

struct PairCodeOffer {
  std::string code;
  std::chrono::seconds expires_in;
};

struct DeviceInfo {
  std::string device_id;
  std::string name;        // as the agent reported it; shown to the browser session only
  std::string public_key;  // hex: what the agent proves itself with
};

struct Redemption {
  std::string device_id;
  // The new device waits for its first proven link to take the place of the session's device,
  // which serves until then (see confirm_link).
  bool pending = false;
  std::optional<std::string> revoked_device;  // the session's earlier pending device, forgotten
};

enum class RedeemFailure { unknown_code, expired_code };

// A browser session as the store knows it: by the SHA-256 digest of its secret. The secret comes
// in the session's header; a file ticket carries only the digest, and opens no more than that.
class SessionKey {
 public:
  static SessionKey of_secret(const std::string& secret);
  static SessionKey of_digest(std::string digest) { return SessionKey(std::move(digest)); }
  const std::string& digest() const { return digest_; }

 private:
  explicit SessionKey(std::string digest) : digest_(std::move(digest)) {}
  std::string digest_;
};

class Registry {
 public:
  Registry(Store& store, std::chrono::seconds code_lifetime, FileTicketSeal ticket_seal)
      : store_(store), code_lifetime_(code_lifetime), ticket_seal_(std::move(ticket_seal)) {}

  // A new browser session for `client` (see client_key()); returns its secret id, the cookie's
  // value, or nothing when the client opens sessions too fast: each client may open kSessionBurst
  // sessions at once and one more per kSessionRefillInterval. At kMaxUnpairedSessions the unpaired
  // session seen longest ago makes room; a session with a device is never dropped for a new one.
  Result<std::optional<std::string>> open_session(const std::string& client, Clock::time_point now,
                                                  std::int64_t wall_now);

  // Whether `session` names a session; a hit keeps it alive.
  Result<bool> touch_session(const SessionKey& session, std::int64_t wall_now);

  // A fresh single-use code for the session, replacing any code it had.
  PairCodeOffer issue_code(const SessionKey& session, Clock::time_point now);

  // The session's code, if any, can no longer be redeemed: the person withdrew it.
  void retire_code(const SessionKey& session);

  // The session's code while it is still valid.
  std::optional<PairCodeOffer> live_code(const SessionKey& session, Clock::time_point now) const;

  // Spends `code` (as typed: see wire::canonical_pair_code) and pairs a new device, which proves
  // itself with the key `public_key` from now on, to the code's session (pending when the session
  // has a device: Store::pair_device). Every failure, from any
  // client, draws on one budget: after kWrongCodeBudget of them every live code is retired (it then
  // reads as expired), so a code meets at most that many wrong guesses in its life, and a right
  // code is never refused for others' mistakes.
  Result<std::variant<Redemption, RedeemFailure>> redeem(const std::string& code,
                                                         const std::string& device_name,
                                                         const std::string& public_key,
                                                         Clock::time_point now,
                                                         std::int64_t wall_now);

  // The paired device `device_id`, if the service knows it (pending ones included).
  Result<std::optional<DeviceInfo>> device(const std::string& device_id);

  // The device `device_id` has proved itself on a link: if it was pending, it now takes its
  // session's device's place, and that device (answered, to be cut off) is forgotten.
  Result<std::optional<std::string>> confirm_link(const std::string& device_id);

  Result<std::optional<DeviceInfo>> device_of_session(const SessionKey& session);
  // The device paired to the session that has not linked yet, if any.
  Result<std::optional<DeviceInfo>> pending_device_of_session(const SessionKey& session);

  // A ticket that stands for the session in the address of its files, for what cannot send the
  // session's header (a link that downloads, an image): it opens the session's files, nothing
  // else, for kTicketLifetime from `wall_now`, across restarts of the service. The same ticket is
  // handed out until kTicketRenewal has passed.
  std::string file_ticket(const SessionKey& session, std::int64_t wall_now);
  // The session a ticket this service sealed stands for, while the ticket is within its lifetime.
  // Whether that session still exists is for touch_session() to say.
  std::optional<SessionKey> session_of_ticket(const std::string& ticket,
                                              std::int64_t wall_now) const;

  // Forgets expired codes, idle unpaired sessions and spent allowances.
  Result<void> prune(Clock::time_point now, std::int64_t wall_now);

  static constexpr int kWrongCodeBudget = 64;
  static constexpr double kSessionBurst = 20;
  static constexpr std::chrono::seconds kSessionRefillInterval{3};
  static constexpr std::uint64_t kMaxUnpairedSessions = 10000;
  static constexpr std::chrono::minutes kTicketLifetime{30};
  static constexpr std::chrono::minutes kTicketRenewal{5};
  // A wall clock set back a little (a time server's correction) does not void fresh tickets.
  static constexpr std::chrono::seconds kTicketClockSlack{60};

 private:
  struct CodeRecord {
    std::string session_digest;
    Clock::time_point expires_at;
  };
  struct Ticket {
    std::string ticket;
    std::int64_t issued_at;  // wall clock, seconds
  };
  struct Allowance {
    double sessions;
    Clock::time_point counted_at;
  };

  bool take_session_allowance(const std::string& client, Clock::time_point now);
  void count_wrong_code(Clock::time_point now);

  Store& store_;
  std::chrono::seconds code_lifetime_;
  FileTicketSeal ticket_seal_;
  std::map<std::string, CodeRecord> codes_;             // code -> its session
  std::map<std::string, std::string> code_of_session_;  // session digest -> its latest code
  std::map<std::string, Allowance> allowances_;         // client -> sessions it may still open
  std::map<std::string, Ticket> ticket_of_session_;     // session digest -> its newest ticket
  int wrong_codes_ = 0;                                 // since the last retirement
};

}  // namespace zelvane::service
