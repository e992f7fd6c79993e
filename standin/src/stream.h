// Simulated stream: what a joined handle reports when the join asks for one.
#pragma once

#include <memory>
#include <string>

#include "vloxdk.h"

namespace vloxsim {

class Stream {
 public:
  virtual ~Stream() = default;
  // Stops producing and waits for the stream's thread, if it has one. Called
  // without the state mutex; never from the stream's own thread.
  virtual void stop() = 0;
  // Called inside vlox_poll of the handle, without the state mutex.
  virtual void poll() = 0;
};

// The stream the join's fourth string asks for ("sim:..."), started; null when
// the string asks for none.
std::shared_ptr<Stream> startStream(vlox_csdk* handle, const std::string& url);

}  // namespace vloxsim
