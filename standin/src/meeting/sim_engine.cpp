/*
 * Merges a meeting's scripted cues with three periodic media ticks, for audio, camera video and
 * desktop share, into one stream ordered by due time. A step copies the handle's current
 * configuration, picks the earliest source and plays one cue or handles one media tick. Cues
 * change who is present, speaking or sharing and whether the session is paused, and the media
 * senders read that state, so a cue goes before the frames of the same millisecond.
 */
#include "sim_engine.h"

#include <algorithm>

#include "sim_audio.h"
#include "sim_clock.h"
#include "sim_encode.h"
#include "state.h"
#include "vloxdk/codes.h"

namespace vloxsim {

namespace {

using vloxdk::kAudioMixedStream;
using vloxdk::kEventActiveSpeakerChange;
using vloxdk::kEventParticipantJoin;
using vloxdk::kEventParticipantLeave;
using vloxdk::kEventSharingStart;
using vloxdk::kEventSharingStop;
using vloxdk::kMediaAll;
using vloxdk::kMediaAudio;
using vloxdk::kMediaDeskshare;
using vloxdk::kMediaTranscript;
using vloxdk::kMediaVideo;
using vloxdk::kSessionEventAdd;
using vloxdk::kSessionEventPause;
using vloxdk::kSessionEventResume;
using vloxdk::kSessionEventStop;
using vloxdk::kSessionStatusActive;
using vloxdk::kSessionStatusPaused;
using vloxdk::kStopMeetingConnectionInterrupted;
using vloxdk::kUserJoin;
using vloxdk::kUserLeave;
using vloxdk::kVideoMixedGalleryView;

// Keeps the canvas in the slot while the size stays the same; a changed format replaces it, which
// ends the life of references handed out before.
Canvas& canvasFor(std::optional<Canvas>& slot, const PictureFormat& f) {
  if (!slot || slot->width() != f.width || slot->height() != f.height)
    slot.emplace(f.width, f.height);
  return *slot;
}

}  // namespace

// What the handle is configured for when a step begins.
struct Engine::View : HandleConfig {
  vlox_callbacks table{};

