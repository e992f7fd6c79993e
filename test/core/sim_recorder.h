// What a core client is told by the stand-in's simulated stream, from
// whichever thread tells it: the tests of the simulated stream share it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vlox/client.h"

namespace simtest {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

struct Frame {
  Bytes data;
  unsigned long timestamp = 0;
  int user_id = 0;
  std::string user_name;
};

struct UserUpdate {
  int event;
  int id;
  std::string name;
};

// Everything a client is told, from whichever thread tells it.
class Recorder {
 public:
  enum Media { kAudio, kVideo, kShare, kTranscript, kMediaKinds };

  void listen(vlox::Client& c) {
    c.setOnJoinConfirm([this](int code) { note("join", [&] { joins_.push_back(code); }); });
    c.setOnSessionUpdate([this](int event, const vlox::Session& s) {
      note("session", [&] { sessions_.emplace_back(event, s); });
    });
    c.setOnLeave([this](int reason) { note("leave", [&] { leaves_.push_back(reason); }); });
    c.setOnEventEx(
        [this](const std::string& text) { note("event", [&] { texts_.push_back(text); }); });
  }
  void listenToUsers(vlox::Client& c) {
    c.setOnUserUpdate([this](int event, const vlox::Participant& p) {
      note("user", [&] { users_.push_back({event, p.id(), p.name()}); });
    });
  }
  void listenToMedia(vlox::Client& c) {
    c.setOnAudioData(media(kAudio));
    c.setOnVideoData(media(kVideo));
    c.setOnDeskshareData(media(kShare));
    c.setOnTranscriptData(media(kTranscript));
  }

  // Waits, at most a minute, until the stream's leave arrived.
  bool waitForLeave() {
    return waitFor([this] { return !leaves_.empty(); });
  }
  bool waitForConfirmation() {
    return waitFor([this] { return !joins_.empty(); });
  }
  bool waitForAudio(size_t count) {
    return waitFor([this, count] { return frames_[kAudio].size() >= count; });
  }
  // Polls the client until the stream's leave arrived, at most a minute.
  bool pollUntilLeave(vlox::Client& c) {
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (Clock::now() < deadline) {
      c.poll();
      std::lock_guard<std::mutex> lock(mutex_);
      if (!leaves_.empty()) return true;
    }
    return false;
  }

  // Read after the stream has ended or stopped.
  std::vector<std::string> order() const { return locked(order_); }
  std::vector<int> joins() const { return locked(joins_); }
  std::vector<std::pair<int, vlox::Session>> sessions() const { return locked(sessions_); }
  std::vector<UserUpdate> users() const { return locked(users_); }
  std::vector<std::string> texts() const { return locked(texts_); }
  std::vector<int> leaves() const { return locked(leaves_); }
  std::vector<Frame> frames(Media kind) const { return locked(frames_[kind]); }
  std::set<std::thread::id> threads() const { return locked(threads_); }
  size_t count() const { return locked(order_).size(); }

  // The "event" names of the extended events.
  std::set<std::string> eventNames() const {
    std::set<std::string> names;
    const std::string key = "{\"event\":\"";
    for (const std::string& t : texts()) {
      if (t.rfind(key, 0) == 0)
        names.insert(t.substr(key.size(), t.find('"', key.size()) - key.size()));
    }
    return names;
  }

 private:
  template <typename Record>
  void note(const char* kind, Record record) {
    // Notified under the lock: a waiter that wakes and lets the recorder go
    // (the last notification of a stream) cannot destroy the condition
    // variable while this call still uses it.
    std::lock_guard<std::mutex> lock(mutex_);
    order_.push_back(kind);
    threads_.insert(std::this_thread::get_id());
    record();
    changed_.notify_all();
  }

  vlox::Client::MediaCallback media(Media kind) {
    return [this, kind](const Bytes& data, unsigned long ts, const vlox::Metadata& m) {
      static const char* const kNames[] = {"audio", "video", "share", "transcript"};
      note(kNames[kind], [&] { frames_[kind].push_back({data, ts, m.userId(), m.userName()}); });
    };
  }

  template <typename Done>
  bool waitFor(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), done);
  }

  template <typename T>
  T locked(const T& value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> order_;
  std::set<std::thread::id> threads_;
  std::vector<int> joins_;
  std::vector<std::pair<int, vlox::Session>> sessions_;
  std::vector<UserUpdate> users_;
  std::vector<std::string> texts_;
  std::vector<int> leaves_;
  std::vector<Frame> frames_[kMediaKinds];
};

inline bool startsWith(const Bytes& data, const Bytes& prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

}  // namespace simtest
