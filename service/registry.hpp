#pragma once

// Everything the service remembers, in memory only: browser sessions, their pair codes, the
// devices paired to them, and the record of wrong codes per client. A restart forgets it all, so
// every computer must pair again. No I/O here; callers pass the time in.

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace zelvane::service {

using Clock = std::chrono::steady_clock;

struct PairCodeOffer {
  std::string code;
  std::chrono::seconds expires_in;
};

struct DeviceInfo {
  std::string device_id;
  std::string name;  // as the agent reported it; shown to the browser session only
};

struct Redemption {
  std::string device_id;
  std::string device_token;                    // handed out once, never stored in clear
  std::optional<std::string> replaced_device;  // the session's previous device, now revoked
};

enum class RedeemFailure { unknown_code, expired_code, rate_limited };

class Registry {
 public:
  explicit Registry(std::chrono::seconds code_lifetime) : code_lifetime_(code_lifetime) {}

  // A new browser session; returns its secret id (the cookie value).
  std::string open_session(Clock::time_point now);

  // Whether `session_id` names a live session; a hit keeps it alive.
  bool touch_session(const std::string& session_id, Clock::time_point now);

  // A fresh single-use code for the session, replacing any code it had.
  PairCodeOffer issue_code(const std::string& session_id, Clock::time_point now);

  // The session's code while it is still valid.
  std::optional<PairCodeOffer> live_code(const std::string& session_id,
                                         Clock::time_point now) const;

  // Spends `code` and pairs a new device to the code's session. Every failure counts against
  // `client`; past the limit even a right code is refused until the window has passed.
  std::variant<Redemption, RedeemFailure> redeem(const std::string& code, const std::string& client,
                                                 const std::string& device_name,
                                                 Clock::time_point now);

  // The device that `token` belongs to, if any.
  std::optional<std::string> device_for_token(const std::string& token) const;

  std::optional<DeviceInfo> device_of_session(const std::string& session_id) const;

  // Forgets expired codes, idle unpaired sessions and old failure records.
  void prune(Clock::time_point now);

  static constexpr int kMaxFailuresPerWindow = 10;
  static constexpr std::chrono::seconds kFailureWindow{60};

 private:
  struct Session {
    Clock::time_point last_seen;
    std::optional<std::string> code;
    std::optional<std::string> device_id;
  };
  struct CodeRecord {
    std::string session_id;
    Clock::time_point expires_at;
  };
  struct Device {
    std::string name;
    std::string session_id;
    std::string token_digest;
  };

  bool rate_limited(const std::string& client, Clock::time_point now);
  void record_failure(const std::string& client, Clock::time_point now);
  void forget_device(const std::string& device_id);

  std::chrono::seconds code_lifetime_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, CodeRecord> codes_;
  std::map<std::string, Device> devices_;
  std::map<std::string, std::string> device_by_token_digest_;
  std::map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace zelvane::service
