#include "registry.hpp"

#include <algorithm>

#include "secure_random.hpp"

namespace zelvane::service {

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kDeviceIdBytes = 12;
// Unpaired sessions are cheap to make, so they must not pile up.
constexpr std::chrono::hours kUnpairedSessionIdle{12};
constexpr std::size_t kMaxSessions = 10000;
// Expired codes are kept a while so that a late agent hears "expired" rather than "unknown".
constexpr std::chrono::hours kExpiredCodeMemory{1};

}  // namespace

std::string Registry::open_session(Clock::time_point now) {
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](auto& a, auto& b) {
      return a.second.last_seen < b.second.last_seen;
    });
    if (oldest->second.code) codes_.erase(*oldest->second.code);
    if (oldest->second.device_id) forget_device(*oldest->second.device_id);
    sessions_.erase(oldest);
  }
  std::string id = random_secret(kSecretBytes);
  sessions_[id] = Session{now, std::nullopt, std::nullopt};
  return id;
}

bool Registry::touch_session(const std::string& session_id, Clock::time_point now) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return false;
  it->second.last_seen = now;
  return true;
}

PairCodeOffer Registry::issue_code(const std::string& session_id, Clock::time_point now) {
  Session& session = sessions_.at(session_id);
  if (session.code) codes_.erase(*session.code);
  std::string code;
  do {
    code = random_pair_code();
  } while (codes_.count(code) != 0);
  codes_[code] = CodeRecord{session_id, now + code_lifetime_};
  session.code = code;
  return {code, code_lifetime_};
}

std::optional<PairCodeOffer> Registry::live_code(const std::string& session_id,
                                                 Clock::time_point now) const {
  auto session = sessions_.find(session_id);
  if (session == sessions_.end() || !session->second.code) return std::nullopt;
  auto record = codes_.find(*session->second.code);
  if (record == codes_.end() || now >= record->second.expires_at) return std::nullopt;
  auto left = std::chrono::ceil<std::chrono::seconds>(record->second.expires_at - now);
  return PairCodeOffer{record->first, left};
}

std::variant<Redemption, RedeemFailure> Registry::redeem(const std::string& code,
                                                         const std::string& client,
                                                         const std::string& device_name,
                                                         Clock::time_point now) {
  if (rate_limited(client, now)) return RedeemFailure::rate_limited;
  auto record = codes_.find(code);
  if (record == codes_.end()) {
    record_failure(client, now);
    return RedeemFailure::unknown_code;
  }
  const std::string session_id = record->second.session_id;
  const bool expired = now >= record->second.expires_at;
  codes_.erase(record);  // single use, whatever the outcome
  Session& session = sessions_.at(session_id);
  session.code.reset();
  if (expired) {
    record_failure(client, now);
    return RedeemFailure::expired_code;
  }

  Redemption result;
  result.replaced_device = session.device_id;
  if (session.device_id) forget_device(*session.device_id);
  result.device_id = "dev_" + random_secret(kDeviceIdBytes);
  result.device_token = random_secret(kSecretBytes);
  const std::string digest = sha256_hex(result.device_token);
  devices_[result.device_id] = Device{device_name, session_id, digest};
  device_by_token_digest_[digest] = result.device_id;
  session.device_id = result.device_id;
  session.last_seen = now;
  return result;
}

std::optional<std::string> Registry::device_for_token(const std::string& token) const {
  // Looking up the digest rather than the token keeps the comparison free of timing hints about
  // the stored secrets, and a memory dump free of usable tokens.
  auto it = device_by_token_digest_.find(sha256_hex(token));
  if (it == device_by_token_digest_.end()) return std::nullopt;
  return it->second;
}

std::optional<DeviceInfo> Registry::device_of_session(const std::string& session_id) const {
  auto session = sessions_.find(session_id);
  if (session == sessions_.end() || !session->second.device_id) return std::nullopt;
  auto device = devices_.find(*session->second.device_id);
  if (device == devices_.end()) return std::nullopt;
  return DeviceInfo{device->first, device->second.name};
}

void Registry::prune(Clock::time_point now) {
  for (auto it = codes_.begin(); it != codes_.end();) {
    if (now >= it->second.expires_at + kExpiredCodeMemory) {
      if (auto session = sessions_.find(it->second.session_id); session != sessions_.end()) {
        session->second.code.reset();
      }
      it = codes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (!it->second.device_id && now - it->second.last_seen > kUnpairedSessionIdle) {
      if (it->second.code) codes_.erase(*it->second.code);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = failures_.begin(); it != failures_.end();) {
    while (!it->second.empty() && now - it->second.front() >= kFailureWindow) {
      it->second.pop_front();
    }
    it = it->second.empty() ? failures_.erase(it) : std::next(it);
  }
}

bool Registry::rate_limited(const std::string& client, Clock::time_point now) {
  auto it = failures_.find(client);
  if (it == failures_.end()) return false;
  while (!it->second.empty() && now - it->second.front() >= kFailureWindow)
    it->second.pop_front();
  return it->second.size() >= static_cast<std::size_t>(kMaxFailuresPerWindow);
}

void Registry::record_failure(const std::string& client, Clock::time_point now) {
  failures_[client].push_back(now);
}

void Registry::forget_device(const std::string& device_id) {
  auto it = devices_.find(device_id);
  if (it == devices_.end()) return;
  device_by_token_digest_.erase(it->second.token_digest);
  devices_.erase(it);
}

}  // namespace zelvane::service
