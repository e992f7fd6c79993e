#pragma once

// Codes the core itself gives a meaning to.
namespace vlox {

// Library result codes.
constexpr int kResultNotExist = 2;
constexpr int kResultInvalidStatus = 4;

// Media-type bits. "All" (32) is a bit of its own.
constexpr int kMediaAudio = 1;
constexpr int kMediaVideo = 2;
constexpr int kMediaDeskshare = 4;
constexpr int kMediaTranscript = 8;

// Event types subscribed with a user-update callback: active speaker change,
// participant join, participant leave.
constexpr int kEventActiveSpeakerChange = 2;
constexpr int kEventParticipantJoin = 3;
constexpr int kEventParticipantLeave = 4;

}  // namespace vlox
