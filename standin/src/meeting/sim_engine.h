// Plays a meeting script into one handle: cues (join confirmation, session,
// participants, speakers, transcript lines, the end) and media frames timed
// by the configuration the handle has at that moment. One step at a time, by
// one thread at a time; the caller decides when a step is due.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "sim_audio_codec.h"
#include "sim_h264.h"
#include "sim_meeting.h"
#include "sim_outbox.h"
#include "sim_picture.h"
#include "sim_script.h"
#include "vloxdk/vloxdk.h"

namespace vloxsim {

struct Handle;

class Engine {
 public:
  static constexpr int64_t kNever = INT64_MAX;

  // Plays `meeting` as a join at meeting time `from` meets it (sim_clock.h):
  // from its beginning at 0, else with the join's first reports at `from`.
  Engine(vlox_csdk* handle, std::weak_ptr<Handle> target, std::shared_ptr<SimMeeting> meeting,
         int reason, int64_t from);
  // Reports only a join confirmation of `code` (a refused join), then is done.
  Engine(vlox_csdk* handle, std::weak_ptr<Handle> target, int code);

  // True once the leave was reported, or the handle was released.
  bool done() const { return done_; }
  // Stream time in milliseconds at which the next step is due.
  int64_t nextDue() const;
  // Reports what is due next. Takes the state mutex only to copy what the
  // handle is configured for; calls handlers with no lock held.
  void step();

 private:
  struct View;
  enum class Source { Cue, Audio, Video, Share };

  Source nextSource() const;
  bool look(View& view) const;
  void play(const Cue& cue, const View& view, const Outbox& out);
  void sendAudio(const View& view, const Outbox& out);
  void sendVideo(const View& view, const Outbox& out);
  void sendShare(const View& view, const Outbox& out);
  int activeSpeaker() const;
  int64_t later(int64_t at, int64_t interval) const;
  // One frame of `voices` in the codec, from the encoder of stream `key`
  // (a participant's index, or -1 for the mix).
  std::vector<unsigned char> audioFrame(const AudioFormat& format, int64_t at, int key,
                                        const std::vector<Voice>& voices);
  std::vector<unsigned char> picture(const Canvas& canvas, const PictureFormat& format, int64_t at,
                                     std::unique_ptr<H264Encoder>& h264);

  vlox_csdk* handle_;
  std::weak_ptr<Handle> target_;
  std::shared_ptr<SimMeeting> meeting_;  // null for a refused join
  Script script_;
  SessionFacts facts_;
  int reason_;
  size_t cue_ = 0;
  int64_t audio_at_ = 0;
  int64_t video_at_ = 0;
  int64_t share_at_ = kNever;  // ticks only while somebody shares
  std::vector<bool> present_;
  int speaker_ = -1;
  int sharer_ = -1;
  bool paused_ = false;  // the session is paused: no media
  std::optional<Canvas> video_canvas_;
  std::optional<Canvas> share_canvas_;
  std::map<int, std::unique_ptr<AudioEncoder>> audio_encoders_;
  std::unique_ptr<H264Encoder> video_h264_;
  std::unique_ptr<H264Encoder> share_h264_;
  bool done_ = false;
};

}  // namespace vloxsim
