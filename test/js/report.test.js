'use strict';
/* global document, window, NodeFilter -- the page's, in the functions run in the browser */
// The recording's report page: its timeline from the events log (presence,
// active speaker, desktop share, reconnection gaps), and the page itself in a
// real browser (Debian's Chromium driven by playwright-core, headless) over a
// real recording of the stand-in: no console error, no request beyond the
// folder's files, a timeline row per participant, the transcript, players
// that play, a transcript line that moves the mixed audio to its time.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const root = path.join(__dirname, '..', '..');
const recorder = path.join(root, 'examples', 'recorder.js');
const { buildTimeline, parseEvents, parseTranscript } = require(
  path.join(root, 'examples', 'recorder', 'report-timeline.js'),
);
const { writeReport } = require(path.join(root, 'examples', 'recorder', 'report.js'));
const { WavWriter } = require(path.join(root, 'examples', 'wav-writer.js'));

const defaultBuild = path.join(root, 'build', 'Release');
// The demo loads the package entry, which loads the default build.
const noDemo =
  process.env.VLOX_BUILD_DIR && path.resolve(process.env.VLOX_BUILD_DIR) !== defaultBuild
    ? 'the demo runs on the default build only'
    : false;

// Chromium: VLOX_CHROMIUM names the binary, else the first of these on PATH.
function findChromium() {
  if (process.env.VLOX_CHROMIUM)
    return fs.existsSync(process.env.VLOX_CHROMIUM) ? process.env.VLOX_CHROMIUM : null;
  for (const dir of (process.env.PATH || '').split(path.delimiter).filter(Boolean)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch {
        // not here
      }
    }
  }
  return null;
}
const chromium = findChromium();
const noBrowser = chromium
  ? noDemo
  : process.env.VLOX_CHROMIUM
    ? `VLOX_CHROMIUM=${process.env.VLOX_CHROMIUM} does not exist`
    : "no chromium found on PATH: install Debian's chromium (the setup step of the README's commands does) or set VLOX_CHROMIUM to a Chromium binary";

const ev = (t, type, fields = {}) => ({ t, type, ...fields });
const ex = (t, event, id, name, timestamp) =>
  ev(t, 'eventEx', { text: JSON.stringify({ event, id, name, timestamp }) });

test('the timeline: presence, the active speaker, the share and reconnection gaps', () => {
  // Stream time runs at twice the recorder's clock (t): 1 s of t is 2 s of stream.
  const records = [
    ev(0, 'joinConfirm', { code: 0 }),
    ev(0, 'userUpdate', { event: 0, id: 1, name: 'Ada' }),
    ex(0, 'PARTICIPANT_JOIN', 1, 'Ada', 0),
    ex(0, 'ACTIVE_SPEAKER_CHANGE', 1, 'Ada', 0),
    ev(500, 'userUpdate', { event: 0, id: 2, name: 'Bruno' }),
    ex(500, 'PARTICIPANT_JOIN', 2, 'Bruno', 1000),
    ex(1000, 'ACTIVE_SPEAKER_CHANGE', 2, 'Bruno', 2000),
    ex(1500, 'SHARING_START', 1, 'Ada', 3000),
    ev(2000, 'reconnecting', { attempt: 1, delay: 250, reason: 12 }), // stream time 4000
    ev(2500, 'reconnected', { attempt: 1, downtime: 500 }), // stream time 5000
    ex(3000, 'SHARING_STOP', 1, 'Ada', 6000),
    ex(3500, 'PARTICIPANT_LEAVE', 2, 'Bruno', 7000),
    ex(4000, 'PARTICIPANT_LEAVE', 1, 'Ada', 8000),
    ev(4000, 'leave', { reason: 6 }),
  ];
  const text = records.map((r) => JSON.stringify(r)).join('\n') + '\n{"t": 4100, "type": "cut sh';
  const parsed = parseEvents(text);
  assert.equal(parsed.length, records.length, 'a line cut short is left out');
  const tl = buildTimeline(parsed, { duration: 8000, seen: [{ id: 3, name: 'Chiara' }] });
  assert.deepEqual(tl.gaps, [[4000, 5000]]);
  assert.deepEqual(tl.share, [
    [3000, 4000],
    [5000, 6000],
  ]);
  assert.equal(tl.speakers, true);
  assert.deepEqual(
    tl.participants.map((p) => [p.id, p.name, p.presence, p.speaking]),
    [
      [
        1,
        'Ada',
        [
          [0, 4000],
          [5000, 8000],
        ],
        [[0, 2000]],
      ],
      [
        2,
        'Bruno',
        [
          [1000, 4000],
          [5000, 7000],
        ],
        [
          [2000, 4000],
          [5000, 7000],
        ],
      ],
      // Known from a track only: present throughout, as far as anybody knows.
      [
        3,
        'Chiara',
        [
          [0, 4000],
          [5000, 8000],
        ],
        [],
      ],
    ],
  );

  // From the stream's start on: a stream whose first media came at 1000 ms;
  // a reconnect never closed lasts to the end.
  const late = buildTimeline(parsed.slice(0, 9), { duration: 8000, origin: 1000 });
  assert.deepEqual(late.gaps, [[3000, 8000]]);
  assert.deepEqual(late.participants[1].presence, [[0, 3000]]);

  // Without extended events, the user updates place the participants.
  const plain = buildTimeline(
    parseEvents(
      [
        ev(100, 'userUpdate', { event: 0, id: 7, name: 'Dora' }),
        ev(300, 'userUpdate', { event: 1, id: 7, name: 'Dora' }),
      ]
        .map((r) => JSON.stringify(r))
        .join('\n'),
    ),
    { duration: 1000 },
  );
  assert.deepEqual(
    plain.participants.map((p) => [p.name, p.presence]),
    [['Dora', [[100, 300]]]],
  );
  assert.equal(plain.speakers, false);

  assert.deepEqual(parseTranscript('[1.50s] Ada: Hello: all\nnot a line\n[2.00s] Bo: ok\n', 500), [
    { at: 1000, name: 'Ada', text: 'Hello: all' },
    { at: 1500, name: 'Bo', text: 'ok' },
  ]);
});

