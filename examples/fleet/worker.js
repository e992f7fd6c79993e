#!/usr/bin/env node
'use strict';
// A worker of the fleet: takes "record this meeting" jobs off the queue and
// records up to --concurrency meetings at once, each as the recorder does.
//   node examples/fleet/worker.js [--concurrency N] [--out DIR] [--redis URL]
// SIGTERM (or Ctrl-C): takes no more jobs, lets its meetings go on for the
// drain time, then leaves them with complete files and hands their jobs back
// to the queue, and exits. A worker that dies (SIGKILL, a lost machine) loses
// its jobs' locks, and another worker takes them up after --lock-ms.
const os = require('node:os');
const path = require('node:path');
const {
  UsageError,
  loadBullmq,
  parseCommand,
  number,
  connection,
  shownUrl,
  registryKey,
  workerName,
} = require('./fleet');
const { JobRunner } = require('./job');
const { DEFAULT_CONCURRENCY } = require('./capacity');

const HELP = `Usage: node examples/fleet/worker.js [options]

Records the meetings of the queue's jobs, up to --concurrency at once, into
DIR/<job id>/part-<n>/ (one part each time a worker takes the job) with
DIR/<job id>/recording.json listing the parts and the gaps between them.

  --concurrency N   meetings at once (default ${DEFAULT_CONCURRENCY}, from the measured cost of one
                    meeting: README, "The fleet")
  --out DIR         the folder to write (default recordings)
  --drain S         on SIGTERM, seconds the meetings may go on before their
                    jobs go back to the queue (default 20)
  --lock-ms MS      how soon a lost worker's jobs are taken up (default 30000)
  --name NAME       the worker's name in status.js (default host:pid)
  --redis URL       the Redis server (default redis://127.0.0.1:6379)
  --queue NAME      the queue (default vlox-recordings)
`;

const OPTIONS = /** @type {const} */ ({
  concurrency: { type: 'string', default: String(DEFAULT_CONCURRENCY) },
  out: { type: 'string', default: 'recordings' },
  drain: { type: 'string', default: '20' },
  'lock-ms': { type: 'string', default: '30000' },
  name: { type: 'string' },
});
const HEARTBEAT_MS = 2000;

function log(line) {
  process.stdout.write(`${new Date().toISOString()} ${line}\n`);
}

async function main(argv) {
  const v = parseCommand(argv, OPTIONS);
  if (v.help) {
    process.stdout.write(HELP);
    return;
  }
  const concurrency = number('concurrency', v.concurrency, { min: 1, max: 1000, integer: true });
  const drain = number('drain', v.drain, { min: 0, max: 86400 });
  const lockMs = number('lock-ms', v['lock-ms'], { min: 500, max: 3600000, integer: true });
  if (v.out === '') throw new UsageError('--out must name a folder');
  const name = v.name === undefined ? workerName() : String(v.name);
  const out = path.resolve(String(v.out));
  const queueName = String(v.queue);
  const bullmq = loadBullmq();
  const runner = new JobRunner({ bullmq, out, name, log, changed: () => beat() });
  const worker = new bullmq.Worker(
    queueName,
    (job, token, signal) => runner.process(job, token, signal),
    {
      connection: connection(String(v.redis), { patient: true }),
      concurrency,
      name,
      lockDuration: lockMs,
      stalledInterval: lockMs,
      maxStalledCount: 3,
      autorun: false,
    },
  );
  // The same error again (Redis away: one a second) is told once a minute.
  let lastError = { text: '', at: 0 };
  worker.on('error', (err) => {
    const now = Date.now();
    if (err.message === lastError.text && now - lastError.at < 60000) return;
    lastError = { text: err.message, at: now };
    log(`queue: ${err.message}`);
  });
  worker.on(
    'failed',
    (job, err) => job && log(`${job.id}: failed (attempt ${job.attemptsMade}): ${err.message}`),
  );
  worker.on('completed', (job) => log(`${job.id}: done`));
  worker.on('lockRenewalFailed', (ids) => {
    for (const id of ids) worker.cancelJob(id, 'the lock could not be renewed');
  });

  // The registry: what status.js shows of this worker, written every 2 s on a
  // connection of its own, which outlasts the queue's (worker.close() closes
  // that), so that a stopped worker leaves the registry as it goes.
  const key = registryKey(worker.opts.prefix || 'bull', queueName);
  /** @type {any} */
  let registry = null;
  let cpu = process.cpuUsage();
  let at = Date.now();
  let closing = false;
  let gone = false; // out of the registry: nothing more is written there
  const heartbeat = async () => {
    if (!registry || gone) return;
    const now = Date.now();
    const used = process.cpuUsage(cpu);
    const share = now > at ? (used.user + used.system) / 1000 / (now - at) : 0;
    cpu = process.cpuUsage();
    at = now;
    const state = {
      name,
      host: os.hostname(),
      pid: process.pid,
      concurrency,
      meetings: runner.active.size,
      jobs: [...runner.active.keys()],
      cpu: share,
      cores: os.availableParallelism(),
      rss: process.memoryUsage.rss(),
      draining: closing,
      at: now,
    };
    await registry.hset(key, { [name]: JSON.stringify(state) });
  };
  const beat = () => heartbeat().catch(() => {});
  const beating = setInterval(beat, HEARTBEAT_MS);

  const shutdown = async (signal) => {
    if (closing) return;
    closing = true;
    const n = runner.active.size;
    log(`${signal}: no new jobs; ${n} meeting${n === 1 ? '' : 's'} may go on for ${drain} s`);
    beat();
    const timer = setTimeout(
      () => runner.handBackAll(`the worker stopped (${signal})`),
      drain * 1000,
    );
    // close() resolves once every job has ended or gone back; without Redis it
    // cannot, and the worker goes once its meetings are over and written.
    const closed = worker.close();
    await Promise.race([
      closed,
      new Promise((resolve) => {
        const look = setInterval(() => {
          if (runner.active.size > 0) return;
          clearInterval(look);
          setTimeout(resolve, 5000).unref();
        }, 200);
        look.unref();
      }),
    ]);
    clearTimeout(timer);
    clearInterval(beating);
    if (registry) {
      // After any state written before; a Redis that is away is not waited for.
      gone = true;
      const removed = registry.hdel(key, name).catch(() => {});
      await Promise.race([removed, new Promise((resolve) => setTimeout(resolve, 2000).unref())]);
      registry.disconnect();
    }
    await worker.disconnect().catch(() => {});
    log('stopped');
    process.exit(0);
  };
  process.on('SIGTERM', () => {
    shutdown('SIGTERM');
  });
  process.on('SIGINT', () => {
    shutdown('SIGINT');
  });

  try {
    await worker.waitUntilReady(); // waits for a Redis that is not there yet
  } catch (err) {
    if (closing) return; // stopped before it ever reached Redis
    throw err;
  }
  registry = (await worker.getBackend().client).duplicate();
  registry.on('error', () => {}); // the worker's own connection tells of a lost server
  if (closing) {
    registry.disconnect(); // stopped while it connected: it never joins the registry
    return;
  }
  log(
    `worker ${name}: up to ${concurrency} meetings at once from queue ${queueName} at ${shownUrl(v.redis)}, into ${out}`,
  );
  beat();
  worker.run().catch((err) => log(`queue: ${err.message}`));
}

main(process.argv.slice(2)).catch((err) => {
  process.stderr.write(
    `worker: ${err instanceof UsageError ? `${err.message} (see --help)` : err.stack || err}\n`,
  );
  process.exit(err instanceof UsageError ? 2 : 1);
});
