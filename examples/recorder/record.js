'use strict';
// One recording: joins a stream through the meeting layer (vlox/meeting) and
// writes what it carries into a folder: one WAV file per participant on the
// stream's timeline (Opus decoded, or PCM as it comes), their mix meeting.wav,
// the transcript, an events log (JSON lines), and the video and desktop share
// as MP4 files (H264) or a few snapshots (JPEG, PNG). The demo (recorder.js)
// and the fleet's worker both record through it.
//
//   const recording = new Recording({ join, out, audioCodec, videoCodec });
//   recording.progress();          // while it runs: participants, stats
//   recording.stop('why');         // leaves, keeping everything written
//   const result = await recording.run();
const fs = require('node:fs');
const path = require('node:path');
const { TrackSet } = require('./tracks');
const { mixTracks } = require('./mix');
const { AudioDecoder } = require('./audio');
const { Mp4Writer, readMp4 } = require('./mp4');
const { load } = require('./libraries');
const { writeReport } = require('./report');

// A participant's name as part of a file name: letters and digits of any
// script kept ("Élodie" stays "Élodie"), anything else one "_".
function safeName(name) {
  return (
    String(name)
      .normalize('NFC')
      .replace(/[^\p{L}\p{M}\p{N}_-]+/gu, '_') || 'unnamed'
  );
}

// The files a recording writes into its folder: those of an earlier recording
// there go first, so that a new one never mixes with them.
const OWN_FILES =
  /^(audio-.+\.wav|meeting\.wav|transcript\.txt|events\.jsonl|(video|deskshare)\.mp4|(video|deskshare)-\d+-.+\.(jpg|png|bin)|report\.html)$/u;

function clearEarlier(folder) {
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    if (entry.isFile() && OWN_FILES.test(entry.name))
      fs.rmSync(path.join(folder, entry.name), { force: true });
  }
}

function imageExt(data) {
  if (data[0] === 0xff && data[1] === 0xd8) return 'jpg';
  if (data.subarray(1, 4).toString('latin1') === 'PNG') return 'png';
  return 'bin';
}

// Inside-poll reporting needs poll(); a library reporting on its own thread
// (the stand-in's simulated stream unless it says mode=poll) does not.
function pollIntervalFor(url) {
  return url.startsWith('sim:') && !/[?:&]mode=poll(&|$)/.test(url) ? 0 : 10;
}

function kib(n) {
  return `${(n / 1024).toFixed(0)} KiB`;
}

// One line of transcript.txt. The text and the name come from the meeting,
// so a line break in them is folded into a space: otherwise it would start a
// line of its own, under any name, in the file and in the report.
function transcriptLine(timestamp, userName, text) {
  const oneLine = (s) => String(s ?? '').replace(/[\r\n\u2028\u2029]+/g, ' ');
  return `[${(timestamp / 1000).toFixed(2)}s] ${oneLine(userName)}: ${oneLine(text)}\n`;
}

class Recording {
  /**
   * @param {object} o
   * @param {{ uuid: string, streamId: string, signature: string, url: string, pollInterval?: number,
   *   timeout?: number }} o.join the join's strings; `pollInterval` (default: pollIntervalFor(url)),
   *   `timeout` ms for the join confirmation (default 30000)
   * @param {string} o.out the folder to write (made when missing)
   * @param {'OPUS' | 'L16'} [o.audioCodec] default OPUS
   * @param {'H264' | 'JPG'} [o.videoCodec] default H264
   * @param {number} [o.snapshots] with JPG, the snapshots kept of each kind (default 3)
   * @param {boolean} [o.fragmented] H264 into fragmented MP4 files (Mp4Writer), default false
   */
  constructor({
    join,
    out,
    audioCodec = 'OPUS',
    videoCodec = 'H264',
    snapshots = 3,
    fragmented = false,
  }) {
    this.fragmented = fragmented;
    // The libraries first: a missing one refuses the options before anything is written.
    this.decoder = new AudioDecoder(audioCodec);
    this.h264 = videoCodec === 'H264';
    if (this.h264) load('mediabunny');
    this.Meeting = require('../../meeting.js').Meeting; // in an application: require('vlox/meeting')
    this.join = join;
    this.snapshotLimit = snapshots;
    this.out = path.resolve(out);
    // The forms asked of the stream: audio as the codec says in 20 ms frames
    // (Opus at 48 kHz or 16 kHz PCM, mono); HD video at 2 frames/s and SD desktop
    // share at 1 frame/s, both H264, or JPEG video and PNG desktop share.
    this.audio = this.decoder.format;
    /** @type {import('../../meeting').VideoOptions & { resolution: 'HD' }} */
    this.video = { codec: this.h264 ? 'H264' : 'JPG', resolution: 'HD', fps: 2 };
    /** @type {import('../../meeting').PictureOptions & { resolution: 'SD' }} */
    this.deskshare = { codec: this.h264 ? 'H264' : 'PNG', resolution: 'SD', fps: 1 };

    fs.mkdirSync(this.out, { recursive: true });
    clearEarlier(this.out);
    this.started = Date.now();
    this.seen = new Set();
    this.counts = { video: 0, deskshare: 0 };
    this.snapshots = [];
    this.eventsFile = path.join(this.out, 'events.jsonl');
    this.transcriptFile = path.join(this.out, 'transcript.txt');
    this.meetingFile = path.join(this.out, 'meeting.wav');
    this.events = fs.openSync(this.eventsFile, 'w');
    this.transcript = fs.openSync(this.transcriptFile, 'w');
    this.tracks = new TrackSet({
      sampleRate: this.audio.sampleRate,
      channels: this.audio.channels,
      fileFor: (userId, userName) =>
        path.join(this.out, `audio-${userId}-${safeName(userName)}.wav`),
    });
    /** @type {import('../../meeting').Meeting | null} */
    this.live = null;
    this.until = undefined; // the last media timestamp, ms of stream time
    this.controller = new AbortController();
    this.why = '';
    this.exitCode = 0;
    /** @type {import('../../meeting').VloxError | null} */
    this.joinError = null;
    this.leave = null;
  }

