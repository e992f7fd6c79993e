#!/usr/bin/env node
'use strict';
// Recorder: joins a stream through the meeting layer (vlox/meeting) and writes
// what it carries into a folder: one WAV file per participant on the stream's
// timeline (Opus decoded, or PCM as it comes), their mix meeting.wav, the
// transcript, an events log (JSON lines), and the video and desktop share as
// MP4 files (H264) or a few snapshots (JPEG, PNG). `node examples/recorder.js
// --help` (or `npm start -- --help`) lists the options. Without --url it joins
// the stand-in's simulated stream. Ends when the stream leaves, at the
// deadline, or on Ctrl-C (SIGINT) or SIGTERM. The recording itself is
// examples/recorder/record.js; this file is its command line.
const fs = require('node:fs');
const {
  HELP,
  UsageError,
  wantsHelp,
  parseOptions,
  streamUrl,
  deadlineSeconds,
} = require('./recorder/options');
const { Recording, kib } = require('./recorder/record');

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
/** @type {Recording} */
let recording;
try {
  opts = parseOptions(process.argv.slice(2));
  const url = streamUrl(opts);
  recording = new Recording({
    join: {
      uuid: opts.uuid,
      streamId: opts.streamId,
      signature: opts.signature,
      url,
      pollInterval: opts.mode === 'poll' || !url.startsWith('sim:') ? 10 : 0,
      timeout: deadlineSeconds(opts) * 1000,
    },
    out: opts.out,
    audioCodec: opts.audioCodec,
    videoCodec: opts.videoCodec,
    snapshots: opts.snapshots,
  });
} catch (err) {
  refuse(err);
}
const url = recording.join.url;
const simulated = url.startsWith('sim:');

function progressLine() {
  const { seconds, present, seen, stats: s } = recording.progress();
  return (
    `${seconds.toFixed(1)}s  participants ${present} (${seen} seen)` +
    `  audio ${s.audio.frames} (${kib(s.audio.bytes)})  video ${s.video.frames} (${kib(s.video.bytes)})` +
    `  share ${s.deskshare.frames} (${kib(s.deskshare.bytes)})  transcript ${s.transcript.frames}`
  );
}

// A closed pipe (`npm start | head`) ends the output, quietly: the recording
// goes on and completes its files.
let outputClosed = false;
process.stdout.on('error', (err) => {
  if (/** @type {NodeJS.ErrnoException} */ (err).code !== 'EPIPE') throw err;
  outputClosed = true;
});

const tty = process.stdout.isTTY && !opts.quiet;
const progress = setInterval(() => {
  if (tty && !outputClosed) process.stdout.write(`\r${progressLine()}\x1b[K`);
}, 200);

const deadline = setTimeout(
  () => recording.stop(simulated ? 'the stream did not end in time' : 'time is up'),
  deadlineSeconds(opts) * 1000,
);
process.on('SIGINT', () => recording.stop('interrupted (SIGINT)'));
process.on('SIGTERM', () => recording.stop('terminated (SIGTERM)'));

async function main() {
  const result = await recording.run();
  clearInterval(progress);
  clearTimeout(deadline);
  if (tty) process.stdout.write('\n');
  const say = (line) => {
    if (outputClosed) return;
    try {
      fs.writeSync(1, `${line}\n`);
    } catch (err) {
      if (/** @type {NodeJS.ErrnoException} */ (err).code !== 'EPIPE') throw err;
      outputClosed = true;
    }
  };
  say(`${progressLine()}\nStopped: ${result.why}. Files in ${recording.out}:`);
  for (const { file, note } of result.files) say(`  ${file}${note ? `  (${note})` : ''}`);
  if (result.decodeFailures > 0)
    say(`  (${result.decodeFailures} Opus packets did not decode: silence there)`);
  return result.exitCode;
}

// The meeting has left and everything is written: nothing holds the process,
// which ends by itself with this code.
main().then(
  (code) => {
    process.exitCode = code;
  },
  (err) => {
    process.stderr.write(`recorder: ${err.stack || err}\n`);
    process.exitCode = 1;
  },
);

console.log(
  `Joining ${simulated ? 'the simulated stream' : url}; recording${simulated ? ` ~${opts.seconds}s of it` : ` for at most ${opts.seconds}s`} (Ctrl-C stops)`,
);
