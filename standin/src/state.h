// Process-wide state of the stand-in library. Everything here is guarded by
// State::mutex, which is never held while a handler of the library's user runs:
// the user calls back into the library from its handlers.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vloxdk/vloxdk.h"
#include "vloxsim/vloxsim.h"

namespace vloxsim {

class Stream;

// What a handle was configured for: the last vlox_config and the event types
// subscribed.
struct HandleConfig {
  int media_types = 0;
  bool has_audio = false, has_video = false, has_ds = false;
  vlox_audio_params audio{};
  vlox_video_params video{};
  vlox_ds_params ds{};
  std::vector<int> subscribed;
};

struct Handle : HandleConfig {
  uint64_t id = 0;
  bool has_callbacks = false;
  vlox_callbacks callbacks{};
  std::deque<std::function<void()>> poll_queue;  // run inside the next vlox_poll
  std::shared_ptr<Stream> stream;                // simulated stream after a join, if any
  std::atomic<bool> released{false};             // set by vlox_release
};

struct State {
  std::mutex mutex;
  std::unordered_map<const vlox_csdk*, std::shared_ptr<Handle>> handles;
  uint64_t next_id = 1;
  uint64_t last_id = 0;  // the process's newest handle (see threadLastId)
  bool initialized = false;
  std::vector<Call> log;
  std::map<std::string, std::deque<int>> injections;
};

// Never destroyed: library threads may still run while the process exits.
State& state();

// The id of the handle the last vlox_alloc on this thread gave; the thread's
// own, so no lock.
uint64_t& threadLastId();

// Takes the next injected result of `function`, if any (caller holds the mutex).
bool takeInjection(State& s, const std::string& function, int& code);
// Appends to the call log (caller holds the mutex).
void logCall(State& s, Call call);
// The live handle behind a pointer, or null (caller holds the mutex).
std::shared_ptr<Handle> findHandle(State& s, const vlox_csdk* handle);

inline vlox_csdk* asCsdk(Handle* h) { return reinterpret_cast<vlox_csdk*>(h); }

// Delivers one event through a copy of the handle's callback table, on the calling
// thread. The state mutex must not be held.
void deliver(vlox_csdk* handle, const vlox_callbacks& table, const Event& event);

}  // namespace vloxsim
