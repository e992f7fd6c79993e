#!/usr/bin/env node
'use strict';
// Adds one "record this meeting" job to the fleet's queue:
//   node examples/fleet/add.js --url URL [--id ID] [--seconds S] [--redis URL]
// The job id defaults to one derived from the meeting (its uuid, stream id
// and URL): a meeting already queued, being recorded or recorded is not added
// again. A simulated meeting (sim:) gets its start time here, so that every
// worker that joins it meets the same meeting (see standin/README.md).
const {
  UsageError,
  FOLDER,
  loadBullmq,
  parseCommand,
  number,
  connection,
  meetingId,
} = require('./fleet');

const HELP = `Usage: node examples/fleet/add.js --url URL [options]

Adds a job that records one meeting to the queue; a worker (worker.js) takes it.

  --url URL           the meeting's URL; sim:... a simulated meeting
  --uuid U  --stream-id S  --signature X    the join's other arguments
  --id ID             the job's id and folder name (default: from the meeting)
  --seconds S         record at most this long (default 14400)
  --join-timeout S    seconds to wait for the join confirmation (default 30)
  --attempts N        tries for a meeting whose connection fails (default 5)
  --backoff S         the first retry's delay; each next one doubles (default 2)
  --audio-codec C     OPUS or L16 (default OPUS)
  --video-codec C     H264 or JPG (default H264)
  --redis URL         the Redis server (default redis://127.0.0.1:6379)
  --queue NAME        the queue (default vlox-recordings)
`;

const OPTIONS = /** @type {const} */ ({
  url: { type: 'string' },
  id: { type: 'string' },
  uuid: { type: 'string', default: 'demo-meeting' },
  'stream-id': { type: 'string', default: 'demo-stream' },
  signature: { type: 'string', default: 'demo-signature' },
  seconds: { type: 'string', default: '14400' },
  'join-timeout': { type: 'string', default: '30' },
  attempts: { type: 'string', default: '5' },
  backoff: { type: 'string', default: '2' },
  'audio-codec': { type: 'string', default: 'OPUS' },
  'video-codec': { type: 'string', default: 'H264' },
});

// The job's data and options of the command line's values.
function jobOf(v) {
  if (!v.url) throw new UsageError('--url is needed');
  let url = String(v.url);
  if (url.startsWith('sim:') && !/[?:&]start=/.test(url)) {
    url += `${/^sim:\??$/.test(url) ? '' : '&'}start=${Date.now()}`;
  }
  const join = {
    uuid: String(v.uuid),
    streamId: String(v['stream-id']),
    signature: String(v.signature),
    url,
  };
  const id = v.id === undefined ? meetingId(join) : String(v.id);
  if (!FOLDER.test(id))
    throw new UsageError(
      `--id must be letters, digits, '.', '_' or '-' (at most 128), not "${id}"`,
    );
  const audioCodec = String(v['audio-codec']).toUpperCase();
  const videoCodec = String(v['video-codec'])
    .toUpperCase()
    .replace(/^JPEG$/, 'JPG');
  if (audioCodec !== 'OPUS' && audioCodec !== 'L16')
    throw new UsageError(`--audio-codec must be OPUS or L16, not "${audioCodec}"`);
  if (videoCodec !== 'H264' && videoCodec !== 'JPG')
    throw new UsageError(`--video-codec must be H264 or JPG, not "${videoCodec}"`);
  const data = {
    join,
    folder: id,
    audioCodec,
    videoCodec,
    seconds: number('seconds', v.seconds, { min: 0.001, max: 86400 }),
    joinTimeout: number('join-timeout', v['join-timeout'], { min: 0.001, max: 3600 }),
  };
  const opts = {
    jobId: id,
    attempts: number('attempts', v.attempts, { min: 1, max: 100, integer: true }),
    backoff: {
      type: 'exponential',
      delay: number('backoff', v.backoff, { min: 0, max: 3600 }) * 1000,
    },
  };
  return { data, opts };
}

// Adds the job; answers { id, added } (added false: the id was there already).
async function addJob(queue, { data, opts }) {
  const before = await queue.getJob(opts.jobId);
  const job = await queue.add('record', data, opts);
  return { id: job.id, added: !before, state: before ? await before.getState() : 'waiting' };
}

async function main(argv) {
  const v = parseCommand(argv, OPTIONS);
  if (v.help) {
    process.stdout.write(HELP);
    return 0;
  }
  const job = jobOf(v);
  const { Queue } = loadBullmq();
  const queue = new Queue(String(v.queue), {
    connection: connection(String(v.redis), { patient: false }),
  });
  queue.on('error', () => {}); // the failing call reports it
  try {
    const { id, added, state } = await addJob(queue, job);
    console.log(added ? `added ${id}` : `${id} is there already (${state}): not added again`);
  } finally {
    await queue.close();
  }
  return 0;
}

if (require.main === module) {
  main(process.argv.slice(2)).then(
    (code) => {
      process.exitCode = code;
    },
    (err) => {
      process.stderr.write(
        `add: ${err instanceof UsageError ? `${err.message} (see --help)` : err.message}\n`,
      );
      process.exitCode = err instanceof UsageError ? 2 : 1;
    },
  );
}

// The job of an add.js command line (its options less --redis and --queue).
function jobFromArgs(argv) {
  return jobOf(parseCommand(argv, OPTIONS));
}

module.exports = { jobOf, jobFromArgs, addJob };
