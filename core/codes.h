#pragma once

// The one home of the codes the module names: the library's result codes,
// media-type bits, event types and session codes, the codes of the media
// parameter records and the audio record's defaults. The core checks and sends
// them; the binding exports them to scripts under their script names.
namespace vlox {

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

// The audio record's defaults: RAW_AUDIO, OPUS, 48 kHz, stereo, multi-stream,
// 20 ms frames of 960 samples. Video and desktop-share records default to 0.
constexpr int kAudioDefaultContentType = kAudioContentRawAudio;
constexpr int kAudioDefaultCodec = kAudioCodecOpus;
constexpr int kAudioDefaultSampleRate = kSampleRate48k;
constexpr int kAudioDefaultChannel = kChannelStereo;
constexpr int kAudioDefaultDataOpt = kAudioMultiStreams;
constexpr int kAudioDefaultDurationMs = 20;
constexpr int kAudioDefaultFrameSize = 960;

}  // namespace vlox
