#include "constants.h"

#include <initializer_list>
#include <utility>

namespace vlox_node {

namespace {

using Entries = std::initializer_list<std::pair<const char*, int>>;

void setAll(Napi::Env env, Napi::Object target, Entries entries) {
  for (const auto& entry : entries) target.Set(entry.first, Napi::Number::New(env, entry.second));
}

void addEnum(Napi::Env env, Napi::Object exports, const char* name, Entries entries) {
  Napi::Object values = Napi::Object::New(env);
  setAll(env, values, entries);
  exports.Set(name, values);
}

}  // namespace

void addConstants(Napi::Env env, Napi::Object exports) {
  setAll(env, exports,
         {{"MEDIA_TYPE_AUDIO", 1},
          {"MEDIA_TYPE_VIDEO", 2},
          {"MEDIA_TYPE_DESKSHARE", 4},
          {"MEDIA_TYPE_TRANSCRIPT", 8},
          {"MEDIA_TYPE_CHAT", 16},
          {"MEDIA_TYPE_ALL", 32},
          {"SESSION_EVENT_ADD", 1},
          {"SESSION_EVENT_STOP", 2},
          {"SESSION_EVENT_PAUSE", 3},
          {"SESSION_EVENT_RESUME", 4},
          {"USER_JOIN", 0},
          {"USER_LEAVE", 1},
          {"EVENT_UNDEFINED", 0},
          {"EVENT_FIRST_PACKET_TIMESTAMP", 1},
          {"EVENT_ACTIVE_SPEAKER_CHANGE", 2},
          {"EVENT_PARTICIPANT_JOIN", 3},
          {"EVENT_PARTICIPANT_LEAVE", 4},
          {"EVENT_SHARING_START", 5},
          {"EVENT_SHARING_STOP", 6},
          {"EVENT_MEDIA_CONNECTION_INTERRUPTED", 7},
          {"EVENT_CONSUMER_ANSWERED", 8},
          {"EVENT_CONSUMER_END", 9},
          {"EVENT_USER_ANSWERED", 10},
          {"EVENT_USER_END", 11},
          {"EVENT_USER_HOLD", 12},
          {"EVENT_USER_UNHOLD", 13},
          {"VLOX_SDK_FAILURE", -1},
          {"VLOX_SDK_OK", 0},
          {"VLOX_SDK_TIMEOUT", 1},
          {"VLOX_SDK_NOT_EXIST", 2},
          {"VLOX_SDK_WRONG_TYPE", 3},
          {"VLOX_SDK_INVALID_STATUS", 4},
          {"VLOX_SDK_INVALID_ARGS", 5},
          {"SESS_STATUS_ACTIVE", 0},
          {"SESS_STATUS_PAUSED", 1}});

  addEnum(env, exports, "AudioContentType",
          {{"UNDEFINED", 0}, {"RTP", 1}, {"RAW_AUDIO", 2}, {"FILE_STREAM", 4}, {"TEXT", 5}});
  addEnum(env, exports, "AudioCodec",
          {{"UNDEFINED", 0}, {"L16", 1}, {"G711", 2}, {"G722", 3}, {"OPUS", 4}});
  addEnum(env, exports, "AudioSampleRate",
          {{"SR_8K", 0}, {"SR_16K", 1}, {"SR_32K", 2}, {"SR_48K", 3}});
  addEnum(env, exports, "AudioChannel", {{"MONO", 1}, {"STEREO", 2}});
  addEnum(env, exports, "AudioDataOption",
          {{"UNDEFINED", 0}, {"AUDIO_MIXED_STREAM", 1}, {"AUDIO_MULTI_STREAMS", 2}});
  addEnum(env, exports, "VideoContentType",
          {{"UNDEFINED", 0}, {"RTP", 1}, {"RAW_VIDEO", 3}, {"FILE_STREAM", 4}, {"TEXT", 5}});
  addEnum(env, exports, "VideoCodec", {{"UNDEFINED", 0}, {"JPG", 5}, {"PNG", 6}, {"H264", 7}});
  addEnum(env, exports, "VideoResolution", {{"SD", 1}, {"HD", 2}, {"FHD", 3}, {"QHD", 4}});
  addEnum(env, exports, "VideoDataOption",
          {{"UNDEFINED", 0},
           {"VIDEO_SINGLE_ACTIVE_STREAM", 3},
           {"VIDEO_MIXED_SPEAKER_VIEW", 4},
           {"VIDEO_MIXED_GALLERY_VIEW", 5}});
  addEnum(env, exports, "MediaDataType",
          {{"UNDEFINED", 0},
           {"AUDIO", 1},
           {"VIDEO", 2},
           {"DESKSHARE", 4},
           {"TRANSCRIPT", 8},
           {"CHAT", 16},
           {"ALL", 32}});
  addEnum(env, exports, "SessionState",
          {{"INACTIVE", 0},
           {"INITIALIZE", 1},
           {"STARTED", 2},
           {"PAUSED", 3},
           {"RESUMED", 4},
           {"STOPPED", 5}});
  addEnum(
      env, exports, "StreamState",
      {{"INACTIVE", 0}, {"ACTIVE", 1}, {"INTERRUPTED", 2}, {"TERMINATING", 3}, {"TERMINATED", 4}});
  addEnum(env, exports, "EventType",
          {{"UNDEFINED", 0},
           {"FIRST_PACKET_TIMESTAMP", 1},
           {"ACTIVE_SPEAKER_CHANGE", 2},
           {"PARTICIPANT_JOIN", 3},
           {"PARTICIPANT_LEAVE", 4},
           {"SHARING_START", 5},
           {"SHARING_STOP", 6},
           {"MEDIA_CONNECTION_INTERRUPTED", 7},
           {"CONSUMER_ANSWERED", 8},
           {"CONSUMER_END", 9},
           {"USER_ANSWERED", 10},
           {"USER_END", 11},
           {"USER_HOLD", 12},
           {"USER_UNHOLD", 13}});
  addEnum(env, exports, "MessageType",
          {{"UNDEFINED", 0},
           {"SIGNALING_HAND_SHAKE_REQ", 1},
           {"SIGNALING_HAND_SHAKE_RESP", 2},
           {"DATA_HAND_SHAKE_REQ", 3},
           {"DATA_HAND_SHAKE_RESP", 4},
           {"EVENT_SUBSCRIPTION", 5},
           {"EVENT_UPDATE", 6},
           {"CLIENT_READY_ACK", 7},
           {"STREAM_STATE_UPDATE", 8},
           {"SESSION_STATE_UPDATE", 9},
           {"SESSION_STATE_REQ", 10},
           {"SESSION_STATE_RESP", 11},
           {"KEEP_ALIVE_REQ", 12},
           {"KEEP_ALIVE_RESP", 13},
           {"MEDIA_DATA_AUDIO", 14},
           {"MEDIA_DATA_VIDEO", 15},
           {"MEDIA_DATA_SHARE", 16},
           {"MEDIA_DATA_TRANSCRIPT", 17},
           {"MEDIA_DATA_CHAT", 18}});
  addEnum(env, exports, "StopReason",
          {{"UNDEFINED", 0},
           {"STOP_BC_HOST_TRIGGERED", 1},
           {"STOP_BC_USER_TRIGGERED", 2},
           {"STOP_BC_USER_LEFT", 3},
           {"STOP_BC_USER_EJECTED", 4},
           {"STOP_BC_APP_DISABLED_BY_HOST", 5},
           {"STOP_BC_MEETING_ENDED", 6},
           {"STOP_BC_STREAM_CANCELED", 7},
           {"STOP_BC_STREAM_REVOKED", 8},
           {"STOP_BC_ALL_APPS_DISABLED", 9},
           {"STOP_BC_INTERNAL_EXCEPTION", 10},
           {"STOP_BC_CONNECTION_TIMEOUT", 11},
           {"STOP_BC_MEETING_CONNECTION_INTERRUPTED", 12},
           {"STOP_BC_SIGNAL_CONNECTION_INTERRUPTED", 13},
           {"STOP_BC_DATA_CONNECTION_INTERRUPTED", 14},
           {"STOP_BC_SIGNAL_CONNECTION_CLOSED_ABNORMALLY", 15},
           {"STOP_BC_DATA_CONNECTION_CLOSED_ABNORMALLY", 16},
           {"STOP_BC_EXIT_SIGNAL", 17},
           {"STOP_BC_AUTHENTICATION_FAILURE", 18}});
}

}  // namespace vlox_node
