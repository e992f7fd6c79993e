#pragma once

#include "vlox/client.h"

namespace vlox {

// A handler's hold on the client of a handle. It is taken under the registry
// lock together with the lookup, so a client that destruction has already
// unregistered is never found, and a client that was found stays alive until
// the hold ends: ~Client waits for its holds to end before it frees anything.
class Client::Ref {
 public:
  explicit Ref(vlox_csdk* handle);
  ~Ref();
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  explicit operator bool() const { return client_ != nullptr; }
  Client* operator->() const { return client_; }
  Client& operator*() const { return *client_; }

 private:
  Client* client_;
};

}  // namespace vlox
