// Simulated stream: what a joined handle reports when the join asks for one.
#pragma once

#include <memory>
#include <string>

#include "vloxdk/vloxdk.h"

namespace vloxsim {

class Stream {
 public:
  virtual ~Stream() = default;
  // Stops producing and waits for the stream's thread, if it has one. Called
  // without the state mutex. From the stream's own thread (a handler that
  // releases its handle) it only stops; the thread then ends by itself.
  virtual void stop() = 0;
  // Called inside vlox_poll of the handle, without the state mutex.
  virtual void poll() = 0;
};

// The strings and the number of a successful vlox_join.
struct JoinRequest {
  std::string meeting_id;  // first string
  std::string stream_id;   // second
  std::string signature;   // third, not looked at
  std::string url;         // fourth: "sim:..." asks for a simulated stream
  int option = 0;          // not looked at
};

// False when `url` asks for a simulated stream in a form not understood; other
// URLs are accepted and start nothing.
bool acceptsStreamUrl(const std::string& url);

// The stream the join asks for, started; null when it asks for none. Takes the
// state mutex: the caller must not hold it.
std::shared_ptr<Stream> startStream(vlox_csdk* handle, const JoinRequest& join);

}  // namespace vloxsim
