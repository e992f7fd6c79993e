#!/usr/bin/env node
'use strict';
// Live transcription: streams one participant's audio, 16 kHz mono PCM, to a
// speech service as it arrives, and prints what comes back.
//
//   node examples/live-transcription.js [--seconds 8] [--speaker 101]
//
// The "service" here is a stand-in function that only measures the loudness
// of each second of audio; a real one would send the bytes over the network.
const { Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { parseArgs } = require('node:util');
const { Meeting } = require('../meeting.js'); // in an application: require('vlox/meeting')

const { values: opts } = parseArgs({
  options: {
    seconds: { type: 'string', default: '8' },
    pace: { type: 'string', default: '1' },
    speaker: { type: 'string', default: '101' },
    url: { type: 'string' },
  },
});

const SAMPLE_RATE = 16000;

// Stands in for a speech service: takes PCM, answers one line per second.
function speechService(onResult) {
  let pending = Buffer.alloc(0);
  let second = 0;
  return new Writable({
    write(chunk, encoding, callback) {
      pending = Buffer.concat([pending, chunk]);
      const perSecond = SAMPLE_RATE * 2;
      while (pending.length >= perSecond) {
        let sum = 0;
        for (let i = 0; i < perSecond; i += 2) sum += pending.readInt16LE(i) ** 2;
        const dbfs = 10 * Math.log10(sum / (perSecond / 2) / 32768 ** 2 || 1e-10);
        onResult({
          second: second++,
          text: dbfs > -30 ? '(speech)' : '(quiet)',
          level: dbfs.toFixed(1),
        });
        pending = pending.subarray(perSecond);
      }
      callback();
    },
  });
}

async function main() {
  const seconds = Number(opts.seconds);
  const speaker = Number(opts.speaker);
  const meeting = await Meeting.join({
    uuid: 'demo-meeting',
    streamId: 'demo-stream',
    signature: 'demo-signature',
    url: opts.url || `sim:participants=3&seconds=${seconds}&pace=${opts.pace}`,
    audio: { codec: 'L16', sampleRate: SAMPLE_RATE, channels: 1, frameMs: 20 },
    signal: AbortSignal.timeout((seconds + 10) * 1000),
  });
  meeting.on('participantJoined', (p) => console.log(`+ ${p.name} (${p.id})`));
  meeting.on('leave', ({ name }) => console.log(`meeting over: ${name}`));

  // The stream ends when the meeting does; pipeline waits for the service.
  await pipeline(
    meeting.audioStream({ userId: speaker }),
    speechService((r) => console.log(`[${r.second}s] ${r.text} ${r.level} dBFS`)),
  );
  await meeting.leave();
  const { audio } = meeting.stats();
  console.log(`audio: ${audio.frames} frames, ${audio.bytes} bytes, ${audio.dropped} dropped`);
}

main().catch((err) => {
  console.error(`${err.code || 'error'}: ${err.message}`);
  process.exitCode = 1;
});
