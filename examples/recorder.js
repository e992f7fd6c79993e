#!/usr/bin/env node
'use strict';
// Recorder: joins a stream through the meeting layer (vlox/meeting) and writes
// what it carries into a folder: one WAV file per participant on the stream's
// timeline (Opus decoded, or PCM as it comes), their mix meeting.wav, the
// transcript, an events log (JSON lines), and the video and desktop share as
// MP4 files (H264) or a few snapshots (JPEG, PNG). `node examples/recorder.js
// --help` (or `npm start -- --help`) lists the options. Without --url it joins
// the stand-in's simulated stream. Ends when the stream leaves, at the
// deadline, or on Ctrl-C (SIGINT) or SIGTERM.
const fs = require('node:fs');
const path = require('node:path');
const { HELP, UsageError, wantsHelp, parseOptions, streamUrl, deadlineSeconds } = require('./recorder/options');
const { TrackSet } = require('./recorder/tracks');
const { mixTracks } = require('./recorder/mix');
const { AudioDecoder } = require('./recorder/audio');
const { Mp4Writer, readMp4 } = require('./recorder/mp4');
const { load } = require('./recorder/libraries');

/** @returns {never} */
function refuse(err) {
  if (!(err instanceof UsageError)) throw err;
  process.stderr.write(`recorder: ${err.message} (see --help)\n`);
  process.exit(2);
}

if (wantsHelp(process.argv.slice(2))) {
  process.stdout.write(HELP);
  process.exit(0);
}
/** @type {ReturnType<typeof parseOptions>} */
let opts;
/** @type {AudioDecoder} */
let decoder;
try {
  opts = parseOptions(process.argv.slice(2));
  decoder = new AudioDecoder(opts.audioCodec);
  if (opts.videoCodec === 'H264') load('mediabunny');
} catch (err) {
  refuse(err);
}

const { Meeting, codes } = require('../meeting.js'); // in an application: require('vlox/meeting')

const url = streamUrl(opts);
const simulated = url.startsWith('sim:');
const outDir = path.resolve(opts.out);
fs.mkdirSync(outDir, { recursive: true });

// The forms asked of the stream: audio as --audio-codec says in 20 ms frames
// (Opus at 48 kHz or 16 kHz PCM, mono); HD video at 2 frames/s and SD desktop
// share at 1 frame/s, both H264, or JPEG video and PNG desktop share.
const AUDIO = decoder.format;
const h264 = opts.videoCodec === 'H264';
/** @type {import('../meeting').VideoOptions & { resolution: 'HD' }} */
const VIDEO = { codec: h264 ? 'H264' : 'JPG', resolution: 'HD', fps: 2 };
/** @type {import('../meeting').PictureOptions & { resolution: 'SD' }} */
const DESKSHARE = { codec: h264 ? 'H264' : 'PNG', resolution: 'SD', fps: 1 };

const started = Date.now();
const seen = new Set();
const counts = { video: 0, deskshare: 0 };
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
  sampleRate: AUDIO.sampleRate,
  channels: AUDIO.channels,
  fileFor: (userId, userName) => path.join(outDir, `audio-${userId}-${safeName(userName)}.wav`),
});

function logEvent(type, fields) {
  fs.writeSync(events, JSON.stringify({ t: Date.now() - started, type, ...fields }) + '\n');
}

function snapshot(kind, frame, ext) {
  const taken = snapshots.filter((s) => s.kind === kind).length;
  if (taken >= opts.snapshots || counts[kind] % 4 !== 1) return;
  const file = path.join(outDir, `${kind}-${taken + 1}-${safeName(frame.userName)}.${ext}`);
  fs.writeFileSync(file, frame.data);
  snapshots.push({ kind, file });
}

function imageExt(data) {
  if (data[0] === 0xff && data[1] === 0xd8) return 'jpg';
  if (data.subarray(1, 4).toString('latin1') === 'PNG') return 'png';
  return 'bin';
}

// The consumers: each takes its kind's frames until the meeting ends.
async function recordAudio(meeting) {
  for await (const frame of meeting.audio()) {
    tracks.seen(frame.timestamp);
    const pcm = decoder.pcm(frame.userId, frame.data);
    if (pcm !== null) tracks.add(frame.userId, frame.userName, frame.timestamp, pcm);
  }
}

// H264 into an MP4 file on the stream's timeline: no frame may be dropped (a
// missing unit spoils the pictures up to the next key frame), so the consumer
// fails instead, as audio does. Snapshots drop the oldest beyond the bound.
async function recordPictures(meeting, kind, params) {
  const frames = kind === 'video' ? meeting.video({ policy: h264 ? 'error' : 'drop-oldest' })
    : meeting.deskshare({ policy: h264 ? 'error' : 'drop-oldest' });
  const mp4 = h264 ? new Mp4Writer(path.join(outDir, `${kind}.mp4`), params) : null;
  try {
    for await (const frame of frames) {
      tracks.seen(frame.timestamp);
      counts[kind]++;
      if (mp4) await mp4.add(frame.data, (frame.timestamp - tracks.origin) / 1000);
      else snapshot(kind, frame, imageExt(frame.data));
    }
  } finally {
    const written = mp4 && await mp4.close();
    if (written) snapshots.push({ kind, file: written.file, mp4: true });
  }
}

async function recordTranscript(meeting) {
  for await (const frame of meeting.transcript()) {
    tracks.seen(frame.timestamp);
    fs.writeSync(transcript, `[${(frame.timestamp / 1000).toFixed(2)}s] ${frame.userName}: ${frame.text}\n`);
  }
}

function kib(n) {
  return `${(n / 1024).toFixed(0)} KiB`;
}

/** @type {import('../meeting').Meeting | null} */
let live = null;

