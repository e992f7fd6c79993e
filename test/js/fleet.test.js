'use strict';
// The fleet for real: a redis-server of its own, three worker processes and
// 30 simulated meetings at three times real speed. One worker is killed (SIGKILL) and
// another stopped (SIGTERM) mid-run; every meeting still ends done, once,
// with valid WAV files, and its parts never overlap.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { fleetSkip, Fleet, eventOf, checkWavs } = require('./fleet-helpers');

const skip = fleetSkip();
const MEETINGS = 30;
let fleet;
after(() => fleet && fleet.close());

test(
  '30 meetings over three workers, one killed and one stopped mid-run',
  { skip, timeout: 240000 },
  async () => {
    fleet = new Fleet();
    await fleet.startRedis();
    const { queue, events } = await fleet.queue();
    // A slot for every meeting: each worker takes ten. A meeting does not wait
    // for a worker, so the parts taken up after the kill and the stop, which
    // wait for a free slot of the survivor, come at the meetings' end. The lock
    // outlasts a busy event loop (ten meetings ending at once in one worker,
    // each mixing its tracks and writing its report) on a loaded machine.
    const args = ['--concurrency', '10', '--lock-ms', '5000', '--drain', '0'];
    const [w1, w2, w3] = await Promise.all(
      ['w1', 'w2', 'w3'].map((name) => fleet.startWorker(name, args)),
    );

    const completed = new Map(); // job id -> times
    const failed = [];
    events.on('completed', ({ jobId }) => completed.set(jobId, (completed.get(jobId) || 0) + 1));
    events.on('failed', ({ jobId, failedReason }) => failed.push(`${jobId}: ${failedReason}`));
    const allDone = eventOf(events, 'completed', () => completed.size === MEETINGS, 200000);
    const someFailure = eventOf(events, 'failed', () => true, 200000).then((f) => {
      throw new Error(`failed: ${f.failedReason}`);
    });
    someFailure.catch(() => {});

    const { jobFromArgs, addJob } = require('../../examples/fleet/add');
    const ids = [];
    for (let i = 1; i <= MEETINGS; i++) {
      const job = jobFromArgs([
        '--url',
        `sim:participants=2&seconds=18&pace=3&seed=${i}`,
        '--audio-codec',
        'L16',
        '--video-codec',
        'JPG',
        '--attempts',
        '3',
        '--backoff',
        '0.2',
      ]);
      const { id, added } = await addJob(queue, job);
      assert.ok(added, id);
      ids.push(id);
    }
    assert.equal(new Set(ids).size, MEETINGS, 'one job id per meeting');

    // Mid-run, once every meeting is being recorded: w1 is killed, then w2 is stopped.
    const recording = new Set();
    const everyone = eventOf(
      events,
      'progress',
      ({ jobId, data }) => {
        if (data.frames > 0) recording.add(jobId);
        return recording.size === MEETINGS;
      },
      60000,
    );
    await Promise.race([everyone, someFailure]);
    w1.child.kill('SIGKILL');
    await eventOf(events, 'progress', ({ data }) => data.worker === 'w2', 30000);
    w2.child.kill('SIGTERM');
    const [w2code] = await w2.exited;
    assert.equal(w2code, 0, w2.output);
    assert.match(w2.output, /handed back: the worker stopped \(SIGTERM\)/, w2.output);

    await Promise.race([allDone, someFailure]);
    assert.deepEqual(failed, []);
    assert.deepEqual(
      [...completed.values()].filter((n) => n !== 1),
      [],
      'no job done twice',
    );
    assert.deepEqual([...completed.keys()].sort(), [...ids].sort(), 'no job lost');
    const counts = await queue.getJobCounts('wait', 'active', 'delayed', 'completed', 'failed');
    assert.deepEqual(counts, { wait: 0, active: 0, delayed: 0, completed: MEETINGS, failed: 0 });

    const states = new Map();
    for (const id of ids) {
      const m = fleet.manifest(id);
      const job = await queue.getJob(id);
      assert.deepEqual(job.returnvalue.parts, m.parts, id);
      assert.equal(m.parts.at(-1).state, 'done', id);
      let wavs = 0;
      let last = -1;
      for (const p of m.parts) {
        states.set(p.state, (states.get(p.state) || 0) + 1);
        // One worker at a time: a part begins after the one before it ended.
        if (p.from !== null) {
          assert.ok(
            p.from > last,
            `${id}: part ${p.part} from ${p.from} after ${last}: ${JSON.stringify(m.parts)}`,
          );
          last = p.to;
        }
        const files = checkWavs(path.join(fleet.out, id, p.folder), {
          complete: p.state !== 'lost',
        });
        wavs += files.filter((f) => f.startsWith('audio-')).length;
      }
      assert.ok(wavs > 0, `${id} has WAV files`);
      for (const g of m.gaps)
        assert.ok(g.to > g.from && ['lost', 'handed back'].includes(g.after), JSON.stringify(g));
    }
    // The kill and the stop each left parts behind that other workers took up.
    assert.ok(states.get('lost') > 0, JSON.stringify([...states]));
    assert.ok(states.get('handed back') > 0, JSON.stringify([...states]));

    w3.child.kill('SIGTERM');
    const [w3code] = await w3.exited;
    assert.equal(w3code, 0, w3.output);
  },
);
