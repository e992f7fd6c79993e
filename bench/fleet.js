'use strict';
// What the fleet costs: many simulated meetings recorded across worker
// processes (examples/fleet/worker.js) on a redis-server of the run's own,
// then the queue alone with jobs that do nothing. Prints a table and one JSON
// line: meetings per worker, CPU per meeting (the whole worker process, and
// its script thread alone), RSS per worker, Redis's CPU, and the queue's
// overhead per job (Redis and worker CPU, add-to-done latency).
//   node bench/fleet.js [--workers 3] [--meetings 30] [--seconds 20] [--pace 1]
//                       [--participants 3] [--noop 2000]
// Needs redis-server, bullmq and the default build. Meetings are recorded as
// the fleet records them by default (Opus decoded, H264 into MP4 files).
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');

const root = path.join(__dirname, '..');
const { values: a } = parseArgs({
  options: {
    workers: { type: 'string', default: '3' },
    meetings: { type: 'string', default: '30' },
    seconds: { type: 'string', default: '20' },
    pace: { type: 'string', default: '1' },
    participants: { type: 'string', default: '3' },
    noop: { type: 'string', default: '2000' },
  },
});
const W = Number(a.workers);
const M = Number(a.meetings);
const S = Number(a.seconds);
const PACE = Number(a.pace);
const TICK = 100; // clock ticks per second of /proc's CPU times on Linux

// CPU seconds of a process (all its threads) and of its main (script) thread.
function cpuOf(pid) {
  const field = (file) => {
    const text = fs.readFileSync(file, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return (Number(rest[11]) + Number(rest[12])) / TICK; // utime, stime
  };
  return { process: field(`/proc/${pid}/stat`), script: field(`/proc/${pid}/task/${pid}/stat`) };
}

function peakRss(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) * 1024 : 0;
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = /** @type {net.AddressInfo} */ (s.address());
      s.close(() => resolve(port));
    });
  });
}

function waitLine(child, pattern) {
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', function on(d) {
      text += d;
      if (pattern.test(text)) {
        child.stdout.off('data', on);
        resolve();
      }
    });
    child.on('exit', () => reject(new Error(`exited before ${pattern}: ${text}`)));
  });
}

function quantile(sorted, q) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0;
}

