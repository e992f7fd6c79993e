'use strict';
// What the fleet's three commands share: the queue (BullMQ on a Redis
// server), the command lines' common options, a job's data and id, and the
// registry in which each worker tells how it is doing.
const crypto = require('node:crypto');
const os = require('node:os');
const { parseArgs } = require('node:util');

class UsageError extends Error {}

const QUEUE = 'vlox-recordings';
const REDIS = 'redis://127.0.0.1:6379';

function loadBullmq() {
  try {
    return require('bullmq');
  } catch (err) {
    if (/** @type {NodeJS.ErrnoException} */ (err).code !== 'MODULE_NOT_FOUND') throw err;
    throw new UsageError(
      'the fleet needs the npm package bullmq (and ioredis): run npm install in the repository',
    );
  }
}

// The options of `argv` by a parseArgs table, with --redis and --queue added;
// a wrong one is a UsageError of one line.
/** @returns {Record<string, any>} */
function parseCommand(argv, options) {
  try {
    const { values } = parseArgs({
      args: argv,
      strict: true,
      allowPositionals: false,
      options: {
        redis: { type: 'string', default: REDIS },
        queue: { type: 'string', default: QUEUE },
        help: { type: 'boolean', default: false },
        ...options,
      },
    });
    return values;
  } catch (err) {
    throw new UsageError(String(/** @type {Error} */ (err).message).split('\n')[0]);
  }
}

function number(name, raw, { min, max, integer = false }) {
  const text = String(raw);
  const value = Number(text);
  if (
    text.trim() === '' ||
    !Number.isFinite(value) ||
    value < min ||
    value > max ||
    (integer && !Number.isInteger(value))
  ) {
    throw new UsageError(
      `--${name} must be ${integer ? 'a whole number' : 'a number'} from ${min} to ${max}, not "${text}"`,
    );
  }
  return value;
}

// The connection options of a Redis URL. A worker waits for a lost server
// for ever (BullMQ's rule for workers); the short-lived commands give up.
function connection(url, { patient }) {
  if (!/^rediss?:\/\//.test(url))
    throw new UsageError(`--redis must be a redis:// or rediss:// URL, not "${shownUrl(url)}"`);
  return patient
    ? { url, maxRetriesPerRequest: null }
    : {
        url,
        maxRetriesPerRequest: 1,
        connectTimeout: 5000,
        retryStrategy: (n) => (n > 2 ? null : 200),
      };
}

// A Redis URL as it may be shown or logged: its password hidden.
function shownUrl(url) {
  return String(url).replace(/^([^:/]*:\/\/[^/@]*?:).*@/, '$1***@');
}

// A job's folder under the worker's --out is its name alone: a name from the
// queue never reaches outside that folder.
const FOLDER = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;

// The job id of a meeting: the meeting's uuid, stream id and URL (less the
// simulated meeting's start, which add.js sets) make one id, so the same
// meeting is never queued, or recorded, twice at once.
function meetingId(join) {
  const url = join.url.replace(/([?:&])start=[^&]*&?/, '$1').replace(/[?&]$/, '');
  const hash = crypto
    .createHash('sha256')
    .update(`${join.uuid}\n${join.streamId}\n${url}`)
    .digest('hex');
  return `meeting-${hash.slice(0, 20)}`;
}

// A job's data, checked: what add.js puts on the queue, as a worker reads it.
function readJob(data) {
  const d = data && typeof data === 'object' ? data : {};
  const join = d.join && typeof d.join === 'object' ? d.join : {};
  for (const key of ['uuid', 'streamId', 'signature', 'url']) {
    if (typeof join[key] !== 'string' || join[key] === '')
      throw new Error(`the job's join.${key} must be a string`);
  }
  if (typeof d.folder !== 'string' || !FOLDER.test(d.folder))
    throw new Error(`the job's folder must match ${FOLDER}`);
  const positive = (v, fallback) =>
    typeof v === 'number' && v > 0 && Number.isFinite(v) ? v : fallback;
  return {
    join: { uuid: join.uuid, streamId: join.streamId, signature: join.signature, url: join.url },
    folder: d.folder,
    seconds: positive(d.seconds, 4 * 3600),
    joinTimeout: positive(d.joinTimeout, 30),
    audioCodec: /** @type {'L16' | 'OPUS'} */ (d.audioCodec === 'L16' ? 'L16' : 'OPUS'),
    videoCodec: /** @type {'JPG' | 'H264'} */ (d.videoCodec === 'JPG' ? 'JPG' : 'H264'),
  };
}

// The hash in which each worker keeps its state (workers.js): one field per
// worker, a JSON text with the time it was written.
function registryKey(prefix, queue) {
  return `${prefix}:${queue}:vlox-workers`;
}

function workerName() {
  return `${os.hostname()}:${process.pid}`;
}

module.exports = {
  UsageError,
  QUEUE,
  REDIS,
  FOLDER,
  loadBullmq,
  parseCommand,
  number,
  connection,
  shownUrl,
  meetingId,
  readJob,
  registryKey,
  workerName,
};
