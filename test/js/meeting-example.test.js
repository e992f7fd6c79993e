'use strict';
// The live-transcription example against the simulated stream, at a faster
// pace. Its exit is the business of meeting-exit.test.js: the child is ended
// here once it has printed its last line.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const defaultBuild = path.join(root, 'build', 'Release');
const skip =
  process.env.VLOX_BUILD_DIR && path.resolve(process.env.VLOX_BUILD_DIR) !== defaultBuild
    ? 'the example runs on the default build only'
    : false;

test(
  'the live-transcription example streams one participant to the stand-in service',
  { skip },
  async () => {
    const child = spawn(process.execPath, [
      path.join(root, 'examples', 'live-transcription.js'),
      '--seconds',
      '3',
      '--pace',
      '3',
      '--speaker',
      '101',
    ]);
    let out = '';
    child.stdout.setEncoding('utf8');
    const done = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no last line: ${out}`)), 30000);
      child.stdout.on('data', (chunk) => {
        out += chunk;
        if (/^audio: /m.test(out)) {
          clearTimeout(timer);
          resolve();
        }
      });
      child.on('exit', () => {
        clearTimeout(timer);
        resolve();
      });
    });
    await done;
    child.kill();
    assert.match(out, /^\+ .+ \(101\)$/m);
    const seconds = out.match(/^\[\d+s\] \((speech|quiet)\) -?\d+\.\d dBFS$/gm) || [];
    assert.equal(seconds.length, 3, out);
    assert.match(out, /^meeting over: STOP_BC_MEETING_ENDED$/m);
    const [, frames, bytes, dropped] = /^audio: (\d+) frames, (\d+) bytes, (\d+) dropped$/m.exec(
      out,
    );
    assert.equal(Number(bytes), Number(frames) * 640);
    assert.equal(Number(dropped), 0);
  },
);
