'use strict';
// The recorder's command line: the options, their checks and the help text.
// A wrong option or value is a UsageError with one line saying what is wrong.
const { parseArgs } = require('node:util');

class UsageError extends Error {}

const HELP = `Usage: node examples/recorder.js [options]     (through npm: npm start -- [options])

Joins a stream and records it into a folder: one WAV file per participant, all
starting at the stream's start (16-bit PCM, silence where nothing came), their
mix meeting.wav, transcript.txt, events.jsonl, and the video and desktop share
as video.mp4 and deskshare.mp4 (H264) or as a few snapshots (JPEG and PNG).
Ctrl-C stops the recording and keeps what it has.

Options:
  --audio-codec C    OPUS: Opus packets, decoded into 48 kHz mono WAV files;
                     L16: 16 kHz mono PCM as it comes (default OPUS)
  --video-codec C    H264: video and desktop share into MP4 files; JPG: JPEG
                     video and PNG desktop-share snapshots (default H264)
  --seconds N        seconds of the simulated meeting; with --url, how long to
                     record at most (default 6)
  --participants N   participants of the simulated meeting, 1 to 32 (default 3)
  --pace X           stream time per wall time of the simulated meeting: 1 is
                     real time, 10 ten times faster, 0 as fast as possible (default 1)
  --mode M           thread: the library reports on its own thread; poll: it
                     reports inside poll() (default thread)
  --snapshots N      with --video-codec JPG, the video and desktop-share
                     snapshots to keep of each (default 3)
  --out DIR          the folder to write (default recording)
  --quiet            no progress line
  --help             this text

With a real library (VLOX_SDK_DIR set to its folder), the join's arguments:
  --url URL  --uuid U  --stream-id S  --signature X
`;

const SPEC = /** @type {const} */ ({
  seconds: { type: 'string', default: '6' },
  out: { type: 'string', default: 'recording' },
  participants: { type: 'string', default: '3' },
  pace: { type: 'string', default: '1' },
  mode: { type: 'string', default: 'thread' },
  snapshots: { type: 'string', default: '3' },
  'audio-codec': { type: 'string', default: 'OPUS' },
  'video-codec': { type: 'string', default: 'H264' },
  uuid: { type: 'string', default: 'demo-meeting' },
  'stream-id': { type: 'string', default: 'demo-stream' },
  signature: { type: 'string', default: 'demo-signature' },
  url: { type: 'string' },
  quiet: { type: 'boolean', default: false },
  help: { type: 'boolean', default: false },
});

function number(name, raw, { min, max, integer = false }) {
  const text = String(raw);
  const value = Number(text);
  const ok =
    text.trim() !== '' &&
    Number.isFinite(value) &&
    value >= min &&
    value <= max &&
    (!integer || Number.isInteger(value));
  if (!ok) {
    const kind = integer ? 'a whole number' : 'a number';
    throw new UsageError(`--${name} must be ${kind} from ${min} to ${max}, not "${text}"`);
  }
  return value;
}

// Whether `argv` asks for the help text (whatever else it holds).
function wantsHelp(argv) {
  return argv.includes('--help') || argv.includes('-h');
}

// `--seconds -3` as `--seconds=-3`: a negative number after an option that
// takes a value is that value (and gets the option's range message), not an
// option of its own.
function joinNegatives(argv) {
  const out = [];
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].startsWith('--') ? argv[i].slice(2) : null;
    if (
      name !== null &&
      SPEC[name] &&
      SPEC[name].type === 'string' &&
      /^-\d|^-\.\d/.test(argv[i + 1] || '')
    ) {
      out.push(`${argv[i]}=${argv[++i]}`);
    } else {
      out.push(argv[i]);
    }
  }
  return out;
}

// The options of `argv`, checked.
function parseOptions(argv) {
  let values;
  try {
    ({ values } = parseArgs({
      args: joinNegatives(argv),
      options: SPEC,
      strict: true,
      allowPositionals: false,
    }));
  } catch (err) {
    throw new UsageError(String(/** @type {Error} */ (err).message).split('\n')[0]);
  }
  if (values.mode !== 'thread' && values.mode !== 'poll') {
    throw new UsageError(`--mode must be thread or poll, not "${values.mode}"`);
  }
  const audioCodec = String(values['audio-codec']).toUpperCase();
  if (audioCodec !== 'OPUS' && audioCodec !== 'L16') {
    throw new UsageError(`--audio-codec must be OPUS or L16, not "${values['audio-codec']}"`);
  }
  const videoCodec = String(values['video-codec'])
    .toUpperCase()
    .replace(/^JPEG$/, 'JPG');
  if (videoCodec !== 'H264' && videoCodec !== 'JPG') {
    throw new UsageError(`--video-codec must be H264 or JPG, not "${values['video-codec']}"`);
  }
  if (values.out === '') throw new UsageError('--out must name a folder');
  return {
    seconds: number('seconds', values.seconds, { min: 0.001, max: 86400 }),
    participants: number('participants', values.participants, { min: 1, max: 32, integer: true }),
    pace: number('pace', values.pace, { min: 0, max: 1e6 }),
    mode: values.mode,
    audioCodec: /** @type {'OPUS' | 'L16'} */ (audioCodec),
    videoCodec: /** @type {'H264' | 'JPG'} */ (videoCodec),
    snapshots: number('snapshots', values.snapshots, { min: 0, max: 1000, integer: true }),
    out: String(values.out),
    quiet: Boolean(values.quiet),
    uuid: String(values.uuid),
    streamId: String(values['stream-id']),
    signature: String(values.signature),
    url: values.url === undefined ? undefined : String(values.url),
  };
}

// The simulated meeting's URL of the options, unless they name a URL.
function streamUrl(o) {
  return (
    o.url || `sim:participants=${o.participants}&seconds=${o.seconds}&pace=${o.pace}&mode=${o.mode}`
  );
}

// How long to wait, in wall seconds, before giving up on a stream that has not
// ended: a simulated meeting takes seconds / pace (pace 0: next to nothing),
// plus a margin; a real stream is recorded for --seconds.
function deadlineSeconds(o) {
  if (o.url) return o.seconds;
  const wall = o.pace > 0 ? o.seconds / o.pace : 0;
  return wall + 10;
}

module.exports = { HELP, UsageError, wantsHelp, parseOptions, streamUrl, deadlineSeconds };
