// The codes of the streaming library's binary interface (vloxdk.h): result
// codes, media-type bits, session and user updates, event types, stop reasons
// and the codes of the media parameter records. The library answers and
// reports them and reads them in its records; the core and the stand-in both
// use them from here, and the binding exports them to scripts under their
// script names. C++ only, beside the C header.
#ifndef VLOX_VLOXDK_CODES_H
#define VLOX_VLOXDK_CODES_H

namespace vloxdk {

// Library result codes.
constexpr int kResultFailure = -1;
constexpr int kResultOk = 0;
constexpr int kResultTimeout = 1;
constexpr int kResultNotExist = 2;
constexpr int kResultWrongType = 3;
constexpr int kResultInvalidStatus = 4;
constexpr int kResultInvalidArgs = 5;

// Media-type bits. "All" (32) is a bit of its own, not the union of the others.
constexpr int kMediaUndefined = 0;
constexpr int kMediaAudio = 1;
constexpr int kMediaVideo = 2;
constexpr int kMediaDeskshare = 4;
constexpr int kMediaTranscript = 8;
constexpr int kMediaChat = 16;
constexpr int kMediaAll = 32;

// Session updates, user updates and session status.
constexpr int kSessionEventAdd = 1;
constexpr int kSessionEventStop = 2;
constexpr int kSessionEventPause = 3;
constexpr int kSessionEventResume = 4;
constexpr int kUserJoin = 0;
constexpr int kUserLeave = 1;
constexpr int kSessionStatusActive = 0;
constexpr int kSessionStatusPaused = 1;

// Event types of subscriptions. Active speaker change, participant join and
// participant leave are subscribed with a user-update callback.
constexpr int kEventUndefined = 0;
constexpr int kEventFirstPacketTimestamp = 1;
constexpr int kEventActiveSpeakerChange = 2;
constexpr int kEventParticipantJoin = 3;
constexpr int kEventParticipantLeave = 4;
constexpr int kEventSharingStart = 5;
constexpr int kEventSharingStop = 6;
constexpr int kEventMediaConnectionInterrupted = 7;
constexpr int kEventConsumerAnswered = 8;
constexpr int kEventConsumerEnd = 9;
constexpr int kEventUserAnswered = 10;
constexpr int kEventUserEnd = 11;
constexpr int kEventUserHold = 12;
constexpr int kEventUserUnhold = 13;

// Why a stream ended: the reason a leave notice carries.
constexpr int kStopUndefined = 0;
constexpr int kStopHostTriggered = 1;
constexpr int kStopUserTriggered = 2;
constexpr int kStopUserLeft = 3;
constexpr int kStopUserEjected = 4;
constexpr int kStopAppDisabledByHost = 5;
constexpr int kStopMeetingEnded = 6;
constexpr int kStopStreamCanceled = 7;
constexpr int kStopStreamRevoked = 8;
constexpr int kStopAllAppsDisabled = 9;
constexpr int kStopInternalException = 10;
constexpr int kStopConnectionTimeout = 11;
constexpr int kStopMeetingConnectionInterrupted = 12;
constexpr int kStopSignalConnectionInterrupted = 13;
constexpr int kStopDataConnectionInterrupted = 14;
constexpr int kStopSignalConnectionClosedAbnormally = 15;
constexpr int kStopDataConnectionClosedAbnormally = 16;
constexpr int kStopExitSignal = 17;
constexpr int kStopAuthenticationFailure = 18;

// Audio parameter records.
constexpr int kAudioContentUndefined = 0;
constexpr int kAudioContentRtp = 1;
constexpr int kAudioContentRawAudio = 2;
constexpr int kAudioContentFileStream = 4;
constexpr int kAudioContentText = 5;
constexpr int kAudioCodecUndefined = 0;
constexpr int kAudioCodecL16 = 1;
constexpr int kAudioCodecG711 = 2;
constexpr int kAudioCodecG722 = 3;
constexpr int kAudioCodecOpus = 4;
constexpr int kSampleRate8k = 0;
constexpr int kSampleRate16k = 1;
constexpr int kSampleRate32k = 2;
constexpr int kSampleRate48k = 3;
constexpr int kChannelMono = 1;
constexpr int kChannelStereo = 2;
constexpr int kAudioDataUndefined = 0;
constexpr int kAudioMixedStream = 1;
constexpr int kAudioMultiStreams = 2;

// Video and desktop-share parameter records.
constexpr int kVideoContentUndefined = 0;
constexpr int kVideoContentRtp = 1;
constexpr int kVideoContentRawVideo = 3;
constexpr int kVideoContentFileStream = 4;
constexpr int kVideoContentText = 5;
constexpr int kVideoCodecUndefined = 0;
constexpr int kVideoCodecJpg = 5;
constexpr int kVideoCodecPng = 6;
constexpr int kVideoCodecH264 = 7;
constexpr int kResolutionSd = 1;
constexpr int kResolutionHd = 2;
constexpr int kResolutionFhd = 3;
constexpr int kResolutionQhd = 4;
constexpr int kVideoDataUndefined = 0;
constexpr int kVideoSingleActiveStream = 3;
constexpr int kVideoMixedSpeakerView = 4;
constexpr int kVideoMixedGalleryView = 5;

}  // namespace vloxdk

#endif  // VLOX_VLOXDK_CODES_H