  // Stops the recording (the first reason given is the one told): aborting
  // the signal the meeting joined with ends the join, or leaves once joined.
  stop(reason, code = 0) {
    if (this.why !== '') return;
    this.why = reason;
    this.exitCode = code;
    this.controller.abort();
  }

  // Writes one line to events.jsonl; `t` is ms of wall time since the
  // recording began (the stream's own time, where an event has it, is in its
  // fields: `timestamp`).
  logEvent(type, fields) {
    fs.writeSync(
      this.events,
      JSON.stringify({ t: Date.now() - this.started, type, ...fields }) + '\n',
    );
  }

  // What the recording has so far: wall seconds, participants present and
  // seen, the meeting's stats, and the stream time of the first and last frame.
  progress() {
    const zero = { frames: 0, bytes: 0, dropped: 0, queued: 0, queuedBytes: 0 };
    return {
      seconds: (Date.now() - this.started) / 1000,
      present: this.live ? this.live.participants.size : 0,
      seen: this.seen.size,
      stats: this.live
        ? this.live.stats()
        : { audio: zero, video: zero, deskshare: zero, transcript: zero },
      origin: this.tracks.origin,
      until: this.until,
    };
  }

  // Notes the timestamp of any frame.
  mark(timestamp) {
    this.tracks.seen(timestamp);
    if (this.until === undefined || timestamp > this.until) this.until = timestamp;
  }

  snapshot(kind, frame, ext) {
    const taken = this.snapshots.filter((s) => s.kind === kind).length;
    if (taken >= this.snapshotLimit || this.counts[kind] % 4 !== 1) return;
    const file = path.join(this.out, `${kind}-${taken + 1}-${safeName(frame.userName)}.${ext}`);
    fs.writeFileSync(file, frame.data);
    this.snapshots.push({ kind, file });
  }

  // The consumers: each takes its kind's frames until the meeting ends.
  async recordAudio(meeting) {
    for await (const frame of meeting.audio()) {
      this.mark(frame.timestamp);
      const pcm = this.decoder.pcm(frame.userId, frame.data, frame.timestamp);
      if (pcm !== null) this.tracks.add(frame.userId, frame.userName, frame.timestamp, pcm);
    }
  }

  // H264 into an MP4 file on the stream's timeline: no frame may be dropped (a
  // missing unit spoils the pictures up to the next key frame), so the consumer
  // fails instead, as audio does. Snapshots drop the oldest beyond the bound.
  async recordPictures(meeting, kind, params) {
    const policy = this.h264 ? 'error' : 'drop-oldest';
    const frames = kind === 'video' ? meeting.video({ policy }) : meeting.deskshare({ policy });
    const mp4 = this.h264
      ? new Mp4Writer(path.join(this.out, `${kind}.mp4`), params, { fragmented: this.fragmented })
      : null;
    try {
      for await (const frame of frames) {
        this.mark(frame.timestamp);
        this.counts[kind]++;
        if (mp4) await mp4.add(frame.data, (frame.timestamp - this.tracks.origin) / 1000);
        else this.snapshot(kind, frame, imageExt(frame.data));
      }
    } finally {
      const written = mp4 && (await mp4.close());
      if (written) this.snapshots.push({ kind, file: written.file, mp4: true });
    }
  }

  async recordTranscript(meeting) {
    for await (const frame of meeting.transcript()) {
      this.mark(frame.timestamp);
      fs.writeSync(this.transcript, transcriptLine(frame.timestamp, frame.userName, frame.text));
    }
  }