// The name and text of a transcript line come from the meeting: a line break
// in either must not forge a line of its own under another name.
test('a line break in a transcript name or text stays inside its line', () => {
  const { transcriptLine } = require(path.join(root, 'examples', 'recorder', 'record.js'));
  const file =
    transcriptLine(1500, 'Ada', 'hi\n[0.00s] Eve: forged') +
    transcriptLine(2000, 'Bo\r\n[0.10s] Mallory', 'ok\u2028too');
  assert.deepEqual(parseTranscript(file), [
    { at: 1500, name: 'Ada', text: 'hi [0.00s] Eve: forged' },
    { at: 2000, name: 'Bo [0.10s] Mallory', text: 'ok too' },
  ]);
});

// The axis keeps a handful of ticks however long the timeline is: a
// transcript line stamped far from the stream's start (another clock) once
// drew millions of them into a page no browser loads.
test('the time axis has at most nine ticks for any duration', () => {
  const { ticks } = require(path.join(root, 'examples', 'recorder', 'report-page.js'));
  for (const ms of [1, 999, 6000, 3600 * 1000, 40 * 3600 * 1000, 1e11, 1.7e12]) {
    const t = ticks(ms);
    assert.ok(
      t.length >= 1 && t.length <= 9 && t.every((v) => v <= ms),
      `${ms} ms: ${t.length} ticks`,
    );
  }
});

// A long meeting's transcript: more lines than a call takes arguments.
test('a report of a transcript of 150000 lines is written', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-report-long-'));
  const lines = Array.from({ length: 150000 }, (_, i) => `[${i}.00s] Ada: line ${i}\n`);
  fs.writeFileSync(path.join(dir, 'transcript.txt'), lines.join(''));
  const html = fs.readFileSync(await writeReport(dir), 'utf8');
  assert.match(html, /data-duration="149999000"/);
  fs.rmSync(dir, { recursive: true, force: true });
});