function progressLine() {
  const zero = { frames: 0, bytes: 0 };
  const s = live ? live.stats() : { audio: zero, video: zero, deskshare: zero, transcript: zero };
  const present = live ? live.participants.size : 0;
  return `${((Date.now() - started) / 1000).toFixed(1)}s  participants ${present} (${seen.size} seen)` +
    `  audio ${s.audio.frames} (${kib(s.audio.bytes)})  video ${s.video.frames} (${kib(s.video.bytes)})` +
    `  share ${s.deskshare.frames} (${kib(s.deskshare.bytes)})  transcript ${s.transcript.frames}`;
}

const tty = process.stdout.isTTY && !opts.quiet;
const progress = setInterval(() => {
  if (tty) process.stdout.write(`\r${progressLine()}\x1b[K`);
}, 200);

// Stopping: the first reason given is the one told; aborting the signal the
// meeting joined with ends the join, or leaves once joined.
const controller = new AbortController();
let why = '';
let exitCode = 0;
function stop(reason, code = 0) {
  if (why !== '') return;
  why = reason;
  exitCode = code;
  controller.abort();
}
const deadline = setTimeout(() => stop(simulated ? 'the stream did not end in time' : 'time is up'),
  deadlineSeconds(opts) * 1000);
process.on('SIGINT', () => stop('interrupted (SIGINT)'));
process.on('SIGTERM', () => stop('terminated (SIGTERM)'));

async function record() {
  let meeting;
  try {
    meeting = await Meeting.join({
      uuid: opts.uuid, streamId: opts.streamId, signature: opts.signature, url,
      audio: AUDIO, video: VIDEO, deskshare: DESKSHARE, transcript: true,
      // Inside-poll reporting needs poll(); a library reporting on its own thread does not.
      pollInterval: opts.mode === 'poll' || !simulated ? 10 : 0,
      timeout: deadlineSeconds(opts) * 1000,
      signal: controller.signal,
    });
  } catch (caught) {
    const err = /** @type {import('../meeting').VloxError} */ (caught);
    if (err.code === codes.JOIN_REFUSED && err.confirmCode !== undefined) {
      logEvent('joinConfirm', { code: err.confirmCode });
      stop(`the join was not confirmed (code ${err.confirmCode})`, 1);
    } else if (err.code !== codes.ABORTED) {
      stop(`the join failed: ${err.code}: ${err.message}`, 1);
    }
    return;
  }
  live = meeting;
  logEvent('joinConfirm', { code: 0 });
  meeting.on('session', (s) => {
    // `type` is the log's own field; the session's `event` says the same.
    const fields = Object.fromEntries(Object.entries(s).filter(([key]) => key !== 'type'));
    logEvent('sessionUpdate', fields);
  });
  meeting.on('participantJoined', (p) => {
    seen.add(p.id);
    logEvent('userUpdate', { event: 0, ...p });
  });
  meeting.on('participantLeft', (p) => logEvent('userUpdate', { event: 1, ...p }));
  meeting.on('event', (e) => logEvent('eventEx', { text: e.raw }));
  meeting.on('leave', ({ reason, name }) => {
    logEvent('leave', { reason, name });
    stop(`left the stream (${name})`);
  });
  meeting.on('error', (err) => process.stderr.write(`recorder: ${err.code}: ${err.message}\n`));
  const consumers = [recordAudio(meeting), recordPictures(meeting, 'video', VIDEO),
    recordPictures(meeting, 'deskshare', DESKSHARE), recordTranscript(meeting)];
  const results = await Promise.allSettled(consumers);
  const failed = results.find((r) => r.status === 'rejected');
  if (failed) stop(`recording failed: ${String(failed.reason && failed.reason.message)}`, 1);
  await meeting.leave();
}

async function main() {
  await record();
  clearInterval(progress);
  clearTimeout(deadline);
  decoder.close();
  const wavs = tracks.close();
  const mixed = wavs.length ? mixTracks(wavs.map((w) => w.file), meetingFile, AUDIO.sampleRate, AUDIO.channels) : null;
  fs.closeSync(events);
  fs.closeSync(transcript);
  if (tty) process.stdout.write('\n');
  const say = (line) => fs.writeSync(1, `${line}\n`);
  const format = `${AUDIO.sampleRate / 1000} kHz PCM${AUDIO.codec === 'OPUS' ? ' decoded from Opus' : ''}`;
  say(`${progressLine()}\nStopped: ${why}. Files in ${outDir}:`);
  for (const wav of wavs) say(`  ${wav.file}  (${kib(wav.bytes)} ${format})`);
  if (mixed) say(`  ${mixed.file}  (${kib(mixed.bytes)} ${format}, all participants mixed)`);
  say(`  ${transcriptFile}\n  ${eventsFile}`);
  for (const s of snapshots) {
    if (!s.mp4) {
      say(`  ${s.file}`);
      continue;
    }
    // Read back from the file: what a player finds in it.
    const m = await readMp4(s.file);
    say(`  ${s.file}  (${m.codec.toUpperCase()} ${m.width}x${m.height}, ${m.frames} frames, ${m.seconds.toFixed(2)} s)`);
  }
  if (decoder.failed > 0) say(`  (${decoder.failed} Opus packets did not decode: silence there)`);
  return exitCode;
}

// The meeting has left and everything is written: nothing holds the process,
// which ends by itself with this code.
main().then((code) => {
  process.exitCode = code;
}, (err) => {
  process.stderr.write(`recorder: ${err.stack || err}\n`);
  process.exitCode = 1;
});

console.log(`Joining ${simulated ? 'the simulated stream' : url}; recording${simulated ? ` ~${opts.seconds}s of it` : ` for at most ${opts.seconds}s`} (Ctrl-C stops)`);
