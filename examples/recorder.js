#!/usr/bin/env node
'use strict';
// Recorder: joins a stream for a few seconds and writes what it carries into a
// folder: one WAV file per participant, the transcript, an events log (JSON
// lines) and a few video and desktop-share snapshots.
//
//   node examples/recorder.js [--seconds 6] [--out recording] [--participants 3]
//                             [--pace 1] [--mode thread|poll]
//   node examples/recorder.js --uuid U --stream-id S --signature X --url URL
//
// Without join arguments it joins the stand-in library's simulated stream.
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const vlox = require('..');
const { WavWriter } = require('./wav-writer');

const { values: opts } = parseArgs({
  options: {
    seconds: { type: 'string', default: '6' },
    out: { type: 'string', default: 'recording' },
    participants: { type: 'string', default: '3' },
    pace: { type: 'string', default: '1' },
    mode: { type: 'string', default: 'thread' },
    snapshots: { type: 'string', default: '3' },
    uuid: { type: 'string', default: 'demo-meeting' },
    'stream-id': { type: 'string', default: 'demo-stream' },
    signature: { type: 'string', default: 'demo-signature' },
    url: { type: 'string' },
    quiet: { type: 'boolean', default: false },
  },
});

const seconds = Number(opts.seconds);
const url = opts.url ||
  `sim:participants=${opts.participants}&seconds=${seconds}&pace=${opts.pace}&mode=${opts.mode}`;
const outDir = path.resolve(opts.out);
fs.mkdirSync(outDir, { recursive: true });

// The forms asked of the stream: 16 kHz mono 16-bit PCM in 20 ms frames, HD
// JPEG video at 2 frames/s, PNG desktop share at 1 frame/s.
const AUDIO = { sampleRate: 16000, channels: 1 };

const started = Date.now();
const stats = {
  participants: new Map(),
  seen: new Set(),
  audio: { frames: 0, bytes: 0 },
  video: { frames: 0, bytes: 0 },
  deskshare: { frames: 0, bytes: 0 },
  transcript: { frames: 0, bytes: 0 },
};
const wavs = new Map();
const snapshots = [];
const eventsFile = path.join(outDir, 'events.jsonl');
const transcriptFile = path.join(outDir, 'transcript.txt');
const events = fs.openSync(eventsFile, 'w');
const transcript = fs.openSync(transcriptFile, 'w');

function logEvent(type, fields) {
  fs.writeSync(events, JSON.stringify({ t: Date.now() - started, type, ...fields }) + '\n');
}

function count(kind, data) {
  stats[kind].frames++;
  stats[kind].bytes += data.length;
}

function safeName(name) {
  return name.replace(/[^A-Za-z0-9_-]+/g, '_') || 'unnamed';
}

function snapshot(kind, data, meta, ext) {
  const limit = Number(opts.snapshots);
  const taken = snapshots.filter((s) => s.kind === kind).length;
  if (taken >= limit || stats[kind].frames % 4 !== 1) return;
  const file = path.join(outDir, `${kind}-${taken + 1}-${safeName(meta.userName)}.${ext}`);
  fs.writeFileSync(file, data);
  snapshots.push({ kind, file });
}

function imageExt(data) {
  if (data[0] === 0xff && data[1] === 0xd8) return 'jpg';
  if (data.subarray(1, 4).toString('latin1') === 'PNG') return 'png';
  return 'bin';
}

const client = new vlox.Client();
vlox.Client.initialize();

client.setAudioParams({
  contentType: vlox.AudioContentType.RAW_AUDIO,
  codec: vlox.AudioCodec.L16,
  sampleRate: vlox.AudioSampleRate.SR_16K,
  channel: vlox.AudioChannel.MONO,
  dataOpt: vlox.AudioDataOption.AUDIO_MULTI_STREAMS,
  duration: 20,
  frameSize: 320,
});
client.setVideoParams({
  contentType: vlox.VideoContentType.RAW_VIDEO,
  codec: vlox.VideoCodec.JPG,
  resolution: vlox.VideoResolution.HD,
  dataOpt: vlox.VideoDataOption.VIDEO_SINGLE_ACTIVE_STREAM,
  fps: 2,
});
client.setDeskshareParams({
  contentType: vlox.VideoContentType.RAW_VIDEO,
  codec: vlox.VideoCodec.PNG,
  resolution: vlox.VideoResolution.SD,
  fps: 1,
});