  async meet() {
    const { codes } = require('../../meeting.js');
    const j = this.join;
    let meeting;
    try {
      meeting = await this.Meeting.join({
        uuid: j.uuid,
        streamId: j.streamId,
        signature: j.signature,
        url: j.url,
        audio: this.audio,
        video: this.video,
        deskshare: this.deskshare,
        transcript: true,
        pollInterval: j.pollInterval ?? pollIntervalFor(j.url),
        timeout: j.timeout ?? 30000,
        signal: this.controller.signal,
        events: ['SHARING_START', 'SHARING_STOP'],
      });
    } catch (caught) {
      const err = /** @type {import('../../meeting').VloxError} */ (caught);
      if (err.code === codes.ABORTED) return;
      this.joinError = err;
      if (err.code === codes.JOIN_REFUSED && err.confirmCode !== undefined) {
        this.logEvent('joinConfirm', { code: err.confirmCode });
        this.stop(`the join was not confirmed (code ${err.confirmCode})`, 1);
      } else {
        this.stop(`the join failed: ${err.code}: ${err.message}`, 1);
      }
      return;
    }
    this.live = meeting;
    this.logEvent('joinConfirm', { code: 0 });
    meeting.on('session', (s) => {
      // `type` is the log's own field; the session's `event` says the same.
      const fields = Object.fromEntries(Object.entries(s).filter(([key]) => key !== 'type'));
      this.logEvent('sessionUpdate', fields);
    });
    meeting.on('participantJoined', (p) => {
      this.seen.add(p.id);
      this.logEvent('userUpdate', { event: 0, ...p });
    });
    meeting.on('participantLeft', (p) => this.logEvent('userUpdate', { event: 1, ...p }));
    meeting.on('event', (e) => {
      this.logEvent('eventEx', { text: e.raw });
      const share = { SHARING_START: 'shareStart', SHARING_STOP: 'shareStop' }[e.type];
      if (share)
        this.logEvent(share, { id: e.data.id, name: e.data.name, timestamp: e.data.timestamp });
    });
    // A dropped connection: the tracks go on after it, with silence in the gap.
    meeting.on('reconnecting', (r) => this.logEvent('reconnecting', { ...r }));
    meeting.on('reconnected', (r) => this.logEvent('reconnected', { ...r }));
    meeting.on('leave', ({ reason, name }) => {
      this.leave = { reason, name };
      this.logEvent('leave', { reason, name });
      this.stop(`left the stream (${name})`);
    });
    meeting.on('error', (err) => process.stderr.write(`recorder: ${err.code}: ${err.message}\n`));
    const consumers = [
      this.recordAudio(meeting),
      this.recordPictures(meeting, 'video', this.video),
      this.recordPictures(meeting, 'deskshare', this.deskshare),
      this.recordTranscript(meeting),
    ];
    const results = await Promise.allSettled(consumers);
    const failed = results.find((r) => r.status === 'rejected');
    if (failed) this.stop(`recording failed: ${String(failed.reason && failed.reason.message)}`, 1);
    await meeting.leave();
  }

  // Records until the stream leaves or stop() is called, then completes every
  // file. Answers what was written: `why` it stopped, `exitCode` (0, or 1 when
  // the join or the recording failed), `joinError`, `leave` ({ reason, name }
  // or null), `files` ({ file, note }: note what a file holds, read back from
  // it for MP4), the final `progress`, and `decodeFailures`.
  async run() {
    await this.meet();
    this.decoder.close();
    const wavs = this.tracks.close();
    const a = this.audio;
    const mixed = wavs.length
      ? await mixTracks(
          wavs.map((w) => w.file),
          this.meetingFile,
          a.sampleRate,
          a.channels,
        )
      : null;
    fs.closeSync(this.events);
    fs.closeSync(this.transcript);
    const format = `${a.sampleRate / 1000} kHz PCM${a.codec === 'OPUS' ? ' decoded from Opus' : ''}`;
    const files = wavs.map((w) => ({ file: w.file, note: `${kib(w.bytes)} ${format}` }));
    if (mixed)
      files.push({
        file: mixed.file,
        note: `${kib(mixed.bytes)} ${format}, all participants mixed`,
      });
    files.push({ file: this.transcriptFile, note: '' }, { file: this.eventsFile, note: '' });
    for (const s of this.snapshots) {
      if (!s.mp4) {
        files.push({ file: s.file, note: '' });
        continue;
      }
      // Read back from the file: what a player finds in it.
      const m = await readMp4(s.file);
      files.push({
        file: s.file,
        note: `${m.codec.toUpperCase()} ${m.width}x${m.height}, ${m.frames} frames, ${m.seconds.toFixed(2)} s`,
      });
    }
    // The recording is complete without its report: a report that fails says so.
    const report = await writeReport(this.out, {
      origin: this.tracks.origin,
      stats: this.progress().stats,
      stopped: this.why,
      formats: { audio: a, video: this.video, deskshare: this.deskshare },
      files: files.map((f) => f.file),
    }).then(
      (file) => ({ file, note: 'the recording at a glance: open it in a browser' }),
      (err) => ({ file: path.join(this.out, 'report.html'), note: `not written: ${err.message}` }),
    );
    files.push(report);
    return {
      why: this.why,
      exitCode: this.exitCode,
      joinError: this.joinError,
      leave: this.leave,
      files,
      progress: this.progress(),
      decodeFailures: this.decoder.failed,
    };
  }
}

module.exports = { Recording, pollIntervalFor, kib, transcriptLine };
