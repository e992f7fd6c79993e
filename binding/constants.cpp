/*
 * Publishes the module's numeric codes to scripts, both as plain number properties on the exports
 * object and as named objects that group related codes. Each table is a brace list of name and int
 * pairs that lasts only for the call it is passed to. One helper copies such a list onto an
 * object; the other makes a new object, fills it through the first and hangs it on exports.
 * Nothing is kept on the C++ side afterwards. Several codes are published twice, flat and grouped,
 * and both forms read the same library constant, so they cannot drift apart.
 */
#include "constants.h"

#include <initializer_list>
#include <utility>

#include "vloxdk/codes.h"

namespace vlox_node {

namespace {

using namespace vloxdk;  // the library's codes: kMediaAudio and the others

using Entries = std::initializer_list<std::pair<const char*, int>>;

// Napi::Object is a handle, so passing it by value still writes to the caller's script object.
// Properties are created in list order, which is also the order in which a script enumerates these
// string keys. A name listed twice would keep its first position but take the later value, with no
// error; an empty list adds nothing.
void setAll(Napi::Env env, Napi::Object target, Entries entries) {
  // A script number is a double, which holds every 32-bit int exactly, so negative and large codes
  // arrive unchanged.
  for (const auto& entry : entries) target.Set(entry.first, Napi::Number::New(env, entry.second));
}

// The mapping goes from name to number only: a script that wants the name for a code has to search
// the object's entries.
void addEnum(Napi::Env env, Napi::Object exports, const char* name, Entries entries) {
  Napi::Object values = Napi::Object::New(env);
  setAll(env, values, entries);
  // The object is attached only after it has been filled. Its name shares exports with the flat
  // constants, so a name already in use there would be replaced.
  exports.Set(name, values);
}

}  // namespace

// The library's codes come from vloxdk/codes.h; the names for scripts only
// (SessionState, StreamState, MessageType) live here alone.
void addConstants(Napi::Env env, Napi::Object exports) {
  // The unqualified k names resolve here because the using directive in the unnamed namespace
  // above reaches the enclosing namespace too. Flat names share one object and therefore carry a
  // prefix to stay distinct: kEventUserEnd becomes EVENT_USER_END here and plain USER_END inside
  // EventType.
  setAll(env, exports,
         {{"MEDIA_TYPE_AUDIO", kMediaAudio},
          {"MEDIA_TYPE_VIDEO", kMediaVideo},
          {"MEDIA_TYPE_DESKSHARE", kMediaDeskshare},
          {"MEDIA_TYPE_TRANSCRIPT", kMediaTranscript},
          {"MEDIA_TYPE_CHAT", kMediaChat},
          {"MEDIA_TYPE_ALL", kMediaAll},
          {"SESSION_EVENT_ADD", kSessionEventAdd},
          {"SESSION_EVENT_STOP", kSessionEventStop},
          {"SESSION_EVENT_PAUSE", kSessionEventPause},
          {"SESSION_EVENT_RESUME", kSessionEventResume},
          {"USER_JOIN", kUserJoin},
          {"USER_LEAVE", kUserLeave},
          {"EVENT_UNDEFINED", kEventUndefined},
          {"EVENT_FIRST_PACKET_TIMESTAMP", kEventFirstPacketTimestamp},
          {"EVENT_ACTIVE_SPEAKER_CHANGE", kEventActiveSpeakerChange},
          {"EVENT_PARTICIPANT_JOIN", kEventParticipantJoin},
          {"EVENT_PARTICIPANT_LEAVE", kEventParticipantLeave},
          {"EVENT_SHARING_START", kEventSharingStart},
          {"EVENT_SHARING_STOP", kEventSharingStop},
          {"EVENT_MEDIA_CONNECTION_INTERRUPTED", kEventMediaConnectionInterrupted},
          {"EVENT_CONSUMER_ANSWERED", kEventConsumerAnswered},
          {"EVENT_CONSUMER_END", kEventConsumerEnd},
          {"EVENT_USER_ANSWERED", kEventUserAnswered},
          {"EVENT_USER_END", kEventUserEnd},
          {"EVENT_USER_HOLD", kEventUserHold},
          {"EVENT_USER_UNHOLD", kEventUserUnhold},
          {"VLOX_SDK_FAILURE", kResultFailure},
          {"VLOX_SDK_OK", kResultOk},
          {"VLOX_SDK_TIMEOUT", kResultTimeout},
          {"VLOX_SDK_NOT_EXIST", kResultNotExist},
          {"VLOX_SDK_WRONG_TYPE", kResultWrongType},
          {"VLOX_SDK_INVALID_STATUS", kResultInvalidStatus},
          {"VLOX_SDK_INVALID_ARGS", kResultInvalidArgs},
          {"SESS_STATUS_ACTIVE", kSessionStatusActive},
          {"SESS_STATUS_PAUSED", kSessionStatusPaused}});

  addEnum(env, exports, "AudioContentType",
          {{"UNDEFINED", kAudioContentUndefined},
           {"RTP", kAudioContentRtp},
           {"RAW_AUDIO", kAudioContentRawAudio},
           {"FILE_STREAM", kAudioContentFileStream},
           {"TEXT", kAudioContentText}});
  addEnum(env, exports, "AudioCodec",
          {{"UNDEFINED", kAudioCodecUndefined},
           {"L16", kAudioCodecL16},
           {"G711", kAudioCodecG711},
           {"G722", kAudioCodecG722},
           {"OPUS", kAudioCodecOpus}});
  // Unlike the audio content, codec and data option objects, this one and AudioChannel have no
  // UNDEFINED entry, so a script reading that key gets the value undefined and not a number.
  addEnum(env, exports, "AudioSampleRate",
          {{"SR_8K", kSampleRate8k},
           {"SR_16K", kSampleRate16k},
           {"SR_32K", kSampleRate32k},
           {"SR_48K", kSampleRate48k}});
  addEnum(env, exports, "AudioChannel", {{"MONO", kChannelMono}, {"STEREO", kChannelStereo}});
  addEnum(env, exports, "AudioDataOption",
          {{"UNDEFINED", kAudioDataUndefined},
           {"AUDIO_MIXED_STREAM", kAudioMixedStream},
           {"AUDIO_MULTI_STREAMS", kAudioMultiStreams}});
  // UNDEFINED, RTP, FILE_STREAM and TEXT also appear in AudioContentType but read separate
  // constants here, so a value should be taken from the object that matches its medium.
  addEnum(env, exports, "VideoContentType",
          {{"UNDEFINED", kVideoContentUndefined},
           {"RTP", kVideoContentRtp},
           {"RAW_VIDEO", kVideoContentRawVideo},
           {"FILE_STREAM", kVideoContentFileStream},
           {"TEXT", kVideoContentText}});
  addEnum(env, exports, "VideoCodec",
          {{"UNDEFINED", kVideoCodecUndefined},
           {"JPG", kVideoCodecJpg},
           {"PNG", kVideoCodecPng},
           {"H264", kVideoCodecH264}});
  addEnum(env, exports, "VideoResolution",
          {{"SD", kResolutionSd},
           {"HD", kResolutionHd},
           {"FHD", kResolutionFhd},
           {"QHD", kResolutionQhd}});
  addEnum(env, exports, "VideoDataOption",
          {{"UNDEFINED", kVideoDataUndefined},
           {"VIDEO_SINGLE_ACTIVE_STREAM", kVideoSingleActiveStream},
           {"VIDEO_MIXED_SPEAKER_VIEW", kVideoMixedSpeakerView},
           {"VIDEO_MIXED_GALLERY_VIEW", kVideoMixedGalleryView}});
  // These are the constants behind the flat MEDIA_TYPE_ names, with UNDEFINED in addition. A new
  // media code needs a row in both tables to be reachable both ways.
  addEnum(env, exports, "MediaDataType",
          {{"UNDEFINED", kMediaUndefined},
           {"AUDIO", kMediaAudio},
           {"VIDEO", kMediaVideo},
           {"DESKSHARE", kMediaDeskshare},
           {"TRANSCRIPT", kMediaTranscript},
           {"CHAT", kMediaChat},
           {"ALL", kMediaAll}});
  // The numbers are literals, so a change in the library's header does not reach them. PAUSED is 3
  // here whatever kSessionStatusPaused, published as SESS_STATUS_PAUSED, may be; the two are not
  // tied together.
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
  // Matches the flat EVENT_ constants row for row, without the prefix; an event added to one table
  // has to be added to the other by hand.
  addEnum(env, exports, "EventType",
          {{"UNDEFINED", kEventUndefined},
           {"FIRST_PACKET_TIMESTAMP", kEventFirstPacketTimestamp},
           {"ACTIVE_SPEAKER_CHANGE", kEventActiveSpeakerChange},
           {"PARTICIPANT_JOIN", kEventParticipantJoin},
           {"PARTICIPANT_LEAVE", kEventParticipantLeave},
           {"SHARING_START", kEventSharingStart},
           {"SHARING_STOP", kEventSharingStop},
           {"MEDIA_CONNECTION_INTERRUPTED", kEventMediaConnectionInterrupted},
           {"CONSUMER_ANSWERED", kEventConsumerAnswered},
           {"CONSUMER_END", kEventConsumerEnd},
           {"USER_ANSWERED", kEventUserAnswered},
           {"USER_END", kEventUserEnd},
           {"USER_HOLD", kEventUserHold},
           {"USER_UNHOLD", kEventUserUnhold}});
  // Numbered by hand from 0 to 18 without gaps. Each number is written out, so inserting a row
  // does not shift the ones after it. The MEDIA_DATA_ rows, 14 to 18, number messages and are not
  // derived from the kMedia codes in MediaDataType.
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
  // Stop reasons are published only in this object, with no flat counterparts. The keys keep their
  // STOP_BC_ prefix, so a script reads StopReason.STOP_BC_USER_LEFT for kStopUserLeft.
  addEnum(env, exports, "StopReason",
          {{"UNDEFINED", kStopUndefined},
           {"STOP_BC_HOST_TRIGGERED", kStopHostTriggered},
           {"STOP_BC_USER_TRIGGERED", kStopUserTriggered},
           {"STOP_BC_USER_LEFT", kStopUserLeft},
           {"STOP_BC_USER_EJECTED", kStopUserEjected},
           {"STOP_BC_APP_DISABLED_BY_HOST", kStopAppDisabledByHost},
           {"STOP_BC_MEETING_ENDED", kStopMeetingEnded},
           {"STOP_BC_STREAM_CANCELED", kStopStreamCanceled},
           {"STOP_BC_STREAM_REVOKED", kStopStreamRevoked},
           {"STOP_BC_ALL_APPS_DISABLED", kStopAllAppsDisabled},
           {"STOP_BC_INTERNAL_EXCEPTION", kStopInternalException},
           {"STOP_BC_CONNECTION_TIMEOUT", kStopConnectionTimeout},
           {"STOP_BC_MEETING_CONNECTION_INTERRUPTED", kStopMeetingConnectionInterrupted},
           {"STOP_BC_SIGNAL_CONNECTION_INTERRUPTED", kStopSignalConnectionInterrupted},
           {"STOP_BC_DATA_CONNECTION_INTERRUPTED", kStopDataConnectionInterrupted},
           {"STOP_BC_SIGNAL_CONNECTION_CLOSED_ABNORMALLY", kStopSignalConnectionClosedAbnormally},
           {"STOP_BC_DATA_CONNECTION_CLOSED_ABNORMALLY", kStopDataConnectionClosedAbnormally},
           {"STOP_BC_EXIT_SIGNAL", kStopExitSignal},
           {"STOP_BC_AUTHENTICATION_FAILURE", kStopAuthenticationFailure}});
}

}  // namespace vlox_node
