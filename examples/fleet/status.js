#!/usr/bin/env node
'use strict';
// The fleet at a glance: the queue's jobs by state, and each worker's
// meetings and CPU (from the registry the workers write every 2 s).
//   node examples/fleet/status.js [--json] [--redis URL]
const { UsageError, loadBullmq, parseCommand, connection, registryKey } = require('./fleet');

const HELP = `Usage: node examples/fleet/status.js [--json] [options]

Prints the queue's jobs (waiting, active, completed, failed, delayed) and each
live worker's meetings and CPU; --json prints one object with the counts at
its top level and the workers in "workers".

  --redis URL   the Redis server (default redis://127.0.0.1:6379)
  --queue NAME  the queue (default vlox-recordings)
`;
// A worker whose state is older than this has gone (killed, or its machine lost).
const STALE_MS = 10000;

async function fleetStatus(queue) {
  const counts = await queue.getJobCounts(
    'wait',
    'prioritized',
    'paused',
    'active',
    'completed',
    'failed',
    'delayed',
  );
  const client = await queue.getBackend().client;
  const entries = await client.hgetall(registryKey(queue.opts.prefix || 'bull', queue.name));
  const now = Date.now();
  const workers = [];
  for (const [field, text] of Object.entries(entries || {})) {
    let w;
    try {
      w = JSON.parse(text);
    } catch {
      continue;
    }
    if (now - w.at > STALE_MS) {
      await client.hdel(registryKey(queue.opts.prefix || 'bull', queue.name), field);
      continue;
    }
    workers.push({
      name: w.name,
      host: w.host,
      pid: w.pid,
      meetings: w.meetings,
      concurrency: w.concurrency,
      cpu: w.cpu,
      rss: w.rss,
      draining: w.draining,
      jobs: w.jobs,
      seen: now - w.at,
    });
  }
  workers.sort((a, b) => a.name.localeCompare(b.name));
  return {
    waiting: counts.wait + counts.prioritized + counts.paused,
    active: counts.active,
    completed: counts.completed,
    failed: counts.failed,
    delayed: counts.delayed,
    workers,
  };
}

function text(s) {
  const lines = [
    `waiting ${s.waiting}  active ${s.active}  completed ${s.completed}  failed ${s.failed}  delayed ${s.delayed}`,
  ];
  lines.push(s.workers.length ? `${s.workers.length} workers:` : 'no worker running');
  for (const w of s.workers) {
    lines.push(
      `  ${w.name}  meetings ${w.meetings}/${w.concurrency}  cpu ${(100 * w.cpu).toFixed(0)}% of a core` +
        `  rss ${(w.rss / 1048576).toFixed(0)} MiB${w.draining ? '  (stopping)' : ''}`,
    );
  }
  return lines.join('\n') + '\n';
}

async function main(argv) {
  const v = parseCommand(argv, { json: { type: 'boolean', default: false } });
  if (v.help) {
    process.stdout.write(HELP);
    return;
  }
  const { Queue } = loadBullmq();
  const queue = new Queue(String(v.queue), {
    connection: connection(String(v.redis), { patient: false }),
  });
  queue.on('error', () => {}); // the failing call reports it
  try {
    const s = await fleetStatus(queue);
    process.stdout.write(v.json ? `${JSON.stringify(s)}\n` : text(s));
  } finally {
    await queue.close();
  }
}

if (require.main === module) {
  main(process.argv.slice(2)).catch((err) => {
    process.stderr.write(
      `status: ${err instanceof UsageError ? `${err.message} (see --help)` : err.message}\n`,
    );
    process.exitCode = err instanceof UsageError ? 2 : 1;
  });
}

module.exports = { fleetStatus };
