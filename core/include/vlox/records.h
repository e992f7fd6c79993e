/*
 * Turns the library's metadata, participant and session structs into value objects that own their
 * strings. Each is filled once by its constructor and then only read through getters, so a later
 * change in the library needs a new object.
 */
#pragma once

#include <string>

#include "vloxdk/codes.h"
#include "vloxdk/vloxdk.h"

namespace vlox {

// Immutable copies of the library's records, built inside a handler; they hold
// no pointer into library memory.

class Metadata {
 public:
  explicit Metadata(const vlox_metadata& m);
  std::string userName() const { return user_name_; }
  // Spares the string copy that userName() makes on each call; the reference must not outlive this
  // Metadata.
  const std::string& userNameRef() const { return user_name_; }
  int userId() const { return user_id_; }

 private:
  std::string user_name_;
  int user_id_;
};

class Participant {
 public:
  explicit Participant(const participant_info& p);
  int id() const { return id_; }
  std::string name() const { return name_; }

 private:
  int id_;
  std::string name_;
};

class Session {
 public:
  explicit Session(const session_info& s);
  std::string sessionId() const { return session_id_; }
  std::string streamId() const { return stream_id_; }
  std::string meetingId() const { return meeting_id_; }
  int statTime() const { return stat_time_; }
  int status() const { return status_; }
  // Tests the status stored at construction; with a status that matches neither constant, both
  // this and isPaused() are false.
  bool isActive() const { return status_ == vloxdk::kSessionStatusActive; }
  bool isPaused() const { return status_ == vloxdk::kSessionStatusPaused; }

 private:
  std::string session_id_;
  std::string stream_id_;
  std::string meeting_id_;
  int stat_time_;
  int status_;
};

}  // namespace vlox