async function main() {
  const { Queue, QueueEvents, Worker } = require('bullmq');
  const { jobFromArgs, addJob } = require('../examples/fleet/add');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-bench-fleet-'));
  const children = [];
  process.on('exit', () => {
    for (const c of children) c.kill('SIGKILL');
  });
  const port = await freePort();
  const redis = spawn(
    'redis-server',
    [
      '--port',
      String(port),
      '--bind',
      '127.0.0.1',
      '--save',
      '',
      '--appendonly',
      'no',
      '--dir',
      dir,
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  children.push(redis);
  await waitLine(redis, /Ready to accept connections/);
  const url = `redis://127.0.0.1:${port}`;
  const connection = { url, maxRetriesPerRequest: null };
  const load = [os.loadavg()[0]];

  // Meetings across the workers, each with a slot for its share.
  const perWorker = Math.ceil(M / W);
  const workers = [];
  for (let i = 1; i <= W; i++) {
    const child = spawn(
      process.execPath,
      [
        path.join(root, 'examples', 'fleet', 'worker.js'),
        '--redis',
        url,
        '--out',
        path.join(dir, 'out'),
        '--concurrency',
        String(perWorker),
        '--name',
        `w${i}`,
      ],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    children.push(child);
    workers.push(child);
  }
  await Promise.all(workers.map((w) => waitLine(w, /up to \d+ meetings/)));
  const queue = new Queue('vlox-recordings', { connection });
  const events = new QueueEvents('vlox-recordings', { connection });
  await events.waitUntilReady();
  const before = workers.map((w) => cpuOf(w.pid));
  const redisBefore = cpuOf(redis.pid).process;
  const started = Date.now();
  let done = 0;
  const allDone = new Promise((resolve, reject) => {
    events.on('completed', () => {
      if (++done === M) resolve();
    });
    events.on('failed', ({ jobId, failedReason }) =>
      reject(new Error(`${jobId}: ${failedReason}`)),
    );
  });
  const ids = [];
  for (let i = 1; i <= M; i++) {
    const job = jobFromArgs([
      '--url',
      `sim:participants=${a.participants}&seconds=${S}&pace=${PACE}&seed=${i}`,
    ]);
    ids.push((await addJob(queue, job)).id);
  }
  await allDone;
  const wall = (Date.now() - started) / 1000;
  const after = workers.map((w) => cpuOf(w.pid));
  const redisMeetings = cpuOf(redis.pid).process - redisBefore;
  const rss = workers.map((w) => peakRss(w.pid));
  const byWorker = new Map();
  let progressUpdates = 0;
  for (const id of ids) {
    const job = await queue.getJob(id);
    const w = job.returnvalue.parts.at(-1).worker;
    byWorker.set(w, (byWorker.get(w) || 0) + 1);
    progressUpdates += Math.ceil((job.finishedOn - job.processedOn) / 1000);
  }
  load.push(os.loadavg()[0]);
  for (const w of workers) w.kill('SIGTERM');
  await Promise.all(workers.map((w) => once(w, 'exit')));

  const meetingWall = S / PACE; // wall seconds one meeting lasts
  const cpu = after.reduce((sum, x, i) => sum + x.process - before[i].process, 0);
  const script = after.map((x, i) => x.script - before[i].script);
  const meetings = {
    workers: W,
    meetings: M,
    seconds: S,
    pace: PACE,
    wall,
    perWorker: Object.fromEntries([...byWorker].sort()),
    processCpuPerMeeting: cpu / M / meetingWall, // share of a core while it runs
    scriptCpuPerMeeting: script.reduce((s, x) => s + x, 0) / M / meetingWall,
    rssPerWorker: rss,
    redisCpuPerMeeting: redisMeetings / M,
    progressUpdates,
  };

  // The queue alone: jobs that do nothing, through one worker in this process.
  const N = Number(a.noop);
  const noopQueue = new Queue('noop', { connection });
  const noop = new Worker('noop', async () => ({}), { connection, concurrency: 50 });
  await noop.waitUntilReady();
  const selfBefore = process.cpuUsage();
  const redisBefore2 = cpuOf(redis.pid).process;
  const t0 = Date.now();
  const finished = new Promise((resolve) => {
    let n = 0;
    noop.on('completed', () => {
      if (++n === N) resolve();
    });
  });
  for (let i = 0; i < N; i += 100) {
    await noopQueue.addBulk(
      Array.from({ length: Math.min(100, N - i) }, (_, k) => ({
        name: 'noop',
        data: { i: i + k },
        opts: {
          jobId: `noop-${i + k}`,
          attempts: 5,
          backoff: { type: 'exponential', delay: 2000 },
        },
      })),
    );
  }
  await finished;
  const noopWall = (Date.now() - t0) / 1000;
  const self = process.cpuUsage(selfBefore);
  const redisNoop = cpuOf(redis.pid).process - redisBefore2;
  const latencies = [];
  for (let i = 0; i < N; i += 500) {
    const jobs = await noopQueue.getJobs(['completed'], i, i + 499);
    for (const j of jobs) latencies.push(j.finishedOn - j.timestamp);
  }
  latencies.sort((x, y) => x - y);
  const queueOverhead = {
    jobs: N,
    wall: noopWall,
    jobsPerSecond: N / noopWall,
    redisCpuPerJob: redisNoop / N,
    clientCpuPerJob: (self.user + self.system) / 1e6 / N,
    latencyMs: [quantile(latencies, 0.5), quantile(latencies, 0.99)],
  };
  await noop.close();
  await Promise.all([events.close(), queue.close(), noopQueue.close()]);
  redis.kill('SIGTERM');
  await once(redis, 'exit');
  fs.rmSync(dir, { recursive: true, force: true });

  const machine = {
    cores: os.availableParallelism(),
    cpu: os.cpus()[0].model,
    node: process.version,
    load,
  };
  const pct = (x) => `${(100 * x).toFixed(1)} %`;
  const ms = (x) => `${(1000 * x).toFixed(2)} ms`;
  process.stdout.write(
    [
      `machine: ${machine.cores} cores, ${machine.cpu}, load average ${load.map((x) => x.toFixed(1)).join(' -> ')}`,
      `${M} meetings of ${S} s (pace ${PACE}, ${a.participants} participants) across ${W} workers in ${wall.toFixed(1)} s`,
      `  meetings per worker: ${Object.entries(meetings.perWorker)
        .map(([w, n]) => `${w} ${n}`)
        .join(', ')}`,
      `  CPU per meeting while it runs: ${pct(meetings.processCpuPerMeeting)} of a core (process), ` +
        `${pct(meetings.scriptCpuPerMeeting)} (script thread)`,
      `  RSS peak per worker: ${rss.map((x) => `${(x / 1048576).toFixed(0)} MiB`).join(', ')}`,
      `  Redis CPU per meeting: ${ms(meetings.redisCpuPerMeeting)} (about ${progressUpdates} progress updates in all)`,
      `queue alone: ${N} jobs that do nothing, ${queueOverhead.jobsPerSecond.toFixed(0)} jobs/s`,
      `  per job: Redis ${ms(queueOverhead.redisCpuPerJob)} CPU, producer and worker ${ms(queueOverhead.clientCpuPerJob)} CPU, ` +
        `add to done p50 ${queueOverhead.latencyMs[0]} ms, p99 ${queueOverhead.latencyMs[1]} ms`,
      JSON.stringify({ machine, meetings, queueOverhead }),
    ].join('\n') + '\n',
  );
}

main().then(
  () => process.exit(0),
  (err) => {
    process.stderr.write(`bench/fleet: ${err.stack || err}\n`);
    process.exit(1);
  },
);
