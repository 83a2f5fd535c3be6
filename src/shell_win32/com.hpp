#pragma once

// COM glue for the WebView2 interfaces: owned pointers, owned strings, and
// event handlers made from lambdas.

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <string>
#include <utility>

#include "wide_text_win32.hpp"

namespace zelvane::shell_win32 {

template <class Interface>
using ComPtr = Microsoft::WRL::ComPtr<Interface>;

// A string the callee allocated with CoTaskMemAlloc, ours to free.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { ::CoTaskMemFree(text_); }

  LPWSTR* receive() { return &text_; }
  // As UTF-8; empty when nothing was received.
  std::string utf8() const { return text_ ? platform::from_wide(text_) : std::string(); }

 private:
  LPWSTR text_ = nullptr;
};

namespace detail {

template <class Method>
struct InvokeSignature;

template <class Interface, class... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  template <class Function>
  class Handler final : public Interface {
   public:
    Handler(REFIID id, Function function) : id_(id), function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
      if (id == id_ || id == IID_IUnknown) {
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
      *object = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
      ULONG left = --references_;
      if (left == 0) delete this;
      return left;
    }

   private:
    const IID id_;
    Function function_;
    std::atomic<ULONG> references_{1};
  };
};

}  // namespace detail

// A handler object for `Interface`, whose interface id is `id` (one of
// WebView2's completion or event handler interfaces, which each have a single
// Invoke), that calls `function` with Invoke's arguments. The caller holds the
// only reference.
template <class Interface, class Function>
ComPtr<Interface> make_handler(REFIID id, Function function) {
  using Signature = detail::InvokeSignature<decltype(&Interface::Invoke)>;
  ComPtr<Interface> handler;
  handler.Attach(new typename Signature::template Handler<Function>(id, std::move(function)));
  return handler;
}

}  // namespace zelvane::shell_win32
