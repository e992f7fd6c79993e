'use strict';
// The fleet's test fixture: a redis-server of its own on a free loopback
// port, worker processes (examples/fleet/worker.js), the queue and its
// events, and waits on those events (never a fixed sleep). Everything it
// starts is ended when the test file ends, however it ends.
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const fleetDir = path.join(root, 'examples', 'fleet');
const defaultBuild = path.join(root, 'build', 'Release');

// Why the fleet's tests cannot run here, or false.
function fleetSkip() {
  if (process.env.VLOX_BUILD_DIR && path.resolve(process.env.VLOX_BUILD_DIR) !== defaultBuild) {
    return 'the fleet runs on the default build only';
  }
  if (spawnSync('redis-server', ['--version']).status !== 0) {
    return 'redis-server is not installed (Debian: redis-server; the setup step of npm test installs it)';
  }
  try {
    require.resolve('bullmq');
  } catch {
    return 'the npm package bullmq is not installed (npm ci)';
  }
  return false;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = /** @type {net.AddressInfo} */ (server.address());
      server.close(() => resolve(port));
    });
  });
}

// Resolves with the first output line of `child` that matches, rejects when
// the child exits first or after `ms`.
function lineOf(child, pattern, ms) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(
      () => finish(new Error(`no line ${pattern} within ${ms} ms:\n${text}`)),
      ms,
    );
    const onData = (d) => {
      text += d;
      const line = text.split('\n').find((l) => pattern.test(l));
      if (line !== undefined) finish(null, line);
    };
    const onExit = (code, signal) =>
      finish(new Error(`exited (${code ?? signal}) before ${pattern}:\n${text}`));
    function finish(err, line) {
      clearTimeout(timer);
      child.stdout.off('data', onData);
      child.off('exit', onExit);
      if (err) reject(err);
      else resolve(line);
    }
    child.stdout.on('data', onData);
    child.on('exit', onExit);
  });
}

// The waits still open, ended by Fleet.close().
const waits = new Set();

// Resolves with the first value of `event` on `emitter` that `predicate`
// takes; rejects after `ms`.
function eventOf(emitter, event, predicate, ms) {
  return new Promise((resolve, reject) => {
    const end = () => {
      clearTimeout(timer);
      emitter.off(event, on);
      waits.delete(end);
    };
    const timer = setTimeout(() => {
      end();
      reject(new Error(`no ${event} event as awaited within ${ms} ms`));
    }, ms);
    function on(value) {
      if (!predicate(value)) return;
      end();
      resolve(value);
    }
    emitter.on(event, on);
    waits.add(end);
  });
}

const SIGNALS = ['SIGTERM', 'SIGINT', 'SIGHUP'];