client.onJoinConfirm((code) => logEvent('joinConfirm', { code }));
client.onSessionUpdate((event, session) => logEvent('sessionUpdate', { event, ...session }));
client.onUserUpdate((event, participant) => {
  logEvent('userUpdate', { event, ...participant });
  stats.seen.add(participant.id);
  if (event === vlox.USER_JOIN) stats.participants.set(participant.id, participant.name);
  else stats.participants.delete(participant.id);
});
client.onEventEx((text) => logEvent('eventEx', { text }));
client.onAudioData((data, length, timestamp, meta) => {
  count('audio', data);
  let wav = wavs.get(meta.userId);
  if (!wav) {
    const file = path.join(outDir, `audio-${meta.userId}-${safeName(meta.userName)}.wav`);
    wav = new WavWriter(file, AUDIO.sampleRate, AUDIO.channels);
    wavs.set(meta.userId, wav);
  }
  wav.write(data);
});
client.onVideoData((data, length, timestamp, meta) => {
  count('video', data);
  snapshot('video', data, meta, imageExt(data));
});
client.onDeskshareData((data, length, timestamp, meta) => {
  count('deskshare', data);
  snapshot('deskshare', data, meta, imageExt(data));
});
client.onTranscriptData((data, length, timestamp, meta) => {
  count('transcript', data);
  fs.writeSync(transcript, `[${(timestamp / 1000).toFixed(2)}s] ${meta.userName}: ${data.toString('utf8')}\n`);
});
client.onLeave((reason) => {
  const name = Object.keys(vlox.StopReason).find((k) => vlox.StopReason[k] === reason);
  logEvent('leave', { reason, name });
  setImmediate(finish, `left the stream (${name || reason})`);
});

function kib(n) {
  return `${(n / 1024).toFixed(0)} KiB`;
}

function progressLine() {
  const s = stats;
  return `${((Date.now() - started) / 1000).toFixed(1)}s  participants ${s.participants.size} (${s.seen.size} seen)` +
    `  audio ${s.audio.frames} (${kib(s.audio.bytes)})  video ${s.video.frames} (${kib(s.video.bytes)})` +
    `  share ${s.deskshare.frames} (${kib(s.deskshare.bytes)})  transcript ${s.transcript.frames}`;
}

const tty = process.stdout.isTTY && !opts.quiet;
const progress = setInterval(() => {
  if (tty) process.stdout.write(`\r${progressLine()}\x1b[K`);
}, 200);
const poller = setInterval(() => client.poll(), 10);
// A real stream ends with a leave; give up a little after the expected end.
const deadline = setTimeout(() => finish('time is up'), (seconds / Math.max(Number(opts.pace), 1) + 5) * 1000);

let finished = false;
function finish(why) {
  if (finished) return;
  finished = true;
  clearInterval(progress);
  clearInterval(poller);
  clearTimeout(deadline);
  client.release();
  for (const wav of wavs.values()) wav.close();
  fs.closeSync(events);
  fs.closeSync(transcript);
  if (tty) process.stdout.write('\n');
  console.log(`${progressLine()}\nStopped: ${why}. Files in ${outDir}:`);
  for (const wav of wavs.values()) console.log(`  ${wav.file}  (${kib(wav.bytes)} PCM)`);
  console.log(`  ${transcriptFile}\n  ${eventsFile}`);
  for (const s of snapshots) console.log(`  ${s.file}`);
  // Clients with callbacks keep the process alive; this script is done.
  process.exit(0);
}

client.join(opts.uuid, opts['stream-id'], opts.signature, url);
console.log(`Joined ${url.startsWith('sim:') ? 'the simulated stream' : url}; recording for ~${seconds}s`);
