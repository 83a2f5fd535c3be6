#pragma once

// Tells a link whose peer stopped answering from one that is merely quiet. libsoup 3.2 pings on
// its keepalive interval and answers the peer's pings by itself, but never minds a pong that does
// not come: a stopped agent (SIGSTOP, a hung loop) stayed "connected" for as long as the kernel
// kept its connection, and each request to it waited for its own timeout. The agent and the
// service watch their ends of the link with this.

#include <libsoup/soup.h>

#include <chrono>
#include <functional>

namespace zelvane::wire {

struct PingPolicy {
  std::chrono::seconds period{20};  // between two pings
  unsigned missed_answers = 2;      // periods without a frame from the peer that end the link
};

class LinkLiveness {
 public:
  // Pings `link`'s peer every policy.period and takes any frame that arrives (a pong, a message)
  // as a sign of life. After policy.missed_answers periods without one, and half a period more
  // for the last answer's way back, runs `on_silent` once, from the thread's default main
  // context; it may destroy this watch, and decides what becomes of the link.
  LinkLiveness(SoupWebsocketConnection* link, PingPolicy policy, std::function<void()> on_silent);
  ~LinkLiveness();
  LinkLiveness(const LinkLiveness&) = delete;
  LinkLiveness& operator=(const LinkLiveness&) = delete;

 private:
  static void on_pong(SoupWebsocketConnection*, GBytes*, gpointer self);
  static void on_message(SoupWebsocketConnection*, gint, GBytes*, gpointer self);
  static gboolean on_check(gpointer self);
  void check_at(gint64 when);

  SoupWebsocketConnection* link_;  // a reference of ours
  gint64 silence_limit_us_;
  // A check this much past its time means this process, not the peer, was stopped or starved.
  gint64 late_us_;
  gint64 last_heard_us_;
  gint64 check_due_us_ = 0;
  guint check_source_ = 0;
  std::function<void()> on_silent_;
};

}  // namespace zelvane::wire
