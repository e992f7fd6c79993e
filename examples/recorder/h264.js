'use strict';
// Looks into H264 access units in Annex B form (each NAL unit after a start
// code 00 00 01 or 00 00 00 01): the NAL unit types they hold, whether one is
// a key frame, and the codec string its SPS names. Only NAL headers are read;
// the muxing is the MP4 library's.

const IDR = 5;
const SPS = 7;

// The offsets of the NAL units (the byte after each start code).
function nalUnits(accessUnit) {
  const starts = [];
  for (let i = 0; i + 3 < accessUnit.length; i++) {
    if (accessUnit[i] === 0 && accessUnit[i + 1] === 0 && accessUnit[i + 2] === 1) {
      starts.push(i + 3);
      i += 2;
    }
  }
  return starts;
}

// The NAL unit types of an access unit, in order.
function nalTypes(accessUnit) {
  return nalUnits(accessUnit).map((at) => accessUnit[at] & 0x1f);
}

// Whether the access unit holds an IDR slice: decoding can start there.
function isKeyFrame(accessUnit) {
  return nalTypes(accessUnit).includes(IDR);
}

// The codec string ('avc1.PPCCLL': profile, constraint flags, level) of the
// access unit's SPS, or undefined when it holds none.
function codecString(accessUnit) {
  const at = nalUnits(accessUnit).find((i) => (accessUnit[i] & 0x1f) === SPS);
  if (at === undefined || at + 3 >= accessUnit.length) return undefined;
  const hex = (b) => b.toString(16).padStart(2, '0').toUpperCase();
  return `avc1.${hex(accessUnit[at + 1])}${hex(accessUnit[at + 2])}${hex(accessUnit[at + 3])}`;
}

module.exports = { nalTypes, isKeyFrame, codecString };