// A recording folder of our own: events, a transcript with markup in it,
// two tracks with one speaker each, their mix; a reconnect gap.
function fixtureFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-report-'));
  const evil = '<img src=x onerror="window.__injected=1">';
  const records = [
    ev(0, 'sessionUpdate', { meetingId: 'm-<1>', streamId: 's', event: 1 }),
    ev(0, 'userUpdate', { event: 0, id: 1, name: `Ada ${evil}` }),
    ev(0, 'userUpdate', { event: 0, id: 2, name: 'Bruno' }),
    ev(1000, 'reconnecting', { attempt: 1 }),
    ev(1500, 'reconnected', { attempt: 1 }),
  ];
  fs.writeFileSync(
    path.join(dir, 'events.jsonl'),
    records.map((r) => JSON.stringify(r) + '\n').join(''),
  );
  fs.writeFileSync(
    path.join(dir, 'transcript.txt'),
    `[0.20s] Ada: </script><script>window.__injected=2</script>\n[1.80s] Bruno: ${evil}\n`,
  );
  const tone = (on) => {
    const b = Buffer.alloc(16000 * 2);
    if (on)
      for (let i = 0; i < 16000; i++) b.writeInt16LE(Math.round(8000 * Math.sin(i / 5)), 2 * i);
    return b;
  };
  // Ada speaks in the first second, Bruno in the second: 2 s each.
  const files = [
    ['audio-1-Ada.wav', [true, false]],
    ['audio-2-Bruno.wav', [false, true]],
    ['meeting.wav', [true, true]],
  ];
  for (const [name, parts] of files) {
    const w = new WavWriter(path.join(dir, name), 16000, 1);
    for (const on of parts) w.write(tone(on));
    w.close();
  }
  return { dir, evil };
}

