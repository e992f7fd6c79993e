'use strict';
// The recorder demo end to end against the simulated stream, at a faster pace,
// as a tool: its help, its refusals, Ctrl-C, slow paces, tracks that line up,
// Opus decoded into WAV files and H264 written into MP4 files that play.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const defaultBuild = path.join(root, 'build', 'Release');
// The demo loads the package entry, which loads the default build.
const skip =
  process.env.VLOX_BUILD_DIR && path.resolve(process.env.VLOX_BUILD_DIR) !== defaultBuild
    ? 'the demo runs on the default build only'
    : false;

const recorder = path.join(root, 'examples', 'recorder.js');
// The forms of the two audio codecs: L16 16 kHz PCM as it comes, Opus decoded at 48 kHz.
const L16 = ['--audio-codec', 'L16', '--video-codec', 'JPG'];
const RATES = { L16: 16000, OPUS: 48000 };

// ffprobe (Debian's ffmpeg, a prerequisite of the tests) decodes an MP4 file's
// video: whether it plays, its frame count and duration.
const ffprobe = spawnSync('ffprobe', ['-version'], { encoding: 'utf8' });
const noFfprobe = ffprobe.status === 0 ? false : 'ffprobe is not installed (Debian: ffmpeg)';

function probe(file) {
  const r = spawnSync(
    'ffprobe',
    [
      '-v',
      'error',
      '-count_frames',
      '-select_streams',
      'v:0',
      '-show_entries',
      'stream=codec_name,width,height,nb_read_frames,start_time,duration:format=duration',
      '-of',
      'json',
      file,
    ],
    { encoding: 'utf8' },
  );
  assert.equal(r.status, 0, `${file}: ${r.stderr}`);
  const {
    streams: [v],
    format,
  } = JSON.parse(r.stdout);
  return {
    codec: v.codec_name,
    width: v.width,
    height: v.height,
    frames: Number(v.nb_read_frames),
    start: Number(v.start_time),
    duration: Number(v.duration),
    end: Number(format.duration),
  };
}

function wavInfo(file) {
  const b = fs.readFileSync(file);
  return {
    riff: b.toString('ascii', 0, 4) + b.toString('ascii', 8, 12),
    format: b.readUInt16LE(20),
    channels: b.readUInt16LE(22),
    sampleRate: b.readUInt32LE(24),
    bits: b.readUInt16LE(34),
    dataBytes: b.readUInt32LE(40),
    fileBytes: b.length,
    pcm: b.subarray(44),
  };
}

function samples(pcm) {
  return Array.from({ length: pcm.length / 2 }, (_, i) => pcm.readInt16LE(2 * i));
}

// Every participant's WAV and the mix: one format, one length, the mix the
// clipped sum of the tracks.
function checkTracks(out, sampleRate = 16000) {
  const files = fs.readdirSync(out);
  const tracks = files
    .filter((f) => f.startsWith('audio-') && f.endsWith('.wav'))
    .map((f) => wavInfo(path.join(out, f)));
  assert.ok(files.includes('meeting.wav'), files.join(' '));
  const meeting = wavInfo(path.join(out, 'meeting.wav'));
  for (const w of [...tracks, meeting]) {
    assert.deepEqual(
      [w.riff, w.format, w.channels, w.sampleRate, w.bits],
      ['RIFFWAVE', 1, 1, sampleRate, 16],
    );
    assert.equal(w.dataBytes, w.fileBytes - 44, 'the header counts the data written');
    assert.equal(w.dataBytes, meeting.dataBytes, 'the tracks line up');
  }
  const sums = new Int32Array(meeting.dataBytes / 2);
  for (const t of tracks)
    samples(t.pcm).forEach((v, i) => {
      sums[i] += v;
    });
  assert.deepEqual(
    samples(meeting.pcm),
    Array.from(sums, (v) => Math.max(-32768, Math.min(32767, v))),
  );
  return { tracks, meeting, files };
}

