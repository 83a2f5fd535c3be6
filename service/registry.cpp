/*
 * Keeps the rules for sessions, pair codes, tickets and pairing on top of the Store. A session is
 * opened, gets a code, and redeem() spends that code to pair a device; confirm_link() later passes
 * a device's first proof on to the store. Two maps mirror each other, code to session and session
 * to code, and whatever changes one has to keep the other in step. No method takes a lock, so
 * calls must not overlap across threads.
 */
#include "registry.hpp"

#include <algorithm>

#include "secure_random.hpp"
#include "wire_protocol.hpp"

namespace zelvane::service {

namespace {

using OpenedSession = std::optional<std::string>;
using RedeemOutcome = std::variant<Redemption, RedeemFailure>;

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kDeviceIdBytes = 12;
// Unpaired sessions are cheap to make, so they must not pile up.
constexpr std::int64_t kUnpairedSessionIdleSeconds = 12 * 3600;
// A session's last visit is written down at most this often: enough to find the idle ones.
constexpr std::int64_t kTouchIntervalSeconds = 600;
// Expired codes are kept a while so that a late agent hears "expired" rather than "unknown".
constexpr std::chrono::hours kExpiredCodeMemory{1};

// Minutes convert to seconds on the way in, so kTicketRenewal becomes 300, ready to compare with
// wall-clock ages.
std::int64_t seconds_of(std::chrono::seconds duration) {
  return static_cast<std::int64_t>(duration.count());
}

}  // namespace

SessionKey SessionKey::of_secret(const std::string& secret) {
  return SessionKey(sha256_hex(secret));
}

// A bucket that refills with time. A new client starts with 20; after spending them all, 6 seconds
// bring back 2. Fractions are kept, so a refused call loses nothing although it moves
// `counted_at`: 1.5 seconds leave 0.5, and another 1.5 make the full session.
bool Registry::take_session_allowance(const std::string& client, Clock::time_point now) {
  auto [it, fresh] = allowances_.try_emplace(client, Allowance{kSessionBurst, now});
  Allowance& allowance = it->second;
  const double refilled = std::chrono::duration<double>(now - allowance.counted_at).count() /
                          std::chrono::duration<double>(kSessionRefillInterval).count();
  allowance.sessions = std::min(kSessionBurst, allowance.sessions + refilled);
  allowance.counted_at = now;
  if (allowance.sessions < 1) return false;
  allowance.sessions -= 1;
  return true;
}

Result<std::optional<std::string>> Registry::open_session(const std::string& client,
                                                          Clock::time_point now,
                                                          std::int64_t wall_now) {
  // An empty answer means "too fast" and is no error. The check comes before any store call, so a
  // hasty client costs no database work.
  if (!take_session_allowance(client, now)) return OpenedSession();
  auto unpaired = store_.count_unpaired_sessions();
  if (!unpaired) return std::move(unpaired).take_error();
  if (*unpaired >= kMaxUnpairedSessions) {
    if (auto removed = store_.remove_oldest_unpaired_session(); !removed) {
      return std::move(removed).take_error();
    }
  }
  // The secret exists only in this return value; the store gets its digest, so a lost secret
  // cannot be read back.
  std::string id = random_secret(kSecretBytes);
  if (auto added = store_.add_session(SessionKey::of_secret(id).digest(), wall_now); !added) {
    return std::move(added).take_error();
  }
  return OpenedSession(std::move(id));
}

Result<bool> Registry::touch_session(const SessionKey& key, std::int64_t wall_now) {
  const std::string& digest = key.digest();
  auto session = store_.find_session(digest);
  if (!session) return std::move(session).take_error();
  if (!session->has_value()) return false;
  // With a last visit stored as 1000, a visit at 1599 writes nothing and one at 1600 does. This
  // spares a database write on nearly every request.
  if (wall_now - (*session)->last_seen >= kTouchIntervalSeconds) {
    if (auto touched = store_.touch_session(digest, wall_now); !touched) {
      return std::move(touched).take_error();
    }
  }
  return true;
}

PairCodeOffer Registry::issue_code(const SessionKey& session, Clock::time_point now) {
  const std::string& digest = session.digest();
  if (auto old = code_of_session_.find(digest); old != code_of_session_.end()) {
    // The replaced code goes at once, so it reads as unknown afterwards, not as expired. The
    // session's own entry is overwritten below.
    codes_.erase(old->second);
  }
  std::string code;
  // Drawn again while the code is taken, also by an expired one still remembered; otherwise one
  // session's record would overwrite another's.
  do {
    code = random_pair_code();
  } while (codes_.count(code) != 0);
  codes_[code] = CodeRecord{digest, now + code_lifetime_};
  code_of_session_[digest] = code;
  return {code, code_lifetime_};
}

void Registry::retire_code(const SessionKey& session) {
  auto code = code_of_session_.find(session.digest());
  if (code == code_of_session_.end()) return;
  codes_.erase(code->second);
  code_of_session_.erase(code);
}

std::optional<PairCodeOffer> Registry::live_code(const SessionKey& session,
                                                 Clock::time_point now) const {
  auto code = code_of_session_.find(session.digest());
  if (code == code_of_session_.end()) return std::nullopt;
  auto record = codes_.find(code->second);
  // The instant of expiry already counts as expired, as in redeem().
  if (record == codes_.end() || now >= record->second.expires_at) return std::nullopt;
  // Rounded up, so a code with 0.2 seconds left reports 1 and a live code never reports 0.
  auto left = std::chrono::ceil<std::chrono::seconds>(record->second.expires_at - now);
  return PairCodeOffer{record->first, left};
}

void Registry::count_wrong_code(Clock::time_point now) {
  // The 64th failure retires the codes and starts the count anew. Records are kept with an expiry
  // of now, so their holders hear "expired"; taking the minimum keeps an older expiry from moving
  // forward, which would delay its pruning.
  if (++wrong_codes_ < kWrongCodeBudget) return;
  wrong_codes_ = 0;
  for (auto& [code, record] : codes_)
    record.expires_at = std::min(record.expires_at, now);
}

Result<std::variant<Redemption, RedeemFailure>> Registry::redeem(const std::string& typed,
                                                                 const std::string& device_name,
                                                                 const std::string& public_key,
                                                                 Clock::time_point now,
                                                                 std::int64_t wall_now) {
  auto code = wire::canonical_pair_code(typed);
  // Text that cannot be a pair code at all is treated like a wrong guess and counts as one.
  auto record = code ? codes_.find(*code) : codes_.end();
  if (record == codes_.end()) {
    count_wrong_code(now);
    return RedeemOutcome(RedeemFailure::unknown_code);
  }
  // Copied before the erase: the record and its key die with it.
  const std::string session_digest = record->second.session_digest;
  const bool expired = now >= record->second.expires_at;
  codes_.erase(record);  // single use, whatever the outcome
  // The session's entry is removed only if it still names this code, so a newer code would stay.
  if (auto latest = code_of_session_.find(session_digest);
      latest != code_of_session_.end() && latest->second == *code) {
    code_of_session_.erase(latest);
  }
  if (expired) {
    count_wrong_code(now);
    return RedeemOutcome(RedeemFailure::expired_code);
  }

  Redemption result;
  result.device_id = "dev_" + random_secret(kDeviceIdBytes);
  auto paired = store_.pair_device(
      session_digest, StoredDevice{result.device_id, device_name, public_key}, wall_now);
  // The code is already spent here, so after a store error the session needs a new one.
  if (!paired) return std::move(paired).take_error();
  // The session was dropped while its code was out: nobody is waiting for this pairing.
  if (!paired->session_found) return RedeemOutcome(RedeemFailure::unknown_code);
  result.pending = paired->pending;
  result.revoked_device = paired->dropped_device;
  return RedeemOutcome(std::move(result));
}

Result<std::optional<std::string>> Registry::confirm_link(const std::string& device_id) {
  return store_.confirm_device(device_id);
}

Result<std::optional<DeviceInfo>> Registry::device(const std::string& device_id) {
  auto found = store_.find_device(device_id);
  if (!found) return std::move(found).take_error();
  // An unknown device is an empty answer, kept apart from a store error.
  if (!found->has_value()) return std::optional<DeviceInfo>{};
  return std::optional<DeviceInfo>{
      DeviceInfo{(*found)->device_id, (*found)->name, (*found)->public_key}};
}

std::string Registry::file_ticket(const SessionKey& session, std::int64_t wall_now) {
  auto newest = ticket_of_session_.find(session.digest());
  if (newest != ticket_of_session_.end()) {
    const std::int64_t age = wall_now - newest->second.issued_at;
    // A ticket issued at 1000 is handed out again until 1299 and replaced at 1300, so a reused one
    // has over 25 of its 30 minutes left. A negative age means the clock was set back; a fresh
    // ticket is sealed then.
    if (age >= 0 && age < seconds_of(kTicketRenewal)) return newest->second.ticket;
  }
  Ticket fresh{ticket_seal_.seal(session.digest(), wall_now), wall_now};
  ticket_of_session_[session.digest()] = fresh;
  return fresh.ticket;
}

std::optional<SessionKey> Registry::session_of_ticket(const std::string& ticket,
                                                      std::int64_t wall_now) const {
  // Works from the seal alone, without `ticket_of_session_`, so replaced tickets and those from
  // before a restart still open.
  auto contents = ticket_seal_.open(ticket);
  if (!contents) return std::nullopt;
  const std::int64_t age = wall_now - contents->issued_at;
  // Accepts ages from -60 up to 1799 seconds.
  if (age < -seconds_of(kTicketClockSlack) || age >= seconds_of(kTicketLifetime)) {
    return std::nullopt;
  }
  return SessionKey::of_digest(std::move(contents->session_digest));
}

Result<std::optional<DeviceInfo>> Registry::device_of_session(const SessionKey& key) {
  auto session = store_.find_session(key.digest());
  if (!session) return std::move(session).take_error();
  // No such session and a session without a device give the same empty answer.
  if (!session->has_value() || !(*session)->device_id) return std::optional<DeviceInfo>{};
  return device(*(*session)->device_id);
}

Result<std::optional<DeviceInfo>> Registry::pending_device_of_session(const SessionKey& key) {
  auto session = store_.find_session(key.digest());
  if (!session) return std::move(session).take_error();
  if (!session->has_value() || !(*session)->pending_device_id) return std::optional<DeviceInfo>{};
  return device(*(*session)->pending_device_id);
}

Result<void> Registry::prune(Clock::time_point now, std::int64_t wall_now) {
  for (auto it = codes_.begin(); it != codes_.end();) {
    // A code valid for 600 seconds leaves memory at the first prune 4200 seconds after its issue,
    // or sooner if it was retired early.
    if (now >= it->second.expires_at + kExpiredCodeMemory) {
      if (auto latest = code_of_session_.find(it->second.session_digest);
          latest != code_of_session_.end() && latest->second == it->first) {
        code_of_session_.erase(latest);
      }
      it = codes_.erase(it);
    } else {
      ++it;
    }
  }
  // Only the newest ticket of each session is remembered, to hand it out again; any ticket stays
  // good without this memory.
  for (auto it = ticket_of_session_.begin(); it != ticket_of_session_.end();) {
    const std::int64_t age = wall_now - it->second.issued_at;
    const bool renewable = age >= 0 && age < seconds_of(kTicketRenewal);
    it = renewable ? std::next(it) : ticket_of_session_.erase(it);
  }
  for (auto it = allowances_.begin(); it != allowances_.end();) {
    // 20 sessions at 3 seconds each refill in 60 seconds. After that the entry equals the one a
    // new client would get, so dropping it gives nobody extra sessions.
    const bool full = now - it->second.counted_at >= kSessionRefillInterval * kSessionBurst;
    it = full ? allowances_.erase(it) : std::next(it);
  }
  // Last, so a store error cannot keep the maps above from being cleaned. Stored visits may lag by
  // almost 600 seconds, so a session can go after about 11 hours 50 minutes without a visit.
  return store_.remove_unpaired_sessions_seen_before(wall_now - kUnpairedSessionIdleSeconds);
}

}  // namespace zelvane::service
