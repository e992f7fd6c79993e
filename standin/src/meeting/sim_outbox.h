// The calls a simulated stream makes into the handlers of its handle: one
// copy of the callback table, used without any lock held. Every record and
// string passed lives until the handler returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_script.h"
#include "vloxdk/vloxdk.h"

namespace vloxsim {

struct SessionFacts {
  std::string session_id;
  std::string stream_id;
  std::string meeting_id;  // up to 128 bytes are passed
  int stat_time = 0;       // seconds since 1970 when the stream began
};

class Outbox {
 public:
  Outbox(vlox_csdk* handle, const vlox_callbacks& table) : handle_(handle), table_(table) {}

  void joinConfirm(int code) const;
  void session(int event, const SessionFacts& facts, int status) const;
  void user(int event, const Person& person) const;
  // One extended event: {"event":NAME,"id":..,"name":..,"timestamp":..}.
  void eventEx(const char* name, const Person& person, int64_t at_ms) const;
  void audio(std::vector<unsigned char>& bytes, int64_t at_ms, const Person& person) const;
  void video(std::vector<unsigned char>& bytes, int64_t at_ms, const Person& person) const;
  void deskshare(std::vector<unsigned char>& bytes, int64_t at_ms, const Person& person) const;
  void transcript(std::vector<unsigned char>& bytes, int64_t at_ms, const Person& person) const;
  void leave(int reason) const;

  bool wantsAudio() const { return table_.on_audio_data != nullptr; }
  bool wantsVideo() const { return table_.on_video_data != nullptr; }
  bool wantsDeskshare() const { return table_.on_ds_data != nullptr; }

 private:
  void media(vlox_media_data_fn fn, std::vector<unsigned char>& bytes, int64_t at_ms,
             const Person& person) const;

  vlox_csdk* handle_;
  vlox_callbacks table_;
};

// A JSON string literal of `text`, quotes included.
std::string jsonQuoted(const std::string& text);

}  // namespace vloxsim
