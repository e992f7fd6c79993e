// The nine kinds of notification, listed once for the binding. Each row:
//   X(Kind, slot, resource, script)
// Kind names the setter NodeClient::setOn<Kind> and the core registration
// vlox::Client::setOn<Kind>; slot is the NodeClient member that holds the
// kind's lane; resource is the thread-safe function's resource name; script is
// the method's name on the prototype. The rows are in slot order, which is
// also the order of the setters in the method table.
#pragma once

// clang-format off
#define VLOX_NODE_CALLBACK_KINDS(X) \
  X(JoinConfirm,    tsfn_join_confirm_,    "JoinConfirmCallback",    "onJoinConfirm")    \
  X(SessionUpdate,  tsfn_session_update_,  "SessionUpdateCallback",  "onSessionUpdate")  \
  X(UserUpdate,     tsfn_user_update_,     "UserUpdateCallback",     "onUserUpdate")     \
  X(DeskshareData,  tsfn_deskshare_data_,  "DeskshareDataCallback",  "onDeskshareData")  \
  X(AudioData,      tsfn_audio_data_,      "AudioDataCallback",      "onAudioData")      \
  X(VideoData,      tsfn_video_data_,      "VideoDataCallback",      "onVideoData")      \
  X(TranscriptData, tsfn_transcript_data_, "TranscriptDataCallback", "onTranscriptData") \
  X(Leave,          tsfn_leave_,           "LeaveCallback",          "onLeave")          \
  X(EventEx,        tsfn_event_ex_,        "EventExCallback",        "onEventEx")
// clang-format on