class Fleet {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-fleet-'));
    this.out = path.join(this.dir, 'recordings');
    this.children = new Set();
    this.workers = new Map(); // name -> { child, output }
    this.redis = null;
    this.port = 0;
    // However the test ends, nothing it started stays: a signal that ends
    // this process (a cancelled run) takes the children with it.
    this.onExit = () => {
      for (const c of this.children)
        if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
    };
    this.onSignal = (signal) => {
      this.onExit();
      this.unhook();
      process.kill(process.pid, signal);
    };
    process.on('exit', this.onExit);
    for (const s of SIGNALS) process.on(s, this.onSignal);
  }

  unhook() {
    process.off('exit', this.onExit);
    for (const s of SIGNALS) process.off(s, this.onSignal);
  }

  get url() {
    return `redis://127.0.0.1:${this.port}`;
  }

  track(child) {
    this.children.add(child);
    child.on('exit', () => this.children.delete(child));
    return child;
  }

  // Starts redis-server on a free loopback port (its append-only file in the
  // fixture's folder, so that a restart keeps the queue), or again on the same
  // port after stopRedis().
  async startRedis() {
    for (let tries = 0; ; tries++) {
      if (!this.port || tries > 0) this.port = await freePort();
      const child = this.track(
        spawn(
          'redis-server',
          [
            '--port',
            String(this.port),
            '--bind',
            '127.0.0.1',
            '--save',
            '',
            '--appendonly',
            'yes',
            '--appendfsync',
            'always',
            '--dir',
            this.dir,
            '--daemonize',
            'no',
          ],
          { stdio: ['ignore', 'pipe', 'pipe'] },
        ),
      );
      try {
        await lineOf(child, /Ready to accept connections/, 20000);
        this.redis = child;
        return;
      } catch (err) {
        if (tries >= 3) throw err; // the port was taken in between: another one
      }
    }
  }

  async stopRedis() {
    const child = this.redis;
    this.redis = null;
    if (child && child.exitCode === null) {
      child.kill('SIGTERM');
      await once(child, 'exit');
    }
  }

  // Starts a worker; resolves once it is connected and waiting for jobs.
  async startWorker(name, args = []) {
    const child = this.track(
      spawn(
        process.execPath,
        [
          path.join(fleetDir, 'worker.js'),
          '--redis',
          this.url,
          '--out',
          this.out,
          '--name',
          name,
          ...args,
        ],
        { stdio: ['ignore', 'pipe', 'pipe'] },
      ),
    );
    const w = { child, output: '', exited: once(child, 'exit') };
    child.stdout.on('data', (d) => {
      w.output += d;
    });
    child.stderr.on('data', (d) => {
      w.output += d;
    });
    this.workers.set(name, w);
    await lineOf(child, new RegExp(`worker ${name}: up to`), 30000);
    return w;
  }

  // Runs one of the fleet's commands to its end: { status, stdout, stderr }.
  command(script, args) {
    return new Promise((resolve) => {
      const child = this.track(
        spawn(process.execPath, [path.join(fleetDir, script), '--redis', this.url, ...args], {
          stdio: ['ignore', 'pipe', 'pipe'],
        }),
      );
      let stdout = '';
      let stderr = '';
      child.stdout.on('data', (d) => {
        stdout += d;
      });
      child.stderr.on('data', (d) => {
        stderr += d;
      });
      child.on('exit', (status) => resolve({ status, stdout, stderr }));
    });
  }

  // The queue and its events, on this fixture's Redis.
  async queue() {
    const { Queue, QueueEvents } = require('bullmq');
    const connection = { url: this.url, maxRetriesPerRequest: null };
    this.q = new Queue('vlox-recordings', { connection });
    this.events = new QueueEvents('vlox-recordings', { connection });
    this.q.on('error', () => {});
    this.events.on('error', () => {});
    await this.events.waitUntilReady();
    await this.q.waitUntilReady();
    return { queue: this.q, events: this.events };
  }

  manifest(id) {
    return JSON.parse(fs.readFileSync(path.join(this.out, id, 'recording.json'), 'utf8'));
  }

  async close() {
    for (const end of waits) end();
    for (const c of this.children) if (c !== this.redis && c.exitCode === null) c.kill('SIGKILL');
    await Promise.allSettled([this.events && this.events.close(), this.q && this.q.close()]);
    await this.stopRedis();
    for (const c of this.children) c.kill('SIGKILL');
    this.unhook();
    if (!process.env.VLOX_FLEET_KEEP) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// A WAV file's header and size.
function wavInfo(file) {
  const b = fs.readFileSync(file);
  assert.ok(b.length >= 44, `${file}: ${b.length} bytes, no WAV header`);
  return {
    riff: b.toString('ascii', 0, 4) + b.toString('ascii', 8, 12) + b.toString('ascii', 36, 40),
    format: b.readUInt16LE(20),
    channels: b.readUInt16LE(22),
    sampleRate: b.readUInt32LE(24),
    bits: b.readUInt16LE(34),
    dataBytes: b.readUInt32LE(40),
    fileBytes: b.length,
  };
}

// Checks a part's WAV files: each a mono PCM file (16 kHz unless said) whose header counts
// at most what it holds (all of it when the part ended cleanly). Answers them.
function checkWavs(dir, { complete, sampleRate = 16000 }) {
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.wav'));
  for (const f of files) {
    const w = wavInfo(path.join(dir, f));
    assert.deepEqual(
      [w.riff, w.format, w.channels, w.sampleRate, w.bits],
      ['RIFFWAVEdata', 1, 1, sampleRate, 16],
      f,
    );
    assert.ok(
      w.dataBytes % 2 === 0 && w.dataBytes <= w.fileBytes - 44,
      `${dir}/${f}: ${w.dataBytes} of ${w.fileBytes}`,
    );
    if (complete) assert.equal(w.dataBytes, w.fileBytes - 44, `${dir}/${f} is complete`);
  }
  if (complete && files.some((f) => f.startsWith('audio-')))
    assert.ok(files.includes('meeting.wav'), dir);
  return files;
}

module.exports = { fleetSkip, Fleet, eventOf, checkWavs, wavInfo };
