'use strict';
// The recorder demo end to end against the simulated stream, at a faster pace.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const defaultBuild = path.join(root, 'build', 'Release');
// The demo loads the package entry, which loads the default build.
const skip = process.env.VLOX_BUILD_DIR && path.resolve(process.env.VLOX_BUILD_DIR) !== defaultBuild
  ? 'the demo runs on the default build only' : false;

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
  };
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
  const wavs = files.filter((f) => f.endsWith('.wav'));
  assert.equal(wavs.length, 3);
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
  fs.rmSync(out, { recursive: true, force: true });
});