test('the recorder writes WAV files, transcript, events and snapshots', { skip }, () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-recorder-'));
  const r = spawnSync(
    process.execPath,
    [
      path.join(root, 'examples', 'recorder.js'),
      '--seconds',
      '3',
      '--pace',
      '3',
      '--participants',
      '3',
      '--out',
      out,
      '--quiet',
      ...L16,
    ],
    { encoding: 'utf8', timeout: 60000 },
  );
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /Stopped: left the stream \(STOP_BC_MEETING_ENDED\)/);

  const files = fs.readdirSync(out);
  const wavs = files.filter((f) => f.startsWith('audio-') && f.endsWith('.wav'));
  assert.equal(wavs.length, 3);
  assert.ok(files.includes('meeting.wav'));
  for (const f of wavs) {
    const w = wavInfo(path.join(out, f));
    assert.deepEqual(
      [w.riff, w.format, w.channels, w.sampleRate, w.bits],
      ['RIFFWAVE', 1, 1, 16000, 16],
    );
    assert.equal(w.dataBytes, w.fileBytes - 44);
    assert.ok(w.dataBytes > 0 && w.dataBytes % 640 === 0, `${f}: ${w.dataBytes} bytes`);
  }

  const events = fs
    .readFileSync(path.join(out, 'events.jsonl'), 'utf8')
    .trim()
    .split('\n')
    .map(JSON.parse);
  assert.equal(events[0].type, 'joinConfirm');
  assert.deepEqual(events.at(-1), { ...events.at(-1), type: 'leave', reason: 6 });
  assert.ok(events.some((e) => e.type === 'userUpdate' && e.event === 0));
  assert.ok(
    events.some((e) => e.type === 'sessionUpdate' && e.event === 1 && e.streamId === 'demo-stream'),
  );

  const transcript = fs.readFileSync(path.join(out, 'transcript.txt'), 'utf8').trim().split('\n');
  assert.ok(transcript.length >= 1);
  assert.match(transcript[0], /^\[\d+\.\d\ds\] .+: .+/);

  const jpgs = files.filter((f) => f.startsWith('video-') && f.endsWith('.jpg'));
  const pngs = files.filter((f) => f.startsWith('deskshare-') && f.endsWith('.png'));
  assert.ok(jpgs.length >= 1 && pngs.length >= 1, files.join(' '));
  assert.deepEqual([...fs.readFileSync(path.join(out, jpgs[0])).subarray(0, 2)], [0xff, 0xd8]);
  assert.equal(
    fs.readFileSync(path.join(out, pngs[0])).subarray(0, 8).toString('latin1'),
    '\x89PNG\r\n\x1a\n',
  );

  // Each track starts at the stream's start: a participant who joined at T ms
  // has T ms of silence first, then speaks; three seconds of stream in each.
  const { tracks } = checkTracks(out);
  assert.ok(
    Math.abs(tracks[0].dataBytes - 3 * 32000) <= 640,
    `${tracks[0].dataBytes} bytes for 3 s`,
  );
  const joins = events
    .filter((e) => e.type === 'eventEx')
    .map((e) => JSON.parse(e.text))
    .filter((e) => e.event === 'PARTICIPANT_JOIN');
  assert.ok(
    joins.some((j) => j.timestamp > 0),
    'somebody joins late',
  );
  for (const join of joins) {
    const file = wavs.find((f) => f.startsWith(`audio-${join.id}-`));
    const pcm = samples(wavInfo(path.join(out, file)).pcm);
    const first = pcm.findIndex((v) => v !== 0);
    assert.ok(
      first >= Math.round(join.timestamp * 16) - 16,
      `${file}: sound at sample ${first}, joined at ${join.timestamp} ms`,
    );
    assert.ok(first >= 0, `${file}: no sound`);
  }
  fs.rmSync(out, { recursive: true, force: true });
});

