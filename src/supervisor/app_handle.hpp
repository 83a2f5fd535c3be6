#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// What the supervisor needs of the application around it: a way to send an
// event to every open window. Implementations are thread-safe.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers `json_payload` (JSON text) as event `event`. A failure to deliver
  // is the implementation's to swallow.
  virtual void emit(std::string_view event, const std::string& json_payload) = 0;
};

}  // namespace zelvane
