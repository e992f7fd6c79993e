'use strict';
// One job of the fleet: records its meeting, or the rest of it, as one part
// in OUT/<folder>/part-<n>/ (the recorder's files, through Recording), reports
// progress on the job, and keeps OUT/<folder>/recording.json, which lists the
// parts and the gaps between them. A part starts each time a worker takes the
// job: the first time, after a worker was lost (its lock ran out), after a
// worker handed it back (SIGTERM), and after a retry.
const fs = require('node:fs');
const path = require('node:path');
const { Recording } = require('../recorder/record');
const { readJob } = require('./fleet');

// Stop reasons of a connection that failed (internal exception, connection
// timeout, the connection interrupted or closed abnormally): the job is tried
// again, and the next part records the rest.
const CONNECTION_REASONS = new Set([10, 11, 12, 13, 14, 15, 16]);
const PROGRESS_MS = 1000;

// The gaps between the parts that recorded something: [{ from, to, after }],
// from the last frame of one part to the first of the next (ms of meeting
// time), `after` what ended the part before.
function gapsOf(parts) {
  const gaps = [];
  let last = null;
  for (const p of parts) {
    if (p.from === null || p.to === null) continue;
    if (last && p.from > last.to) gaps.push({ from: last.to, to: p.from, after: last.state });
    last = p;
  }
  return gaps;
}

class JobRunner {
  // `bullmq` the package, `out` the worker's folder, `name` the worker's;
  // `changed()` is called when a job begins or ends here.
  constructor({ bullmq, out, name, log, changed = () => {} }) {
    this.changed = changed;
    this.bullmq = bullmq;
    this.out = path.resolve(out);
    this.name = name;
    this.log = log;
    this.active = new Map(); // job id -> { recording, handBack }
  }

  // Ends every recording now, each with complete files; their jobs go back
  // to the queue for another worker.
  handBackAll(why) {
    for (const entry of this.active.values()) {
      entry.handBack = true;
      entry.recording.stop(why);
    }
  }

  // BullMQ's processor: (job, token, signal).
  async process(job, token, signal) {
    const { UnrecoverableError, WaitingError } = this.bullmq;
    let order;
    try {
      order = readJob(job.data);
    } catch (err) {
      throw new UnrecoverableError(/** @type {Error} */ (err).message);
    }
    const before =
      job.progress && typeof job.progress === 'object' ? /** @type {any} */ (job.progress) : {};
    // A part still 'recording' belongs to a worker that was lost.
    const parts = (Array.isArray(before.parts) ? before.parts : []).map((p) =>
      p.state === 'recording' ? { ...p, state: 'lost' } : p,
    );
    const firstStarted = typeof before.firstStarted === 'number' ? before.firstStarted : Date.now();
    const n = Math.max(
      job.attemptsStarted || 1,
      parts.length ? parts[parts.length - 1].part + 1 : 1,
    );
    const folder = path.join(this.out, order.folder);
    const me = {
      part: n,
      worker: this.name,
      folder: `part-${n}`,
      from: null,
      to: null,
      frames: 0,
      state: 'recording',
    };
    const all = () => [...parts, me];

    const recording = new Recording({
      join: { ...order.join, timeout: order.joinTimeout * 1000 },
      out: path.join(folder, me.folder),
      audioCodec: order.audioCodec,
      videoCodec: order.videoCodec,
      fragmented: true,
    });
    const previous = parts[parts.length - 1];
    if (previous)
      recording.logEvent('resumed', {
        part: n,
        after: { part: previous.part, state: previous.state, to: previous.to },
      });
    const entry = { recording, handBack: false };
    this.active.set(job.id, entry);
    this.changed();
    this.log(`${job.id}: part ${n} in ${path.join(folder, me.folder)}`);

    const progress = () => {
      const p = recording.progress();
      me.from = p.origin ?? null;
      me.to = p.until ?? null;
      me.frames = Object.values(p.stats).reduce((sum, s) => sum + s.frames, 0);
      const parts = all();
      return {
        worker: this.name,
        part: n,
        firstStarted,
        frames: parts.reduce((sum, x) => sum + x.frames, 0),
        participants: p.present,
        duration: parts.reduce((sum, x) => sum + (x.from === null ? 0 : x.to - x.from), 0) / 1000,
        parts,
        gaps: gapsOf(parts),
      };
    };
    let reporting = false;
    const report = () => {
      if (reporting) return; // Redis is away: one update waits, the others are skipped
      reporting = true;
      job
        .updateProgress(progress())
        .catch(() => {})
        .finally(() => {
          reporting = false;
        });
    };
    report(); // the part is on the job from its start, even if its worker dies at once
    const ticker = setInterval(report, PROGRESS_MS);
    const deadline = setTimeout(
      () => recording.stop('its time is up'),
      Math.max(0, firstStarted + order.seconds * 1000 - Date.now()),
    );
    const onAbort = () => recording.stop(`the job's lock was lost (${String(signal.reason)})`);
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    this.writeManifest(folder, job.id, order, all());
    let result;
    try {
      result = await recording.run();
    } finally {
      clearInterval(ticker);
      clearTimeout(deadline);
      if (signal) signal.removeEventListener('abort', onAbort);
      this.active.delete(job.id);
      this.changed();
    }

    const err = /** @type {any} */ (result.joinError);
    const leave = result.leave || { reason: undefined, name: '' };
    const reason = leave.reason;
    if (err && err.confirmCode !== undefined) me.state = 'refused';
    else if (err) me.state = 'join failed';
    else if (entry.handBack) me.state = 'handed back';
    else if (signal && signal.aborted) me.state = 'lock lost';
    else if (reason !== undefined && CONNECTION_REASONS.has(reason)) me.state = 'connection lost';
    else if (result.exitCode !== 0) me.state = 'failed';
    else me.state = 'done';
    const final = progress();
    const manifest = this.writeManifest(folder, job.id, order, final.parts);
    this.log(`${job.id}: part ${n} ${me.state}: ${result.why}`);
    if (me.state === 'lock lost') throw new Error(`the job's lock was lost: ${result.why}`);
    await job.updateProgress(final);
    switch (me.state) {
      case 'refused':
        throw new UnrecoverableError(
          `the join was refused with confirmation code ${err.confirmCode}`,
        );
      case 'join failed':
        throw new Error(`the join failed: ${err.code}: ${err.message}`);
      case 'handed back':
        await job.moveToWait(token);
        throw new WaitingError();
      case 'connection lost':
        throw new Error(`the connection was lost (${leave.name})`);
      case 'failed':
        throw new Error(result.why);
      default:
        return manifest;
    }
  }

  // OUT/<folder>/recording.json: the meeting, its parts and gaps. Answers it.
  writeManifest(folder, id, order, parts) {
    const meeting = { uuid: order.join.uuid, streamId: order.join.streamId, url: order.join.url }; // no signature
    const manifest = { id, meeting, parts, gaps: gapsOf(parts) };
    fs.mkdirSync(folder, { recursive: true });
    const file = path.join(folder, 'recording.json');
    fs.writeFileSync(`${file}.tmp`, JSON.stringify(manifest, null, 2) + '\n');
    fs.renameSync(`${file}.tmp`, file);
    return manifest;
  }
}

module.exports = { JobRunner, gapsOf, CONNECTION_REASONS };
