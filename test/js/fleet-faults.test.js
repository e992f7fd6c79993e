'use strict';
// The fleet's faults one at a time, on a redis-server of its own: a worker
// killed mid-meeting (another records the rest, and the recording says where
// the gap is), Redis restarted mid-meeting, a connection that fails (retried
// with backoff, then failed), and the commands (add.js never adds a meeting
// twice; status.js).
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { fleetSkip, Fleet, eventOf, checkWavs } = require('./fleet-helpers');

const skip = fleetSkip();
let fleet;
after(() => fleet && fleet.close());

function jsonLines(file) {
  return fs
    .readFileSync(file, 'utf8')
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l));
}

test(
  'the fleet survives a killed worker and a Redis restart; a failing connection is retried, then fails',
  { skip, timeout: 180000 },
  async (t) => {
    fleet = new Fleet();
    await fleet.startRedis();
    const { queue, events } = await fleet.queue();
    // A lock that outlasts a Redis restart, short enough for a quick takeover.
    const args = ['--concurrency', '2', '--lock-ms', '4000'];
    await Promise.all(['wa', 'wb'].map((name) => fleet.startWorker(name, args)));

    await t.test(
      'add.js adds a meeting once; status.js shows the queue and the workers',
      async () => {
        const url = 'sim:participants=3&seconds=40&pace=2&seed=5';
        const first = await fleet.command('add.js', ['--url', url]);
        assert.equal(first.status, 0, first.stderr);
        const [, id] = /^added (\S+)$/m.exec(first.stdout) || [];
        assert.ok(id, first.stdout);
        // Five seconds in: the MP4 files have fragments (a key frame every 2 s).
        const progress = eventOf(
          events,
          'progress',
          ({ jobId, data }) => jobId === id && data.duration >= 5,
          30000,
        );
        const again = await fleet.command('add.js', ['--url', url]);
        assert.equal(again.status, 0, again.stderr);
        assert.match(
          again.stdout,
          new RegExp(`^${id} is there already \\((waiting|active)\\): not added again$`, 'm'),
        );
        const { data } = await progress;

        const status = await fleet.command('status.js', ['--json']);
        assert.equal(status.status, 0, status.stderr);
        const s = JSON.parse(status.stdout);
        assert.deepEqual([s.waiting, s.active, s.completed, s.failed], [0, 1, 0, 0]);
        assert.deepEqual(
          s.workers.map((w) => w.name),
          ['wa', 'wb'],
        );
        const busy = s.workers.find((w) => w.name === data.worker);
        assert.deepEqual(busy.jobs, [id]);
        assert.equal(busy.meetings, 1);
        assert.ok(busy.cpu > 0 && busy.rss > 0, JSON.stringify(busy));
        const text = await fleet.command('status.js', []);
        assert.match(text.stdout, /^waiting 0 {2}active 1 {2}completed 0 {2}failed 0/m);
        assert.match(
          text.stdout,
          new RegExp(`^ {2}${data.worker} {2}meetings 1/2 {2}cpu \\d+% of a core`, 'm'),
        );

        // The worker recording it is killed: the other takes the job up after its
        // lock runs out and records the rest of the same meeting.
        const killed = fleet.workers.get(data.worker);
        const other = data.worker === 'wa' ? 'wb' : 'wa';
        const resumed = eventOf(
          events,
          'progress',
          (e) => e.jobId === id && e.data.worker === other && e.data.frames > 0,
          30000,
        );
        killed.child.kill('SIGKILL');
        await resumed;

        // Redis goes away and comes back while the meeting is recorded.
        await fleet.stopRedis();
        await fleet.startRedis();
        const done = await eventOf(events, 'completed', (e) => e.jobId === id, 60000);
        const m = fleet.manifest(id);
        assert.deepEqual(JSON.parse(JSON.stringify(done.returnvalue)), m);
        assert.deepEqual(
          m.parts.map((p) => [p.part, p.worker, p.state]),
          [
            [1, data.worker, 'lost'],
            [2, other, 'done'],
          ],
        );
        const [lost, rest] = m.parts;
        assert.deepEqual(m.gaps, [{ from: lost.to, to: rest.from, after: 'lost' }]);
        assert.ok(
          lost.from < lost.to && lost.to < rest.from && rest.from < rest.to && rest.to <= 40000,
          JSON.stringify(m.parts),
        );
        assert.equal(m.meeting.signature, undefined, 'no secret in the files');

        // The lost part's files play up to where its worker died; the rest is complete.
        const lostDir = path.join(fleet.out, id, lost.folder);
        const restDir = path.join(fleet.out, id, rest.folder);
        const lostWavs = checkWavs(lostDir, { complete: false, sampleRate: 48000 });
        assert.equal(lostWavs.filter((f) => f.startsWith('audio-')).length, 3, lostWavs.join(' '));
        checkWavs(restDir, { complete: true, sampleRate: 48000 });
        const { readMp4 } = require('../../examples/recorder/mp4');
        assert.ok(
          (await readMp4(path.join(lostDir, 'video.mp4'))).frames > 0,
          'the lost part keeps its video',
        );
        assert.ok((await readMp4(path.join(restDir, 'video.mp4'))).frames > 0);
        const [note] = jsonLines(path.join(restDir, 'events.jsonl'));
        assert.deepEqual(
          [note.type, note.after],
          ['resumed', { part: 1, state: 'lost', to: lost.to }],
        );
      },
    );

    await t.test(
      'a connection that fails is tried again with backoff, then the job fails',
      async () => {
        const failed = eventOf(events, 'failed', ({ jobId }) => jobId === 'unreachable', 60000);
        const r = await fleet.command('add.js', [
          '--url',
          'wss://meetings.invalid/ws',
          '--id',
          'unreachable',
          '--join-timeout',
          '0.3',
          '--attempts',
          '3',
          '--backoff',
          '0.1',
          '--audio-codec',
          'L16',
          '--video-codec',
          'JPG',
        ]);
        assert.equal(r.status, 0, r.stderr);
        const { failedReason } = await failed;
        assert.match(failedReason, /^the join failed: ERR_VLOX_JOIN_TIMEOUT: /);
        const job = await queue.getJob('unreachable');
        assert.equal(job.attemptsMade, 3);
        assert.deepEqual(
          fleet.manifest('unreachable').parts.map((p) => p.state),
          ['join failed', 'join failed', 'join failed'],
        );
      },
    );

    await t.test('a job records its meeting for at most its --seconds', async () => {
      const done = eventOf(events, 'completed', ({ jobId }) => jobId === 'short', 30000);
      const r = await fleet.command('add.js', [
        '--url',
        'sim:participants=2&seconds=60&pace=1&seed=4',
        '--id',
        'short',
        '--seconds',
        '1',
        '--audio-codec',
        'L16',
        '--video-codec',
        'JPG',
      ]);
      assert.equal(r.status, 0, r.stderr);
      await done;
      const [part, ...more] = fleet.manifest('short').parts;
      assert.deepEqual([part.state, more], ['done', []]);
      assert.ok(part.to < 30000, `stopped at ${part.to} ms of a 60 s meeting`);
      const output = [...fleet.workers.values()].map((w) => w.output).join('');
      assert.match(output, /short: part 1 done: its time is up/);
      checkWavs(path.join(fleet.out, 'short', 'part-1'), { complete: true });
    });

    await t.test('a refused join fails its job with the code at once', async () => {
      const failed = eventOf(events, 'failed', ({ jobId }) => jobId === 'refused', 30000);
      const r = await fleet.command('add.js', [
        '--url',
        'sim:participants=2&seconds=10&refuse=1',
        '--id',
        'refused',
        '--attempts',
        '5',
        '--backoff',
        '0.1',
        '--audio-codec',
        'L16',
        '--video-codec',
        'JPG',
      ]);
      assert.equal(r.status, 0, r.stderr);
      assert.equal((await failed).failedReason, 'the join was refused with confirmation code 1');
      assert.equal((await queue.getJob('refused')).attemptsMade, 1, 'not tried again');
      assert.deepEqual(
        fleet.manifest('refused').parts.map((p) => p.state),
        ['refused'],
      );
    });

    await t.test('a dropped connection: the meeting is recorded on past the drop', async () => {
      const done = eventOf(events, 'completed', ({ jobId }) => jobId === 'dropped', 60000);
      const r = await fleet.command('add.js', [
        '--url',
        'sim:participants=2&seconds=8&pace=2&interrupt=2',
        '--id',
        'dropped',
        '--backoff',
        '0.2',
        '--audio-codec',
        'L16',
        '--video-codec',
        'JPG',
      ]);
      assert.equal(r.status, 0, r.stderr);
      await done;
      // The meeting layer joins again by itself, or the job is tried again as a new part.
      const m = fleet.manifest('dropped');
      assert.equal(m.parts.at(-1).state, 'done');
      assert.ok(m.parts.at(-1).to > 2000, JSON.stringify(m.parts));
      for (const p of m.parts.slice(0, -1)) assert.equal(p.state, 'connection lost');
      for (const g of m.gaps) assert.equal(g.after, 'connection lost');
      for (const p of m.parts)
        checkWavs(path.join(fleet.out, 'dropped', p.folder), { complete: true });
    });

    await t.test(
      'SIGTERM: a meeting that ends within the drain time completes its job',
      async () => {
        for (const w of fleet.workers.values()) w.child.kill('SIGTERM'); // the survivor, idle: it just goes
        for (const w of fleet.workers.values()) await w.exited;
        const w = await fleet.startWorker('wc', ['--drain', '60']);
        // At real time the meeting is on for 8 s: the SIGTERM, sent once the
        // first frames are told, comes within it with seconds to spare on a
        // loaded machine (the worker's start and the progress event's road).
        const r = await fleet.command('add.js', [
          '--url',
          'sim:participants=2&seconds=8&pace=1&seed=3',
          '--id',
          'drained',
          '--audio-codec',
          'L16',
          '--video-codec',
          'JPG',
        ]);
        assert.equal(r.status, 0, r.stderr);
        await eventOf(
          events,
          'progress',
          ({ jobId, data }) => jobId === 'drained' && data.frames > 0,
          30000,
        );
        const done = eventOf(events, 'completed', ({ jobId }) => jobId === 'drained', 30000);
        w.child.kill('SIGTERM');
        await done;
        const [code] = await w.exited;
        assert.equal(code, 0, w.output);
        assert.match(w.output, /SIGTERM: no new jobs; 1 meeting may go on for 60 s/);
        assert.deepEqual(
          fleet.manifest('drained').parts.map((p) => [p.worker, p.state]),
          [['wc', 'done']],
        );
        checkWavs(path.join(fleet.out, 'drained', 'part-1'), { complete: true });
      },
    );

    await t.test(
      'a worker hides the password of its Redis URL and leaves the registry as it stops',
      async () => {
        const url = fleet.url.replace('//', '//default:hunter2@'); // a server without a password takes any
        const w = await fleet.startWorker('wp', ['--redis', url]);
        assert.doesNotMatch(w.output, /hunter2/);
        assert.match(w.output, /at redis:\/\/default:\*\*\*@127\.0\.0\.1:/);
        const shown = JSON.parse((await fleet.command('status.js', ['--json'])).stdout);
        assert.deepEqual(
          shown.workers.map((x) => x.name),
          ['wp'],
        );
        w.child.kill('SIGTERM');
        assert.equal((await w.exited)[0], 0, w.output);
        const after = JSON.parse((await fleet.command('status.js', ['--json'])).stdout);
        assert.deepEqual(after.workers, [], 'a stopped worker is not shown');
      },
    );
  },
);