test('--help prints the options, also through npm start', () => {
  const r = spawnSync(process.execPath, [recorder, '--help'], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  for (const option of [
    '--seconds',
    '--participants',
    '--pace',
    '--mode',
    '--audio-codec',
    '--video-codec',
    '--out',
    '--url',
    'npm start -- ',
  ]) {
    assert.ok(r.stdout.includes(option), option);
  }
  assert.equal(r.stderr, '');
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.equal(pkg.scripts.start, 'node examples/recorder.js');
});

test('a bad option value gets one line on standard error and exit code 2', () => {
  const cases = [
    [['--seconds', 'abc'], /--seconds must be a number from 0\.001 to 86400, not "abc"/],
    [['--seconds', '0'], /--seconds must be a number/],
    [['--pace=-1'], /--pace must be a number from 0 to/],
    [['--participants', '33'], /--participants must be a whole number from 1 to 32, not "33"/],
    [['--participants', '2.5'], /--participants must be a whole number/],
    [['--mode', 'fast'], /--mode must be thread or poll, not "fast"/],
    [['--audio-codec', 'MP3'], /--audio-codec must be OPUS or L16, not "MP3"/],
    [['--video-codec', 'VP8'], /--video-codec must be H264 or JPG, not "VP8"/],
    [['--video-codec', ''], /--video-codec must be H264 or JPG, not ""/],
    [['--snapshots', ''], /--snapshots must be a whole number/],
    [['--bogus'], /Unknown option '--bogus'/],
    [['--seconds'], /--seconds/],
    [['extra'], /extra/],
  ];
  for (const [args, message] of cases) {
    const r = spawnSync(process.execPath, [recorder, ...args], { encoding: 'utf8' });
    assert.equal(r.status, 2, `${args.join(' ')}: exit ${r.status}\n${r.stderr}`);
    assert.equal(r.stdout, '', args.join(' '));
    const lines = r.stderr.split('\n').filter(Boolean);
    assert.equal(lines.length, 1, `${args.join(' ')}: ${r.stderr}`);
    assert.match(lines[0], /^recorder: /);
    assert.match(lines[0], message);
  }
});

// Runs the recorder until the host's track holds a second of audio, then sends
// it `signal`; answers its output.
async function interrupt(args, sampleRate, signal) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-recorder-int-'));
  const child = spawn(
    process.execPath,
    [recorder, '--seconds', '60', '--out', out, '--quiet', ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => {
    stdout += d;
  });
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  // 'close': the process has exited and its output is all read.
  const exited = new Promise((resolve) =>
    child.on('close', (code, sig) => resolve({ code, signal: sig })),
  );
  // Some audio of every participant present is written: a second of the host's.
  const host = () => fs.readdirSync(out).find((f) => f.startsWith('audio-101-'));
  const end = Date.now() + 60000;
  while (!(host() && fs.statSync(path.join(out, host())).size > 44 + 2 * sampleRate)) {
    assert.ok(Date.now() < end, `no audio written in time\n${stdout}${stderr}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  child.kill(signal);
  // A recorder that does not end on the signal fails the test, not the run.
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => {
      child.kill('SIGKILL');
      resolve(null);
    }, 30000);
  });
  const ended = await Promise.race([exited, late]);
  clearTimeout(timer);
  assert.ok(ended, `the recorder did not end within 30 s of ${signal}\n${stdout}${stderr}`);
  const { code, signal: killed } = ended;
  return { out, stdout, stderr, code, signal: killed };
}

test(
  'Ctrl-C ends the recording with WAV headers that count what was written',
  { skip },
  async () => {
    // L16 as it comes, and Opus decoded with H264 into MP4 files that stay complete.
    const cases = [
      [L16, 'L16', 'SIGINT', 'interrupted'],
      [[], 'OPUS', 'SIGINT', 'interrupted'],
      [[], 'OPUS', 'SIGTERM', 'terminated'],
    ];
    await Promise.all(
      cases.map(async ([args, codec, signal, said]) => {
        const {
          out,
          stdout,
          stderr,
          code,
          signal: killed,
        } = await interrupt(args, RATES[codec], signal);
        const name = `${codec} ${signal}`;
        assert.equal(killed, null, `${name}: ${stderr}`);
        assert.equal(code, 0, `${name}: ${stderr}`);
        assert.match(
          stdout,
          new RegExp(`Stopped: ${said} \\(${signal}\\)`),
          `${name}: ${stdout}${stderr}`,
        );
        const { tracks } = checkTracks(out, RATES[codec]);
        assert.ok(
          tracks.length >= 1 && tracks[0].dataBytes > 2 * RATES[codec],
          `${name}: ${tracks[0] && tracks[0].dataBytes} bytes`,
        );
        if (codec === 'OPUS') {
          const line = /video\.mp4 {2}\(AVC 1280x720, (\d+) frames, (\d+\.\d\d) s\)/.exec(stdout);
          assert.ok(line && Number(line[1]) >= 2, `${name}: ${stdout}`);
          if (!noFfprobe)
            assert.equal(probe(path.join(out, 'video.mp4')).frames, Number(line[1]), name);
        }
        fs.rmSync(out, { recursive: true, force: true });
      }),
    );
  },
);

test('a pace below 1 records the whole meeting', { skip }, () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-recorder-slow-'));
  const r = spawnSync(
    process.execPath,
    [recorder, '--seconds', '1', '--pace', '0.5', '--participants', '1', '--out', out, '--quiet'],
    { encoding: 'utf8', timeout: 60000 },
  );
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /Stopped: left the stream \(STOP_BC_MEETING_ENDED\)/);
  // One second of 48 kHz audio decoded from 20 ms Opus packets, two video frames.
  const { tracks } = checkTracks(out, 48000);
  assert.ok(Math.abs(tracks[0].dataBytes - 96000) <= 1920, `${tracks[0].dataBytes} bytes for 1 s`);
  assert.match(r.stdout, /video\.mp4 {2}\(AVC 1280x720, 2 frames, 1\.00 s\)/);
  fs.rmSync(out, { recursive: true, force: true });
});

test('the deadline of a simulated meeting follows its pace', () => {
  const { deadlineSeconds, parseOptions } = require(
    path.join(root, 'examples', 'recorder', 'options.js'),
  );
  const cases = [
    [['--seconds', '6', '--pace', '0.5'], 12],
    [['--seconds', '6', '--pace', '0.01'], 600],
    [['--seconds', '6'], 6],
    [['--seconds', '6', '--pace', '3'], 2],
    [['--seconds', '6', '--pace', '0'], 0],
  ];
  for (const [args, wall] of cases) {
    const seconds = deadlineSeconds(parseOptions(args));
    assert.ok(seconds > wall && seconds <= wall + 10, `${args.join(' ')}: ${seconds} s`);
  }
  assert.equal(deadlineSeconds(parseOptions(['--url', 'wss://x', '--seconds', '30'])), 30);
});

// A long meeting's mix takes many seconds: the process's timers (a fleet
// worker's lock renewals and progress) must go on meanwhile.
test('the mix of the tracks lets the event loop turn, and sums them', async () => {
  const { WavWriter } = require(path.join(root, 'examples', 'wav-writer.js'));
  const { mixTracks } = require(path.join(root, 'examples', 'recorder', 'mix.js'));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-mix-'));
  try {
    const files = [1000, -3000, 30000].map((sample, n) => {
      const file = path.join(dir, `t${n}.wav`);
      const w = new WavWriter(file, 16000, 1);
      const second = Buffer.alloc(32000);
      for (let i = 0; i < second.length; i += 2) second.writeInt16LE(sample, i);
      for (let s = 0; s < 4; s++) w.write(second); // several chunks
      w.close();
      return file;
    });
    let turned = false;
    setImmediate(() => {
      turned = true;
    });
    const mixed = await mixTracks(files, path.join(dir, 'meeting.wav'), 16000, 1);
    assert.ok(turned, 'the event loop turned while the tracks were mixed');
    const b = fs.readFileSync(mixed.file);
    assert.deepEqual(
      [b.length, b.readUInt32LE(40), b.readInt16LE(44), b.readInt16LE(b.length - 2)],
      [44 + 128000, 128000, 28000, 28000],
    );
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("tracks place frames at their timestamps from the stream's start", () => {
  const { TrackSet } = require(path.join(root, 'examples', 'recorder', 'tracks.js'));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-tracks-'));
  const frame = (value, ms = 20) => {
    const b = Buffer.alloc(ms * 16 * 2);
    for (let i = 0; i < b.length; i += 2) b.writeInt16LE(value, i);
    return b;
  };
  // [user, timestamp, frame] in arrival order; the expected samples per user, in runs of [value, ms].
  const cases = [
    [
      'in order',
      [
        [1, 1000, frame(1)],
        [1, 1020, frame(2)],
      ],
      {
        1: [
          [1, 20],
          [2, 20],
        ],
      },
    ],
    [
      'a late participant',
      [
        [1, 1000, frame(1)],
        [2, 1040, frame(5)],
        [1, 1020, frame(2)],
      ],
      {
        1: [
          [1, 20],
          [2, 20],
          [0, 20],
        ],
        2: [
          [0, 40],
          [5, 20],
        ],
      },
    ],
    [
      'a gap',
      [
        [1, 0, frame(1)],
        [1, 60, frame(3)],
      ],
      {
        1: [
          [1, 20],
          [0, 40],
          [3, 20],
        ],
      },
    ],
    [
      'a millisecond of jitter',
      [
        [1, 0, frame(1)],
        [1, 21, frame(2)],
      ],
      {
        1: [
          [1, 20],
          [2, 20],
        ],
      },
    ],
    [
      'an overlap',
      [
        [1, 0, frame(1)],
        [1, 10, frame(2)],
      ],
      {
        1: [
          [1, 20],
          [2, 10],
        ],
      },
    ],
    [
      'a repeated frame',
      [
        [1, 0, frame(1)],
        [1, 0, frame(2)],
      ],
      { 1: [[1, 20]] },
    ],
  ];
  for (const [name, frames, expected] of cases) {
    const set = new TrackSet({
      sampleRate: 16000,
      channels: 1,
      fileFor: (id) => path.join(dir, `${name}-${id}.wav`),
    });
    for (const [user, ts, pcm] of frames) set.add(user, `user ${user}`, ts, pcm);
    const closed = set.close();
    assert.equal(closed.length, Object.keys(expected).length, name);
    for (const [user, runs] of Object.entries(expected)) {
      const got = samples(wavInfo(path.join(dir, `${name}-${user}.wav`)).pcm);
      const want = runs.flatMap(([value, ms]) => Array(ms * 16).fill(value));
      assert.deepEqual(got, want, `${name}, user ${user}`);
    }
  }
  fs.rmSync(dir, { recursive: true, force: true });
});

test(
  'by default the recorder decodes Opus into WAV files and writes H264 into MP4 files that play',
  { skip },
  async (t) => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-recorder-real-'));
    const r = spawnSync(
      process.execPath,
      [recorder, '--seconds', '3', '--pace', '3', '--participants', '3', '--out', out, '--quiet'],
      { encoding: 'utf8', timeout: 60000 },
    );
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /Stopped: left the stream \(STOP_BC_MEETING_ENDED\)/);
    const { tracks, files } = checkTracks(out, 48000);
    assert.equal(tracks.length, 3);
    assert.ok(
      Math.abs(tracks[0].dataBytes - 3 * 96000) <= 1920,
      `${tracks[0].dataBytes} bytes for 3 s`,
    );
    assert.deepEqual(
      files.filter((f) => /\.(jpg|png)$/.test(f)),
      [],
      'no snapshots of H264',
    );
    assert.match(r.stdout, /audio-101-\S+\.wav {2}\(\d+ KiB 48 kHz PCM decoded from Opus\)/);

    // Decoded speech: every voice is heard at its level (the active speaker's
    // peaks about -12 dBFS, the others a tenth of that), nothing clips.
    for (const track of tracks) {
      const peak = samples(track.pcm).reduce((m, v) => Math.max(m, Math.abs(v)), 0);
      assert.ok(peak > 1000 && peak < 32767, `peak ${peak}`);
    }
    // On the stream's timeline at 48 samples per ms: silence before a late join.
    const events = fs
      .readFileSync(path.join(out, 'events.jsonl'), 'utf8')
      .trim()
      .split('\n')
      .map(JSON.parse);
    const extended = events.filter((e) => e.type === 'eventEx').map((e) => JSON.parse(e.text));
    const late = extended.filter((e) => e.event === 'PARTICIPANT_JOIN' && e.timestamp > 0);
    assert.ok(late.length > 0, 'somebody joins late');
    for (const join of late) {
      const file = files.find((f) => f.startsWith(`audio-${join.id}-`));
      const first = samples(wavInfo(path.join(out, file)).pcm).findIndex((v) => v !== 0);
      assert.ok(
        first >= Math.round(join.timestamp * 48) - 48,
        `${file}: sound at sample ${first}, joined at ${join.timestamp} ms`,
      );
    }

    // The recorder reads its MP4 files back: 3 s of HD video at 2 frames/s; the
    // desktop share (SD, 1 frame/s) while the host shares.
    const video = /video\.mp4 {2}\(AVC 1280x720, (\d+) frames, (\d+\.\d\d) s\)/.exec(r.stdout);
    const share = /deskshare\.mp4 {2}\(AVC 640x360, (\d+) frames, (\d+\.\d\d) s\)/.exec(r.stdout);
    assert.ok(video && share, r.stdout);
    assert.deepEqual([Number(video[1]), Number(video[2])], [6, 3]);
    const shared = extended.find((e) => e.event === 'SHARING_START');
    assert.ok(Number(share[1]) >= 1, r.stdout);

    await t.test('ffprobe decodes every frame of them', { skip: noFfprobe }, () => {
      const v = probe(path.join(out, 'video.mp4'));
      assert.deepEqual(
        [v.codec, v.width, v.height, v.frames, v.start, v.duration],
        ['h264', 1280, 720, 6, 0, 3],
      );
      const d = probe(path.join(out, 'deskshare.mp4'));
      assert.deepEqual(
        [d.codec, d.width, d.height, d.frames],
        ['h264', 640, 360, Number(share[1])],
      );
      // On the same timeline as the audio: it starts when the sharing does.
      if (shared)
        assert.ok(Math.abs(d.start - shared.timestamp / 1000) < 0.002, `starts at ${d.start} s`);
      assert.ok(
        Math.abs(d.start + d.duration - Number(share[2])) < 0.01,
        `${d.start} + ${d.duration} s`,
      );
    });
    fs.rmSync(out, { recursive: true, force: true });
  },
);

test('without its kept library, a codec is refused in one line', { skip }, () => {
  // A preload that makes the named packages missing, as after `npm ci --omit=dev`.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-recorder-hide-'));
  const hide = path.join(dir, 'hide.js');
  fs.writeFileSync(
    hide,
    `const Module = require('node:module');
const hidden = process.env.HIDE.split(',');
const resolve = Module._resolveFilename;
Module._resolveFilename = function (request, ...rest) {
  if (hidden.includes(request)) { const e = new Error('Cannot find module ' + request); e.code = 'MODULE_NOT_FOUND'; throw e; }
  return resolve.call(this, request, ...rest);
};
`,
  );
  const cases = [
    [
      'opusscript',
      [],
      /^recorder: --audio-codec OPUS \(or use --audio-codec L16\) needs the npm package opusscript/,
    ],
    [
      'mediabunny',
      [],
      /^recorder: --video-codec H264 \(or use --video-codec JPG\) needs the npm package mediabunny/,
    ],
    ['mediabunny', ['--audio-codec', 'L16'], /needs the npm package mediabunny/],
  ];
  for (const [name, args, message] of cases) {
    const r = spawnSync(process.execPath, ['-r', hide, recorder, '--out', dir, ...args], {
      encoding: 'utf8',
      env: { ...process.env, HIDE: name },
    });
    assert.equal(r.status, 2, `${name}: ${r.stderr}`);
    assert.equal(r.stdout, '');
    const lines = r.stderr.split('\n').filter(Boolean);
    assert.equal(lines.length, 1, r.stderr);
    assert.match(lines[0], message);
  }
  // L16 and JPG need neither.
  const r = spawnSync(
    process.execPath,
    [
      '-r',
      hide,
      recorder,
      '--seconds',
      '0.5',
      '--pace',
      '0',
      '--participants',
      '1',
      '--out',
      dir,
      '--quiet',
      ...L16,
    ],
    { encoding: 'utf8', env: { ...process.env, HIDE: 'opusscript,mediabunny' }, timeout: 60000 },
  );
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /Stopped: left the stream/);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('H264 access units: their NAL unit types, key frames and codec string', () => {
  const { nalTypes, isKeyFrame, codecString } = require(
    path.join(root, 'examples', 'recorder', 'h264.js'),
  );
  const sps = [0x67, 0x42, 0xc0, 0x1f, 0xda];
  const pps = [0x68, 0xce, 0x3c, 0x80];
  const cases = [
    [
      'a key frame',
      [0, 0, 0, 1, ...sps, 0, 0, 0, 1, ...pps, 0, 0, 0, 1, 0x65, 0x88, 0x84],
      [7, 8, 5],
      true,
      'avc1.42C01F',
    ],
    ['a delta frame', [0, 0, 0, 1, 0x41, 0x9a, 0x02], [1], false, undefined],
    ['three-byte start codes', [0, 0, 1, ...sps, 0, 0, 1, 0x65, 0x88], [7, 5], true, 'avc1.42C01F'],
    ['nothing', [], [], false, undefined],
    ['a cut SPS', [0, 0, 0, 1, 0x67, 0x42], [7], false, undefined],
  ];
  for (const [name, bytes, types, key, codec] of cases) {
    const unit = Buffer.from(bytes);
    assert.deepEqual(nalTypes(unit), types, name);
    assert.equal(isKeyFrame(unit), key, name);
    assert.equal(codecString(unit), codec, name);
  }
});

test(
  'the MP4 writer keeps frames on their timeline from the first key frame on',
  { skip },
  async (t) => {
    const { Meeting } = require(path.join(root, 'meeting.js'));
    const { Mp4Writer, readMp4 } = require(path.join(root, 'examples', 'recorder', 'mp4.js'));
    const { isKeyFrame } = require(path.join(root, 'examples', 'recorder', 'h264.js'));
    // Twelve access units of SD video at 4 frames/s from the stand-in: key frames at 0 and 8.
    const meeting = await Meeting.join({
      uuid: 'u',
      streamId: 's',
      signature: 'x',
      url: 'sim:participants=1&seconds=3&pace=0',
      video: { codec: 'H264', resolution: 'SD', fps: 4 },
    });
    const units = [];
    for await (const frame of meeting.video()) units.push(frame.data);
    await meeting.leave();
    assert.deepEqual(
      units.map((u, i) => (isKeyFrame(u) ? i : -1)).filter((i) => i >= 0),
      [0, 8],
    );
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-mp4-'));
    // [name, [unit index, seconds] in order of arrival, frames kept, start, end]
    const cases = [
      ['in order', units.map((u, i) => [i, i / 4]), 12, 0, 3],
      ['a late start', units.map((u, i) => [i, 1 + i / 4]), 12, 1, 4],
      [
        'delta frames before the first key frame',
        units
          .slice(0, 12)
          .map((u, i) => [i, i / 4])
          .slice(3),
        4,
        2,
        3,
      ],
      [
        'a gap',
        [
          [0, 0],
          [1, 0.25],
          [2, 2],
          [3, 2.25],
        ],
        4,
        0,
        2.5,
      ],
      [
        'off the frame grid',
        [
          [0, 1.5],
          [1, 1.75],
          [2, 2.1],
        ],
        3,
        1.5,
        2.35,
      ],
      [
        'a repeated time',
        [
          [0, 0],
          [1, 0.25],
          [2, 0.25],
          [3, 0.5],
        ],
        3,
        0,
        0.75,
      ],
      [
        'no key frame',
        [
          [1, 0],
          [2, 0.25],
        ],
        0,
        undefined,
        undefined,
      ],
    ];
    for (const [name, feed, frames, start, end] of cases) {
      const file = path.join(dir, `${name}.mp4`);
      const writer = new Mp4Writer(file, { resolution: 'SD', fps: 4 });
      for (const [i, seconds] of feed) await writer.add(units[i], seconds);
      const written = await writer.close();
      if (frames === 0) {
        assert.equal(written, null, name);
        assert.equal(fs.existsSync(file), false, name);
        continue;
      }
      assert.deepEqual(written, { file, frames, seconds: end }, name);
      const read = await readMp4(file);
      assert.deepEqual(read, { codec: 'avc', width: 640, height: 360, frames, seconds: end }, name);
      await t.test(`${name}: ffprobe decodes it`, { skip: noFfprobe }, () => {
        const p = probe(file);
        assert.deepEqual(
          [p.frames, p.start, Number((p.start + p.duration).toFixed(3))],
          [frames, start, end],
          name,
        );
      });
    }
    fs.rmSync(dir, { recursive: true, force: true });
  },
);

test(
  'a recording rides through a dropped connection, keeps names whole and replaces an older one',
  { skip },
  () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-recorder-drop-'));
    // An older recording's file goes; a file of the user's own stays.
    fs.writeFileSync(path.join(out, 'audio-999-Old_Name.wav'), 'old');
    fs.writeFileSync(path.join(out, 'notes.txt'), 'mine');
    const url = 'sim:participants=5&seconds=3&pace=3&seed=2&interrupt=0.5';
    const r = spawnSync(
      process.execPath,
      [recorder, '--url', url, '--seconds', '60', '--out', out, '--quiet', ...L16],
      { encoding: 'utf8', timeout: 60000 },
    );
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /Stopped: left the stream \(STOP_BC_MEETING_ENDED\)/);
    const files = fs.readdirSync(out);
    assert.ok(!files.includes('audio-999-Old_Name.wav'), files.join(' '));
    assert.ok(files.includes('notes.txt'));
    assert.ok(files.includes('audio-105-Élodie_Marchand.wav'), files.join(' '));

    const events = fs
      .readFileSync(path.join(out, 'events.jsonl'), 'utf8')
      .trim()
      .split('\n')
      .map(JSON.parse);
    const types = events.map((e) => e.type);
    for (const type of ['reconnecting', 'reconnected', 'shareStart', 'shareStop'])
      assert.ok(types.includes(type), type);
    assert.ok(types.indexOf('reconnecting') < types.indexOf('reconnected'));
    const reconnecting = events.find((e) => e.type === 'reconnecting');
    assert.deepEqual([reconnecting.attempt, reconnecting.reason], [1, 12]);
    assert.ok(
      events.every((e, i) => i === 0 || e.t >= events[i - 1].t),
      't: ms of wall time, in order',
    );
    assert.equal(events.filter((e) => e.type === 'leave').length, 1);

    // The host's track goes on after the drop: the whole meeting long, with
    // silence while the recorder was away (at least 250 ms of wall time, 750 ms
    // of the meeting at pace 3, which went on meanwhile).
    const host = wavInfo(
      path.join(
        out,
        files.find((f) => f.startsWith('audio-101-')),
      ),
    );
    assert.ok(Math.abs(host.dataBytes - 3 * 32000) <= 640, `${host.dataBytes} bytes for 3 s`);
    const pcm = samples(host.pcm);
    const silentAfter = (ms) => pcm.slice(ms * 16, ms * 16 + 160).every((v) => v === 0);
    assert.ok(!silentAfter(380) && silentAfter(600), 'silence after the drop at 0.5 s');
    assert.ok(!silentAfter(2900), 'sound after the join again');
    fs.rmSync(out, { recursive: true, force: true });
  },
);

test(
  'a closed output pipe ends the recorder quietly; a negative number gets the range message',
  { skip },
  async () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-recorder-pipe-'));
    const child = spawn(
      process.execPath,
      [recorder, '--seconds', '1', '--pace', '4', '--out', out, ...L16],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    let stderr = '';
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    child.stdout.destroy(); // as `| head` does once it has its lines
    const code = await new Promise((resolve) => child.on('close', resolve));
    assert.equal(stderr, '');
    assert.equal(code, 0);
    assert.ok(fs.readdirSync(out).includes('meeting.wav'), 'the recording is complete');
    fs.rmSync(out, { recursive: true, force: true });

    for (const [args, message] of [
      [['--seconds', '-3'], /--seconds must be a number from 0\.001 to 86400, not "-3"/],
      [['--pace', '-1'], /--pace must be a number from 0 to/],
    ]) {
      const r = spawnSync(process.execPath, [recorder, ...args], { encoding: 'utf8' });
      assert.equal(r.status, 2, r.stderr);
      assert.match(r.stderr, message);
    }
  },
);
