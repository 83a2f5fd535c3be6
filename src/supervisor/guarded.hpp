#pragma once

// A value behind a mutex that remembers an abnormal exit of a holder.
//
// If a holder leaves its critical section by an exception (stack unwinding),
// the lock is poisoned for the rest of the run: later holders still get the
// lock, but see `poisoned()` and treat the value as unusable.

#include <atomic>
#include <exception>
#include <mutex>

namespace zelvane {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  class Access {
   public:
    explicit Access(Guarded& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_on_entry_(std::uncaught_exceptions()) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    ~Access() {
      if (std::uncaught_exceptions() > exceptions_on_entry_) owner_.poisoned_ = true;
    }

    bool poisoned() const { return owner_.poisoned_; }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    Guarded& owner_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_on_entry_;
  };

  // Blocks until the lock is free; the lock is held while the Access lives.
  Access lock() { return Access(*this); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace zelvane
