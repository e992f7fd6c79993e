#!/usr/bin/env node
'use strict';
// Recorder: joins a stream and writes what it carries into a folder: one WAV
// file per participant on the stream's timeline, their mix meeting.wav, the
// transcript, an events log (JSON lines) and a few video and desktop-share
// snapshots. `node examples/recorder.js --help` (or `npm start -- --help`)
// lists the options. Without --url it joins the stand-in's simulated stream.
// Ends when the stream leaves, at the deadline, or on Ctrl-C (SIGINT) or SIGTERM.
const fs = require('node:fs');
const path = require('node:path');
const { HELP, UsageError, wantsHelp, parseOptions, streamUrl, deadlineSeconds } = require('./recorder/options');
const { TrackSet } = require('./recorder/tracks');
const { mixTracks } = require('./recorder/mix');

if (wantsHelp(process.argv.slice(2))) {
  process.stdout.write(HELP);
  process.exit(0);
}
/** @type {ReturnType<typeof parseOptions>} */
let opts;
try {
  opts = parseOptions(process.argv.slice(2));
} catch (err) {
  if (!(err instanceof UsageError)) throw err;
  process.stderr.write(`recorder: ${err.message} (see --help)\n`);
  process.exit(2);
}

const vlox = require('..');

const url = streamUrl(opts);
const simulated = url.startsWith('sim:');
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
const snapshots = [];
const eventsFile = path.join(outDir, 'events.jsonl');
const transcriptFile = path.join(outDir, 'transcript.txt');
const meetingFile = path.join(outDir, 'meeting.wav');
const events = fs.openSync(eventsFile, 'w');
const transcript = fs.openSync(transcriptFile, 'w');

function safeName(name) {
  return name.replace(/[^A-Za-z0-9_-]+/g, '_') || 'unnamed';
}

const tracks = new TrackSet({
  ...AUDIO,
  fileFor: (userId, userName) => path.join(outDir, `audio-${userId}-${safeName(userName)}.wav`),
});

function logEvent(type, fields) {
  fs.writeSync(events, JSON.stringify({ t: Date.now() - started, type, ...fields }) + '\n');
}

function count(kind, data, timestamp) {
  stats[kind].frames++;
  stats[kind].bytes += data.length;
  tracks.seen(timestamp);
}

function snapshot(kind, data, meta, ext) {
  const taken = snapshots.filter((s) => s.kind === kind).length;
  if (taken >= opts.snapshots || stats[kind].frames % 4 !== 1) return;
  const file = path.join(outDir, `${kind}-${taken + 1}-${safeName(meta.userName)}.${ext}`);
  fs.writeFileSync(file, data);
  snapshots.push({ kind, file });
}

function imageExt(data) {
  if (data[0] === 0xff && data[1] === 0xd8) return 'jpg';
  if (data.subarray(1, 4).toString('latin1') === 'PNG') return 'png';
  return 'bin';
}

vlox.Client.initialize();
const client = new vlox.Client();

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

client.onJoinConfirm((code) => {
  logEvent('joinConfirm', { code });
  if (code !== vlox.VLOX_SDK_OK) setImmediate(finish, `the join was not confirmed (code ${code})`, 1);
});
client.onSessionUpdate((event, session) => logEvent('sessionUpdate', { event, ...session }));
client.onUserUpdate((event, participant) => {
  logEvent('userUpdate', { event, ...participant });
  stats.seen.add(participant.id);
  if (event === vlox.USER_JOIN) stats.participants.set(participant.id, participant.name);
  else stats.participants.delete(participant.id);
});
client.onEventEx((text) => logEvent('eventEx', { text }));
client.onAudioData((data, length, timestamp, meta) => {
  count('audio', data, timestamp);
  tracks.add(meta.userId, meta.userName, timestamp, data);
});
client.onVideoData((data, length, timestamp, meta) => {
  count('video', data, timestamp);
  snapshot('video', data, meta, imageExt(data));
});
client.onDeskshareData((data, length, timestamp, meta) => {
  count('deskshare', data, timestamp);
  snapshot('deskshare', data, meta, imageExt(data));
});
client.onTranscriptData((data, length, timestamp, meta) => {
  count('transcript', data, timestamp);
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
// Inside-poll reporting needs poll(); a library reporting on its own thread does not.
const poller = opts.mode === 'poll' || !simulated ? setInterval(() => client.poll(), 10) : undefined;
const deadline = setTimeout(() => finish(simulated ? 'the stream did not end in time' : 'time is up'),
  deadlineSeconds(opts) * 1000);
process.on('SIGINT', () => finish('interrupted (SIGINT)'));
process.on('SIGTERM', () => finish('terminated (SIGTERM)'));

let finished = false;
function finish(why, exitCode = 0) {
  if (finished) return;
  finished = true;
  clearInterval(progress);
  clearInterval(poller);
  clearTimeout(deadline);
  client.release();
  const wavs = tracks.close();
  const meeting = wavs.length ? mixTracks(wavs.map((w) => w.file), meetingFile, AUDIO.sampleRate, AUDIO.channels) : null;
  fs.closeSync(events);
  fs.closeSync(transcript);
  if (tty) process.stdout.write('\n');
  console.log(`${progressLine()}\nStopped: ${why}. Files in ${outDir}:`);
  for (const wav of wavs) console.log(`  ${wav.file}  (${kib(wav.bytes)} PCM)`);
  if (meeting) console.log(`  ${meeting.file}  (${kib(meeting.bytes)} PCM, all participants mixed)`);
  console.log(`  ${transcriptFile}\n  ${eventsFile}`);
  for (const s of snapshots) console.log(`  ${s.file}`);
  // Clients with callbacks keep the process alive; this script is done.
  process.exit(exitCode);
}

client.join(opts.uuid, opts.streamId, opts.signature, url);
console.log(`Joined ${simulated ? 'the simulated stream' : url}; recording${simulated ? ` ~${opts.seconds}s of it` : ` for at most ${opts.seconds}s`} (Ctrl-C stops)`);
