// Control interface of the stand-in: the media handlers a handle registered,
// for load generators that call them from threads of their own, the way the
// library's threads do. For tools only, like vloxsim.h.
#pragma once

#include "vloxdk/vloxdk.h"
#include "vloxsim/vloxsim.h"

namespace vloxsim {

// The handler of `kind` (AudioData, VideoData, DsData or TranscriptData) in the
// callback table of a live handle, or null when it has none. The handler may be
// called for that handle from any thread, as long as the handle is live.
vlox_media_data_fn mediaHandler(vlox_csdk* handle, Kind kind);

}  // namespace vloxsim