  // A handle configured with kMediaAll passes for every single media bit.
  bool on(int bit) const { return (media_types & (bit | kMediaAll)) != 0; }
  bool subscribedTo(int type) const {
    return std::find(subscribed.begin(), subscribed.end(), type) != subscribed.end();
  }
};

// The initializers read meeting_ and script_, not the parameter, which has been moved from by
// then; this relies on the declaration order of the members. A join at or past the script's length
// gets no audio or video ticks, just the cues.
Engine::Engine(vlox_csdk* handle, std::weak_ptr<Handle> target, std::shared_ptr<SimMeeting> meeting,
               int reason, int64_t from)
    : handle_(handle),
      target_(std::move(target)),
      meeting_(std::move(meeting)),
      script_(joinedAt(meeting_->script, from)),
      facts_(meeting_->facts),
      reason_(reason),
      audio_at_(from < script_.length_ms ? from : kNever),
      video_at_(from < script_.length_ms ? from : kNever),
      present_(script_.cast.size(), false) {}

Engine::Engine(vlox_csdk* handle, std::weak_ptr<Handle> target, int code)
    : handle_(handle),
      target_(std::move(target)),
      reason_(0),
      audio_at_(kNever),
      video_at_(kNever) {
  // A nonzero code makes play() finish the engine on the join confirmation, so meeting_, null
  // here, is not needed.
  Cue refusal;
  refusal.code = code;
  script_.cues.push_back(refusal);
}

// A source with nothing left stands at kNever, the largest value, so it drops out of the minimum:
// a cue at 1000, audio at 980, video at 990 and no share give 980.
int64_t Engine::nextDue() const {
  if (done_) return kNever;
  int64_t due = cue_ < script_.cues.size() ? script_.cues[cue_].at : kNever;
  return std::min({due, audio_at_, video_at_, share_at_});
}

// The order of the checks settles ties. A ShareStart at 5000 is played first and sets share_at_ to
// 5000, so the first slide still goes out at 5000, after audio and video due then.
Engine::Source Engine::nextSource() const {
  const int64_t due = nextDue();
  if (cue_ < script_.cues.size() && script_.cues[cue_].at == due) return Source::Cue;
  if (audio_at_ == due) return Source::Audio;
  if (video_at_ == due) return Source::Video;
  return Source::Share;
}

// A weak pointer that still locks is not enough: the handle must also be registered in the state
// as that same object. Otherwise it counts as released.
bool Engine::look(View& view) const {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::shared_ptr<Handle> h = target_.lock();
  if (!h || findHandle(s, handle_) != h || !h->has_callbacks) return false;
  view.table = h->callbacks;
  // Copies the configuration by value, so the step can go on after the mutex is released.
  static_cast<HandleConfig&>(view) = *h;
  return true;
}

void Engine::step() {
  if (done_) return;
  // Taken afresh for each step, so a changed format or subscription takes effect with the next cue
  // or frame.
  View view;
  if (!look(view)) {
    done_ = true;  // released: nobody to report to
    return;
  }
  const Outbox out(handle_, view.table);
  switch (nextSource()) {
    case Source::Cue:
      // cue_ has moved on before any handler runs, so no cue is played twice.
      play(script_.cues[cue_++], view, out);
      break;
    case Source::Audio:
      sendAudio(view, out);
      break;
    case Source::Video:
      sendVideo(view, out);
      break;
    case Source::Share:
      sendShare(view, out);
      break;
  }
}

// Presence, speaker, sharer and pause change whether or not the handle subscribed to the event,
// because the media senders depend on them; a subscription decides just the report. Cues about a
// person need a valid cast index, as `who` is null for a negative one.
void Engine::play(const Cue& cue, const View& view, const Outbox& out) {
  const Person* who = cue.who >= 0 ? &script_.cast[static_cast<size_t>(cue.who)] : nullptr;
  switch (cue.kind) {
    case CueKind::JoinConfirm:
      out.joinConfirm(cue.code);
      if (cue.code != 0) done_ = true;  // refused: nothing more comes
      break;
    case CueKind::SessionAdd:
      out.session(kSessionEventAdd, facts_, kSessionStatusActive);
      break;
    case CueKind::Transcript:
      // A line that falls into a pause is dropped, not kept for the resume.
      if (view.on(kMediaTranscript) && !paused_) {
        std::vector<unsigned char> line(cue.text.begin(), cue.text.end());
        out.transcript(line, cue.at, *who);
      }
      break;
    case CueKind::UserJoin:
      present_[static_cast<size_t>(cue.who)] = true;
      if (view.subscribedTo(kEventParticipantJoin)) {
        out.user(kUserJoin, *who);
        out.eventEx("PARTICIPANT_JOIN", *who, cue.at);
      }
      break;
    case CueKind::UserLeave:
      present_[static_cast<size_t>(cue.who)] = false;
      if (view.subscribedTo(kEventParticipantLeave)) {
        out.user(kUserLeave, *who);
        out.eventEx("PARTICIPANT_LEAVE", *who, cue.at);
      }
      break;
    case CueKind::Speaker:
      speaker_ = cue.who;
      if (view.subscribedTo(kEventActiveSpeakerChange))
        out.eventEx("ACTIVE_SPEAKER_CHANGE", *who, cue.at);
      break;
    case CueKind::ShareStart:
      sharer_ = cue.who;
      share_at_ = cue.at;
      if (view.subscribedTo(kEventSharingStart)) out.eventEx("SHARING_START", *who, cue.at);
      break;
    case CueKind::ShareStop:
      sharer_ = -1;
      share_at_ = kNever;
      if (view.subscribedTo(kEventSharingStop)) out.eventEx("SHARING_STOP", *who, cue.at);
      break;
    case CueKind::Pause:
      // Media ticks go on unsent during the pause, so after the resume frames carry the current
      // meeting time and nothing is caught up.
      paused_ = true;
      out.session(kSessionEventPause, facts_, kSessionStatusPaused);
      break;
    case CueKind::Resume:
      paused_ = false;
      out.session(kSessionEventResume, facts_, kSessionStatusActive);
      break;
    case CueKind::SessionStop:
      out.session(kSessionEventStop, facts_, kSessionStatusActive);
      break;
    case CueKind::Leave:
      done_ = true;
      // Set before the report, so that a join made in response to the leave finds the meeting over
      // and admit() starts a new one.
      meeting_->over.store(true);
      out.leave(reason_);
      break;
    case CueKind::Interrupt:
      done_ = true;
      // Also stored before the report. `over` stays false, so the next join of a remembered
      // meeting continues it from this time or later.
      meeting_->dropped_at.store(cue.at);
      out.leave(kStopMeetingConnectionInterrupted);
      break;
  }
}

// Falls back to the first participant present when the chosen speaker has left: with speaker 2
// gone and 0 and 1 present it gives 0. With nobody present it gives -1, and no audio or video is
// sent.
int Engine::activeSpeaker() const {
  if (speaker_ >= 0 && present_[static_cast<size_t>(speaker_)]) return speaker_;
  for (size_t i = 0; i < present_.size(); ++i)
    if (present_[i]) return static_cast<int>(i);
  return -1;
}

// The step is at least 1 ms, so time always moves on. With a length of 10000 and an interval of
// 20, 9960 leads to 9980, and 9980 to kNever, since no frame may start at the end or after it.
int64_t Engine::later(int64_t at, int64_t interval) const {
  const int64_t next = at + std::max<int64_t>(1, interval);
  return next >= script_.length_ms ? kNever : next;
}

void Engine::sendAudio(const View& view, const Outbox& out) {
  const int64_t at = audio_at_;
  const AudioFormat format = audioFormat(view.has_audio, view.audio);
  // Moved on before the checks below: a tick that returns early would otherwise stay due and hold
  // up the stream.
  audio_at_ = later(at, format.duration_ms);
  const int speaker = activeSpeaker();
  if (!view.on(kMediaAudio) || !out.wantsAudio() || speaker < 0 || paused_) return;
  auto voiceOf = [&](size_t i) {
    const Person& p = script_.cast[i];
    return Voice{p.pitch, p.pan, static_cast<int>(i) == speaker ? 1.0 : 0.1, p.id};
  };
  // The mix is one frame of everybody present, reported under the active speaker. Otherwise each
  // participant present gets a frame of their own, all with the same time.
  if (view.has_audio && view.audio.data_opt == kAudioMixedStream) {
    std::vector<Voice> voices;
    for (size_t i = 0; i < present_.size(); ++i)
      if (present_[i]) voices.push_back(voiceOf(i));
    std::vector<unsigned char> frame = audioFrame(format, at, -1, voices);
    out.audio(frame, at, script_.cast[static_cast<size_t>(speaker)]);
    return;
  }
  for (size_t i = 0; i < present_.size(); ++i) {
    if (!present_[i]) continue;
    std::vector<unsigned char> frame = audioFrame(format, at, static_cast<int>(i), {voiceOf(i)});
    out.audio(frame, at, script_.cast[i]);
  }
}

// Each key has its own encoder, kept from frame to frame, so streams don't mix; -1 can't collide
// with a participant's index. A new format replaces the encoder at that key's next frame.
std::vector<unsigned char> Engine::audioFrame(const AudioFormat& format, int64_t at, int key,
                                              const std::vector<Voice>& voices) {
  std::unique_ptr<AudioEncoder>& encoder = audio_encoders_[key];
  if (!encoder || encoder->format() != format) encoder = std::make_unique<AudioEncoder>(format);
  return encoder->encode(renderPcm(format, at, voices));
}

// The caller passes the encoder of its own stream, because H264 frames build on earlier ones of
// the same stream. A new size or frame rate makes a new encoder, which begins with a key frame.
std::vector<unsigned char> Engine::picture(const Canvas& canvas, const PictureFormat& format,
                                           int64_t at, std::unique_ptr<H264Encoder>& h264) {
  switch (format.codec) {
    case PictureCodec::Png:
      return encodePng(canvas);
    case PictureCodec::H264:
      if (!h264 || !h264->fits(format))
        h264 = std::make_unique<H264Encoder>(format.width, format.height, format.fps);
      return h264->encode(canvas, at);
    case PictureCodec::Jpeg:
      break;
  }
  return encodeJpeg(canvas);
}

void Engine::sendVideo(const View& view, const Outbox& out) {
  const int64_t at = video_at_;
  const PictureFormat format = videoFormat(view.has_video, view.video);
  // Whole milliseconds: 30 fps gives 33. The format's fps must not be 0.
  video_at_ = later(at, 1000 / format.fps);
  const int speaker = activeSpeaker();
  if (!view.on(kMediaVideo) || !out.wantsVideo() || speaker < 0 || paused_) return;
  Canvas& canvas = canvasFor(video_canvas_, format);
  if (view.has_video && view.video.data_opt == kVideoMixedGalleryView) {
    std::vector<Tile> tiles;
    for (size_t i = 0; i < present_.size(); ++i)
      if (present_[i]) tiles.push_back({script_.cast[i].colour, static_cast<int>(i) == speaker});
    paintGallery(canvas, tiles, at);
  } else {
    paintSpeaker(canvas, script_.cast[static_cast<size_t>(speaker)].colour, at);
  }
  std::vector<unsigned char> file = picture(canvas, format, at, video_h264_);
  out.video(file, at, script_.cast[static_cast<size_t>(speaker)]);
}

// Needs a sharer but no active speaker. Canvas and encoder are separate from those of the camera
// video, since two streams of different sizes would otherwise replace them at every turn.
void Engine::sendShare(const View& view, const Outbox& out) {
  const int64_t at = share_at_;
  const PictureFormat format = shareFormat(view.has_ds, view.ds);
  share_at_ = later(at, 1000 / format.fps);
  if (sharer_ < 0 || !view.on(kMediaDeskshare) || !out.wantsDeskshare() || paused_) return;
  const Person& sharer = script_.cast[static_cast<size_t>(sharer_)];
  Canvas& canvas = canvasFor(share_canvas_, format);
  paintSlide(canvas, sharer.colour, at);
  std::vector<unsigned char> file = picture(canvas, format, at, share_h264_);
  out.deskshare(file, at, sharer);
}

}  // namespace vloxsim
