// The nine kinds of notification, listed once for the binding. Each row:
//   X(Kind, slot, resource, script)
// Kind names the setter NodeClient::setOn<Kind> and the core registration
// vlox::Client::setOn<Kind>; slot is the NodeClient member that holds the
// kind's channel; resource is the thread-safe function's resource name; script is
// the method's name on the prototype. The rows are in slot order, which is
// also the order of the setters in the method table.
#pragma once

// clang-format off
#define VLOX_NODE_CALLBACK_KINDS(X) \
  X(JoinConfirm,    join_confirm_slot_,    "JoinConfirmCallback",    "onJoinConfirm")    \
  X(SessionUpdate,  session_update_slot_,  "SessionUpdateCallback",  "onSessionUpdate")  \
  X(UserUpdate,     user_update_slot_,     "UserUpdateCallback",     "onUserUpdate")     \
  X(DeskshareData,  deskshare_data_slot_,  "DeskshareDataCallback",  "onDeskshareData")  \
  X(AudioData,      audio_data_slot_,      "AudioDataCallback",      "onAudioData")      \
  X(VideoData,      video_data_slot_,      "VideoDataCallback",      "onVideoData")      \
  X(TranscriptData, transcript_data_slot_, "TranscriptDataCallback", "onTranscriptData") \
  X(Leave,          leave_slot_,           "LeaveCallback",          "onLeave")          \
  X(EventEx,        event_ex_slot_,        "EventExCallback",        "onEventEx")
// clang-format on
