'use strict';
// The recorder demo end to end against the simulated stream, at a faster pace,
// as a tool: its help, its refusals, Ctrl-C, slow paces and tracks that line up.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const defaultBuild = path.join(root, 'build', 'Release');
// The demo loads the package entry, which loads the default build.
const skip = process.env.VLOX_BUILD_DIR && path.resolve(process.env.VLOX_BUILD_DIR) !== defaultBuild
  ? 'the demo runs on the default build only' : false;

const recorder = path.join(root, 'examples', 'recorder.js');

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
function checkTracks(out) {
  const files = fs.readdirSync(out);
  const tracks = files.filter((f) => f.startsWith('audio-') && f.endsWith('.wav')).map((f) => wavInfo(path.join(out, f)));
  assert.ok(files.includes('meeting.wav'), files.join(' '));
  const meeting = wavInfo(path.join(out, 'meeting.wav'));
  for (const w of [...tracks, meeting]) {
    assert.deepEqual([w.riff, w.format, w.channels, w.sampleRate, w.bits], ['RIFFWAVE', 1, 1, 16000, 16]);
    assert.equal(w.dataBytes, w.fileBytes - 44, 'the header counts the data written');
    assert.equal(w.dataBytes, meeting.dataBytes, 'the tracks line up');
  }
  const sums = new Int32Array(meeting.dataBytes / 2);
  for (const t of tracks) samples(t.pcm).forEach((v, i) => { sums[i] += v; });
  assert.deepEqual(samples(meeting.pcm), Array.from(sums, (v) => Math.max(-32768, Math.min(32767, v))));
  return { tracks, meeting, files };
}

