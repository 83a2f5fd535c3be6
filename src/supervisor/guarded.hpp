#pragma once

// A value that is only reached with its mutex held: the lock's scope is the
// access's scope, so no path can read the value unlocked. Nothing in the
// application throws across a critical section, so a lock is never left in a
// state later holders must distrust.

#include <mutex>

namespace zelvane {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  class Access {
   public:
    explicit Access(Guarded& owner) : owner_(owner), lock_(owner.mutex_) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    Guarded& owner_;
    std::lock_guard<std::mutex> lock_;
  };

  // Blocks until the lock is free; the lock is held while the Access lives.
  Access lock() { return Access(*this); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace zelvane
