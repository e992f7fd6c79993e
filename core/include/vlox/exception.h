#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace vlox {

// The core's one exception type: a message and the library result code (or a
// code chosen by the thrower) that caused it. An answer of the library to one
// of its calls also names that call, `operation` ("join" for "join failed:
// Invalid arguments"); for missing state and the thrower's own codes it is "".
class Exception : public std::runtime_error {
 public:
  Exception(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Exception(int code, const std::string& message, std::string operation)
      : std::runtime_error(message), code_(code), operation_(std::move(operation)) {}
  int code() const { return code_; }
  const std::string& operation() const { return operation_; }

 private:
  int code_;
  std::string operation_;
};

}  // namespace vlox