test('the recorder writes WAV files, transcript, events and snapshots', { skip }, () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-recorder-'));
  const r = spawnSync(process.execPath,
    [path.join(root, 'examples', 'recorder.js'), '--seconds', '3', '--pace', '3', '--participants', '3',
      '--out', out, '--quiet'],
    { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /Stopped: left the stream \(STOP_BC_MEETING_ENDED\)/);

  const files = fs.readdirSync(out);
  const wavs = files.filter((f) => f.startsWith('audio-') && f.endsWith('.wav'));
  assert.equal(wavs.length, 3);
  assert.ok(files.includes('meeting.wav'));
  for (const f of wavs) {
    const w = wavInfo(path.join(out, f));
    assert.deepEqual([w.riff, w.format, w.channels, w.sampleRate, w.bits], ['RIFFWAVE', 1, 1, 16000, 16]);
    assert.equal(w.dataBytes, w.fileBytes - 44);
    assert.ok(w.dataBytes > 0 && w.dataBytes % 640 === 0, `${f}: ${w.dataBytes} bytes`);
  }

  const events = fs.readFileSync(path.join(out, 'events.jsonl'), 'utf8').trim().split('\n').map(JSON.parse);
  assert.equal(events[0].type, 'joinConfirm');
  assert.deepEqual(events.at(-1), { ...events.at(-1), type: 'leave', reason: 6 });
  assert.ok(events.some((e) => e.type === 'userUpdate' && e.event === 0));
  assert.ok(events.some((e) => e.type === 'sessionUpdate' && e.event === 1 && e.streamId === 'demo-stream'));

  const transcript = fs.readFileSync(path.join(out, 'transcript.txt'), 'utf8').trim().split('\n');
  assert.ok(transcript.length >= 1);
  assert.match(transcript[0], /^\[\d+\.\d\ds\] .+: .+/);

  const jpgs = files.filter((f) => f.startsWith('video-') && f.endsWith('.jpg'));
  const pngs = files.filter((f) => f.startsWith('deskshare-') && f.endsWith('.png'));
  assert.ok(jpgs.length >= 1 && pngs.length >= 1, files.join(' '));
  assert.deepEqual([...fs.readFileSync(path.join(out, jpgs[0])).subarray(0, 2)], [0xff, 0xd8]);
  assert.equal(fs.readFileSync(path.join(out, pngs[0])).subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n');

  // Each track starts at the stream's start: a participant who joined at T ms
  // has T ms of silence first, then speaks; three seconds of stream in each.
  const { tracks } = checkTracks(out);
  assert.ok(Math.abs(tracks[0].dataBytes - 3 * 32000) <= 640, `${tracks[0].dataBytes} bytes for 3 s`);
  const joins = events.filter((e) => e.type === 'eventEx').map((e) => JSON.parse(e.text))
    .filter((e) => e.event === 'PARTICIPANT_JOIN');
  assert.ok(joins.some((j) => j.timestamp > 0), 'somebody joins late');
  for (const join of joins) {
    const file = wavs.find((f) => f.startsWith(`audio-${join.id}-`));
    const pcm = samples(wavInfo(path.join(out, file)).pcm);
    const first = pcm.findIndex((v) => v !== 0);
    assert.ok(first >= Math.round(join.timestamp * 16) - 16, `${file}: sound at sample ${first}, joined at ${join.timestamp} ms`);
    assert.ok(first >= 0, `${file}: no sound`);
  }
  fs.rmSync(out, { recursive: true, force: true });
});

test('--help prints the options, also through npm start', () => {
  const r = spawnSync(process.execPath, [recorder, '--help'], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  for (const option of ['--seconds', '--participants', '--pace', '--mode', '--out', '--url', 'npm start -- ']) {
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
    [['--pace', '-1'], /'--pace' argument is ambiguous/],
    [['--participants', '33'], /--participants must be a whole number from 1 to 32, not "33"/],
    [['--participants', '2.5'], /--participants must be a whole number/],
    [['--mode', 'fast'], /--mode must be thread or poll, not "fast"/],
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

test('Ctrl-C ends the recording with WAV headers that count what was written', { skip }, async () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-recorder-int-'));
  const child = spawn(process.execPath, [recorder, '--seconds', '60', '--out', out, '--quiet'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // Some audio of every participant present is written: a second of the host's.
  const host = () => fs.readdirSync(out).find((f) => f.startsWith('audio-101-'));
  const end = Date.now() + 60000;
  while (!(host() && fs.statSync(path.join(out, host())).size > 44 + 32000)) {
    assert.ok(Date.now() < end, `no audio written in time\n${stdout}${stderr}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  child.kill('SIGINT');
  const { code, signal } = await exited;
  assert.equal(signal, null, stderr);
  assert.equal(code, 0, stderr);
  assert.match(stdout, /Stopped: interrupted \(SIGINT\)/);
  const { tracks } = checkTracks(out);
  assert.ok(tracks.length >= 1 && tracks[0].dataBytes > 32000, `${tracks[0] && tracks[0].dataBytes} bytes`);
  fs.rmSync(out, { recursive: true, force: true });
});

test('a pace below 1 records the whole meeting', { skip }, () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-recorder-slow-'));
  const r = spawnSync(process.execPath, [recorder, '--seconds', '1', '--pace', '0.5', '--participants', '1',
    '--out', out, '--quiet'], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /Stopped: left the stream \(STOP_BC_MEETING_ENDED\)/);
  const { tracks } = checkTracks(out);
  assert.ok(Math.abs(tracks[0].dataBytes - 32000) <= 640, `${tracks[0].dataBytes} bytes for 1 s`);
  fs.rmSync(out, { recursive: true, force: true });
});

test('the deadline of a simulated meeting follows its pace', () => {
  const { deadlineSeconds, parseOptions } = require(path.join(root, 'examples', 'recorder', 'options.js'));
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

test('tracks place frames at their timestamps from the stream\'s start', () => {
  const { TrackSet } = require(path.join(root, 'examples', 'recorder', 'tracks.js'));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-tracks-'));
  const frame = (value, ms = 20) => { const b = Buffer.alloc(ms * 16 * 2); for (let i = 0; i < b.length; i += 2) b.writeInt16LE(value, i); return b; };
  // [user, timestamp, frame] in arrival order; the expected samples per user, in runs of [value, ms].
  const cases = [
    ['in order', [[1, 1000, frame(1)], [1, 1020, frame(2)]], { 1: [[1, 20], [2, 20]] }],
    ['a late participant', [[1, 1000, frame(1)], [2, 1040, frame(5)], [1, 1020, frame(2)]],
      { 1: [[1, 20], [2, 20], [0, 20]], 2: [[0, 40], [5, 20]] }],
    ['a gap', [[1, 0, frame(1)], [1, 60, frame(3)]], { 1: [[1, 20], [0, 40], [3, 20]] }],
    ['a millisecond of jitter', [[1, 0, frame(1)], [1, 21, frame(2)]], { 1: [[1, 20], [2, 20]] }],
    ['an overlap', [[1, 0, frame(1)], [1, 10, frame(2)]], { 1: [[1, 20], [2, 10]] }],
    ['a repeated frame', [[1, 0, frame(1)], [1, 0, frame(2)]], { 1: [[1, 20]] }],
  ];
  for (const [name, frames, expected] of cases) {
    const set = new TrackSet({ sampleRate: 16000, channels: 1, fileFor: (id) => path.join(dir, `${name}-${id}.wav`) });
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