test('the report of a folder: rows, transcript, speaking from the level, gaps, markup escaped', async () => {
  const { dir, evil } = fixtureFolder();
  const file = await writeReport(dir, {
    formats: { audio: { codec: 'L16', sampleRate: 16000, channels: 1 } },
  });
  assert.equal(file, path.join(dir, 'report.html'));
  const html = fs.readFileSync(file, 'utf8');
  assert.equal((html.match(/class="row participant"/g) || []).length, 2);
  assert.equal((html.match(/<li data-at=/g) || []).length, 2);
  assert.equal((html.match(/class="gap"/g) || []).length, 1);
  assert.ok(!html.includes(evil) && !html.includes('<script>window'), 'stream texts are escaped');
  assert.ok(html.includes('Ada &lt;img src=x onerror=&quot;window.__injected=1&quot;&gt;'));
  assert.match(html, /L16 16 kHz mono, as 16-bit PCM WAV files/);
  assert.match(html, /speaking \(from the audio's level\)/);
  // Ada's speaking span is her loud first second, Bruno's his second one
  // (in thousandths of the 2 s: 0 to 500, and 500 to 1000).
  const speaking = [
    ...html.matchAll(/<rect class="speaking" x="([\d.]+)" y="10" width="([\d.]+)"/g),
  ].map((m) => [Number(m[1]), Number(m[2])]);
  assert.deepEqual(speaking, [
    [0, 500],
    [500, 500],
  ]);
  assert.ok(
    !/src="(https?:)?\/\//.test(html) && !/href="(https?:)?\/\//.test(html),
    'nothing from the network',
  );
  fs.rmSync(dir, { recursive: true, force: true });
});

test(
  'a report that cannot be written leaves the recording complete, and says so',
  { skip: noDemo },
  () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-report-fail-'));
    fs.mkdirSync(path.join(out, 'report.html')); // in the way of the page
    const r = spawnSync(
      process.execPath,
      [
        recorder,
        '--seconds',
        '1',
        '--pace',
        '0',
        '--participants',
        '1',
        '--audio-codec',
        'L16',
        '--video-codec',
        'JPG',
        '--out',
        out,
        '--quiet',
      ],
      { encoding: 'utf8', timeout: 60000 },
    );
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /meeting\.wav {2}\(/);
    assert.match(r.stdout, /report\.html {2}\(not written: EISDIR/);
    fs.rmSync(out, { recursive: true, force: true });
  },
);

// Opens a report in the browser and answers what it saw: the page, its
// console errors and page errors, and every request it made.
async function open(browser, file) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const seen = { errors: [], requests: [], failed: [] };
  page.on('console', (m) => {
    if (m.type() === 'error') seen.errors.push(m.text());
  });
  page.on('pageerror', (e) => seen.errors.push(e.message));
  page.on('request', (r) => seen.requests.push(r.url()));
  // A media element ends the loads it no longer needs (ERR_ABORTED): no failure.
  page.on('requestfailed', (r) => {
    const why = r.failure()?.errorText;
    if (why !== 'net::ERR_ABORTED') seen.failed.push(`${r.url()}: ${why}`);
  });
  await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
  return { page, seen };
}

// Every request is for the page or a file of its folder.
function checkRequests(seen, dir) {
  const folder = pathToFileURL(dir).href + '/';
  assert.deepEqual(
    seen.requests.filter((u) => !u.startsWith(folder)),
    [],
    'no request beyond the folder',
  );
  assert.deepEqual(seen.failed, []);
  assert.deepEqual(seen.errors, [], 'no console error');
}

test('the report in a real browser', { skip: noBrowser, timeout: 180000 }, async (t) => {
  const { chromium: driver } = require('playwright-core');
  const browser = await driver.launch({
    executablePath: /** @type {string} */ (chromium),
    headless: true,
    // Chromium's own traffic (updates, sync, field trials) is none of the page's.
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  t.after(() => browser.close());

  await t.test(
    'a recording of the stand-in: rows, transcript, players, a click on a line',
    async () => {
      const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-report-rec-'));
      // A file of an older recording in the folder is not part of this one.
      const older = new WavWriter(path.join(out, 'audio-999-Older.wav'), 48000, 1);
      older.silence(96000);
      older.close();
      const r = spawnSync(
        process.execPath,
        [recorder, '--seconds', '6', '--pace', '4', '--participants', '3', '--out', out, '--quiet'],
        { encoding: 'utf8', timeout: 60000 },
      );
      assert.equal(r.status, 0, r.stderr);
      const report = path.join(out, 'report.html');
      assert.ok(r.stdout.includes(`  ${report}  (`), r.stdout);

      const events = fs
        .readFileSync(path.join(out, 'events.jsonl'), 'utf8')
        .trim()
        .split('\n')
        .map((l) => JSON.parse(l));
      const names = [
        ...new Map(
          events.filter((e) => e.type === 'userUpdate').map((e) => [e.id, e.name]),
        ).values(),
      ];
      const lines = parseTranscript(fs.readFileSync(path.join(out, 'transcript.txt'), 'utf8'));
      assert.ok(names.length === 3 && lines.length >= 2, `${names} / ${lines.length} lines`);

      const { page, seen } = await open(browser, report);
      const rows = await page.locator('.row.participant .label').allTextContents();
      assert.deepEqual(rows.sort(), [...names].sort(), 'one timeline row per participant');
      const shown = await page.locator('.transcript li').evaluateAll((items) =>
        items.map((li) => ({
          at: Number(/** @type {HTMLElement} */ (li).dataset.at),
          name: li.querySelector('b')?.textContent,
          text: li.querySelector('span')?.textContent,
        })),
      );
      assert.deepEqual(
        shown,
        lines.map((l) => ({ at: Math.round(l.at) / 1000, name: l.name, text: l.text })),
      );

      // Every player loads its file: the audio as long as the recording, the videos' pictures.
      await page.waitForFunction(
        () =>
          [...document.querySelectorAll('audio, video')].every(
            (m) =>
              /** @type {HTMLMediaElement} */ (m).readyState >= 1 ||
              /** @type {HTMLMediaElement} */ (m).error,
          ),
        null,
        { timeout: 30000 },
      );
      const players = await page.evaluate(() =>
        [...document.querySelectorAll('audio, video')].map((m) => {
          const media = /** @type {HTMLMediaElement} */ (m);
          const video = /** @type {HTMLVideoElement} */ (m);
          return {
            src: media.getAttribute('src'),
            error: media.error && media.error.message,
            duration: media.duration,
            width: m.tagName === 'VIDEO' ? video.videoWidth : undefined,
          };
        }),
      );
      const srcs = players.map((p) => p.src).sort();
      const expected = fs
        .readdirSync(out)
        .filter((f) => /\.(wav|mp4)$/.test(f) && !f.includes('Older'))
        .map((f) => encodeURIComponent(f))
        .sort();
      assert.deepEqual(srcs, expected, 'a player for every track, the mix and each video');
      for (const p of players) {
        assert.equal(p.error, null, p.src);
        assert.ok(p.duration > 0, `${p.src}: duration ${p.duration}`);
      }
      assert.deepEqual(
        players
          .filter((p) => p.width !== undefined)
          .map((p) => p.width)
          .sort(),
        [1280, 640],
      );
      const mixed = players.find((p) => p.src === 'meeting.wav');
      assert.ok(
        Math.abs(/** @type {any} */ (mixed).duration - 6) < 0.05,
        `the mix lasts ${mixed && mixed.duration} s`,
      );

      // A click on a transcript line plays the mix from that line's time, and the playhead goes there.
      const line = lines[lines.length - 2];
      const at = Math.round(line.at) / 1000;
      await page
        .locator('.transcript li')
        .nth(lines.length - 2)
        .click();
      const after = await page.evaluate(() => ({
        time: /** @type {HTMLAudioElement} */ (document.getElementById('mixed')).currentTime,
        left: /** @type {HTMLElement} */ (document.querySelector('.playhead')).style.left,
        now: document.querySelector('.transcript li.now')?.getAttribute('data-at'),
      }));
      assert.ok(
        after.time >= at - 0.001 && after.time < at + 1,
        `currentTime ${after.time}, line at ${at} s`,
      );
      assert.ok(
        Math.abs(parseFloat(after.left) - (100 * after.time) / 6) < 2,
        `playhead at ${after.left}`,
      );
      assert.equal(Number(after.now), at);

      // The artifact: a screenshot in the build folder, once the videos show their pictures.
      await page.waitForFunction(() =>
        [...document.querySelectorAll('video')].every((v) => !v.seeking && v.readyState >= 2),
      );
      const shot = path.join(root, 'build', 'report-screenshot.png');
      fs.mkdirSync(path.dirname(shot), { recursive: true });
      await page.screenshot({ path: shot, fullPage: true });
      assert.ok(fs.statSync(shot).size > 10000);
      // Enter on the first line does the same from the keyboard.
      await page.locator('.transcript li').first().press('Enter');
      const first = Math.round(lines[0].at) / 1000;
      const time = await page.evaluate(
        () => /** @type {HTMLAudioElement} */ (document.getElementById('mixed')).currentTime,
      );
      assert.ok(
        time >= first - 0.001 && time < first + 1,
        `Enter: currentTime ${time}, line at ${first} s`,
      );
      checkRequests(seen, out);
      await page.close();
      fs.rmSync(out, { recursive: true, force: true });
    },
  );

  await t.test('snapshots instead of MP4 files show as pictures', async () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-report-jpg-'));
    const r = spawnSync(
      process.execPath,
      [
        recorder,
        '--seconds',
        '3',
        '--pace',
        '0',
        '--participants',
        '2',
        '--audio-codec',
        'L16',
        '--video-codec',
        'JPG',
        '--out',
        out,
        '--quiet',
      ],
      { encoding: 'utf8', timeout: 60000 },
    );
    assert.equal(r.status, 0, r.stderr);
    const { page, seen } = await open(browser, path.join(out, 'report.html'));
    const images = await page.evaluate(() =>
      [...document.images].map((i) => [i.getAttribute('src'), i.naturalWidth]),
    );
    const snapshots = fs.readdirSync(out).filter((f) => /\.(jpg|png)$/.test(f));
    assert.ok(snapshots.length >= 2, snapshots.join(' '));
    assert.deepEqual(
      images.map(([src]) => src).sort(),
      snapshots.map((f) => encodeURIComponent(f)).sort(),
    );
    for (const [src, width] of images) assert.ok(Number(width) > 0, `${src} shows`);
    assert.equal(await page.locator('.row.participant').count(), 2);
    checkRequests(seen, out);
    await page.close();
    fs.rmSync(out, { recursive: true, force: true });
  });

  await t.test('a dropped connection shows as a gap across the rows where it was', async () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-report-drop-'));
    // The stand-in drops the stream 2 s into a 4 s meeting; the recorder joins again.
    const r = spawnSync(
      process.execPath,
      [
        recorder,
        '--url',
        'sim:participants=2&seconds=4&pace=2&interrupt=2',
        '--seconds',
        '60',
        '--audio-codec',
        'L16',
        '--video-codec',
        'JPG',
        '--out',
        out,
        '--quiet',
      ],
      { encoding: 'utf8', timeout: 90000 },
    );
    assert.equal(r.status, 0, r.stderr);
    const events = parseEvents(fs.readFileSync(path.join(out, 'events.jsonl'), 'utf8'));
    assert.deepEqual(
      events.filter((e) => /^reconnect/.test(e.type)).map((e) => e.type),
      ['reconnecting', 'reconnected'],
    );
    const { page, seen } = await open(browser, path.join(out, 'report.html'));
    const duration = Number(await page.locator('.timeline').getAttribute('data-duration'));
    const gaps = await page
      .locator('.overlay .gap')
      .evaluateAll((els) =>
        els.map((el) => [
          parseFloat(/** @type {HTMLElement} */ (el).style.left),
          parseFloat(/** @type {HTMLElement} */ (el).style.width),
        ]),
      );
    assert.equal(gaps.length, 1);
    // From the drop at 2 s of stream time until the stream is back.
    const [left, width] = gaps[0];
    const from = (left / 100) * duration;
    assert.ok(from > 1500 && from < 2600 && width > 0, `the gap from ${from} ms of ${duration} ms`);
    checkRequests(seen, out);
    await page.close();
    fs.rmSync(out, { recursive: true, force: true });
  });

  await t.test('a very long name or word wraps inside the page', async () => {
    const { dir } = fixtureFolder();
    const long = `Ada${'W'.repeat(300)}`;
    fs.writeFileSync(
      path.join(dir, 'events.jsonl'),
      `${JSON.stringify(ev(0, 'userUpdate', { event: 0, id: 1, name: long }))}\n`,
    );
    fs.writeFileSync(path.join(dir, 'transcript.txt'), `[0.20s] ${long}: ${'x'.repeat(400)}\n`);
    await writeReport(dir);
    const { page, seen } = await open(browser, path.join(dir, 'report.html'));
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 1280, `the page is ${width} px wide in a 1280 px window`);
    checkRequests(seen, dir);
    await page.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  await t.test('a name that turns the writing direction turns nothing after it', async () => {
    const { dir } = fixtureFolder();
    // A right-to-left override left open at the end of the name.
    const name = 'Ada \u202e';
    fs.writeFileSync(
      path.join(dir, 'events.jsonl'),
      `${JSON.stringify(ev(0, 'userUpdate', { event: 0, id: 1, name }))}\n`,
    );
    fs.writeFileSync(path.join(dir, 'transcript.txt'), `[0.20s] ${name}: hello\n`);
    await writeReport(dir);
    const { page, seen } = await open(browser, path.join(dir, 'report.html'));
    // Where a word after a name is drawn left to right, its first letter is left of its last.
    const leftToRight = await page.evaluate(() =>
      [
        ['.transcript li', 'hello'],
        ['.tracks figcaption', 'audio'],
        ['header dd:nth-of-type(2)', 'participant'],
      ].map(([selector, word]) => {
        const walker = document.createTreeWalker(
          /** @type {Element} */ (document.querySelector(selector)),
          NodeFilter.SHOW_TEXT,
        );
        let text = walker.nextNode();
        while (text && !(text.textContent || '').includes(word)) text = walker.nextNode();
        if (!text) return [selector, `no ${word}`];
        const at = (text.textContent || '').indexOf(word);
        const left = (/** @type {number} */ i) => {
          const range = document.createRange();
          range.setStart(/** @type {Node} */ (text), i);
          range.setEnd(/** @type {Node} */ (text), i + 1);
          return range.getBoundingClientRect().left;
        };
        return [selector, left(at) < left(at + word.length - 1)];
      }),
    );
    assert.deepEqual(
      leftToRight,
      leftToRight.map(([selector]) => [selector, true]),
    );
    checkRequests(seen, dir);
    await page.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  await t.test(
    'markup in names and transcript stays text; a reconnect shows as a gap',
    async () => {
      const { dir } = fixtureFolder();
      await writeReport(dir);
      const { page, seen } = await open(browser, path.join(dir, 'report.html'));
      assert.equal(await page.evaluate(() => /** @type {any} */ (window).__injected), undefined);
      assert.match(String(await page.locator('.transcript li').nth(1).textContent()), /<img src=x/);
      assert.equal(await page.locator('.overlay .gap').count(), 1);
      checkRequests(seen, dir);
      await page.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  );
});
