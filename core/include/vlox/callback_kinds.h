// The nine kinds of notification, listed once for the core. Each row:
//   X(Kind, member, Callback, Event, event)
// Kind names the registration setOn<Kind>; member names the stored function
// <member>_callback_, of type Callback (an alias of vlox::Client); Event names
// the handler handle<Event>, and event the library's table entry on_<event>.
// The rows are in the client's field order.
#pragma once

// clang-format off
#define VLOX_CALLBACK_KINDS(X) \
  X(JoinConfirm,    join_confirm,    CodeCallback,    JoinConfirm,    join_confirm)    \
  X(SessionUpdate,  session_update,  SessionCallback, SessionUpdate,  session_update)  \
  X(UserUpdate,     user_update,     UserCallback,    UserUpdate,     user_update)     \
  X(DeskshareData,  deskshare_data,  MediaCallback,   DsData,         ds_data)         \
  X(AudioData,      audio_data,      MediaCallback,   AudioData,      audio_data)      \
  X(VideoData,      video_data,      MediaCallback,   VideoData,      video_data)      \
  X(TranscriptData, transcript_data, MediaCallback,   TranscriptData, transcript_data) \
  X(Leave,          leave,           CodeCallback,    Leave,          leave)           \
  X(EventEx,        event_ex,        EventExCallback, EventEx,        event_ex)
// clang-format on
