// The part of the waiting layer that is the same on every system: who owns
// what is waited for.

#include <utility>

#include "platform/wait.hpp"
#include "platform/wait_native.hpp"

namespace zelvane::platform {

WakeSignal::WakeSignal(WakeSignal&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

WakeSignal& WakeSignal::operator=(WakeSignal&& other) noexcept {
  if (this != &other) {
    native::close_waitable(native_);
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

WakeSignal::~WakeSignal() {
  native::close_waitable(native_);
}

EndWatch::EndWatch(EndWatch&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

EndWatch& EndWatch::operator=(EndWatch&& other) noexcept {
  if (this != &other) {
    native::close_waitable(native_);
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

EndWatch::~EndWatch() {
  native::close_waitable(native_);
}

}  // namespace zelvane::platform
