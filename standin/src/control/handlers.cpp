/*
 * Looks up, under the state mutex, the media callback a handle's table holds for one kind of data.
 * Null answers an unknown handle, one without a table, and any other kind.
 */
#include "vloxsim/handlers.h"

#include "state.h"

namespace vloxsim {

vlox_media_data_fn mediaHandler(vlox_csdk* handle, Kind kind) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto h = findHandle(s, handle);
  if (!h || !h->has_callbacks) return nullptr;
  switch (kind) {
    case Kind::AudioData:
      return h->callbacks.on_audio_data;
    case Kind::VideoData:
      return h->callbacks.on_video_data;
    case Kind::DsData:
      return h->callbacks.on_ds_data;
    case Kind::TranscriptData:
      return h->callbacks.on_transcript_data;
    default:
      return nullptr;
  }
}

}  // namespace vloxsim
