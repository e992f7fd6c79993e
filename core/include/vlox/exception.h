#pragma once

#include <stdexcept>
#include <string>

namespace vlox {

// The core's one exception type: a message and the library result code (or a
// code chosen by the thrower) that caused it.
class Exception : public std::runtime_error {
 public:
  Exception(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace vlox
