/*
 * Runs a one-shot timer that measures how long the peer has been silent. The frame handlers only
 * move the time last heard; when the timer fires, it compares that time with the limit and either
 * reports silence or sets itself again for the earliest moment the limit could be reached. The
 * timer and the signal handlers hold a plain pointer to the watch, so the destructor detaches both
 * before it gives up the link.
 */
#include "link_liveness.hpp"

#include <algorithm>
#include <utility>

namespace zelvane::wire {

LinkLiveness::LinkLiveness(SoupWebsocketConnection* link, PingPolicy policy,
                           std::function<void()> on_silent)
    : link_(SOUP_WEBSOCKET_CONNECTION(g_object_ref(link))), on_silent_(std::move(on_silent)) {
  const gint64 period_us = std::chrono::microseconds(policy.period).count();
  // With the default policy, 2 periods of 20 s and half of one give 50 s here, and 10 s for
  // late_us_.
  silence_limit_us_ = static_cast<gint64>(policy.missed_answers) * period_us + period_us / 2;
  late_us_ = period_us / 2;
  last_heard_us_ = g_get_monotonic_time();
  soup_websocket_connection_set_keepalive_interval(link_,
                                                   static_cast<guint>(policy.period.count()));
  g_signal_connect(link_, "pong", G_CALLBACK(on_pong), this);
  g_signal_connect(link_, "message", G_CALLBACK(on_message), this);
  check_at(last_heard_us_ + silence_limit_us_);
}

LinkLiveness::~LinkLiveness() {
  if (check_source_ != 0) g_source_remove(check_source_);
  g_signal_handlers_disconnect_by_data(link_, this);
  g_object_unref(link_);
}

void LinkLiveness::on_pong(SoupWebsocketConnection*, GBytes*, gpointer self) {
  static_cast<LinkLiveness*>(self)->last_heard_us_ = g_get_monotonic_time();
}

void LinkLiveness::on_message(SoupWebsocketConnection*, gint, GBytes*, gpointer self) {
  static_cast<LinkLiveness*>(self)->last_heard_us_ = g_get_monotonic_time();
}

void LinkLiveness::check_at(gint64 when) {
  check_due_us_ = when;
  const gint64 wait_ms = std::max<gint64>(0, (when - g_get_monotonic_time()) / 1000);
  check_source_ = g_timeout_add(static_cast<guint>(wait_ms), on_check, this);
}

gboolean LinkLiveness::on_check(gpointer self) {
  auto* watch = static_cast<LinkLiveness*>(self);
  // Either return ends this source, so its id must be forgotten before on_silent_ can run the
  // destructor, which would remove it again.
  watch->check_source_ = 0;
  const gint64 now = g_get_monotonic_time();
  if (now - watch->check_due_us_ > watch->late_us_) {
    // Resumed after a stop of our own: the peer's answers wait unread, so it gets a new window.
    watch->last_heard_us_ = now;
  } else if (now - watch->last_heard_us_ >= watch->silence_limit_us_) {
    // Last: the listener may end the link, and this watch with it.
    watch->on_silent_();
    return G_SOURCE_REMOVE;
  }
  watch->check_at(watch->last_heard_us_ + watch->silence_limit_us_);
  return G_SOURCE_REMOVE;
}

}  // namespace zelvane::wire
