'use strict';
// The recording at a glance: report.html in the recording's folder, built
// from the files there (events.jsonl, transcript.txt, the WAV tracks and
// their mix, the MP4 files or snapshots) and what only the recording knows
// (the stream's start, the meeting's stats, the formats asked for). The page
// itself is report-page.js; the timeline report-timeline.js; the audio's
// level report-level.js.
const fs = require('node:fs');
const path = require('node:path');
const { parseEvents, parseTranscript, buildTimeline } = require('./report-timeline');
const { trackLevel, loudSpans } = require('./report-level');
const { renderPage } = require('./report-page');
const { readMp4 } = require('./mp4');
const { load } = require('./libraries');

const TRACK = /^audio-(\d+)-.*\.wav$/;

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// An MP4 file's figures and its span on the recording's timeline in ms
// (from its first frame to its end), or null when it does not read.
async function mp4Facts(file) {
  try {
    const m = await readMp4(file);
    const mb = load('mediabunny');
    const input = new mb.Input({ source: new mb.FilePathSource(file), formats: mb.ALL_FORMATS });
    let start = 0;
    try {
      const track = await input.getPrimaryVideoTrack();
      if (track) start = await track.getFirstTimestamp();
    } finally {
      input.dispose();
    }
    return { ...m, span: [start * 1000, m.seconds * 1000] };
  } catch {
    return null;
  }
}

function audioFormat(a) {
  if (!a) return null;
  const rate = `${a.sampleRate / 1000} kHz`;
  const channels = a.channels === 1 ? 'mono' : `${a.channels} channels`;
  return a.codec === 'OPUS'
    ? `Opus ${rate} ${channels}, decoded into 16-bit PCM WAV files`
    : `${a.codec} ${rate} ${channels}, as 16-bit PCM WAV files`;
}

function pictureFormat(p, facts) {
  if (!p) return null;
  const asked = `${p.codec} ${p.resolution}, ${p.fps} frame${p.fps === 1 ? '' : 's'}/s`;
  return facts
    ? `${asked}: ${facts.codec.toUpperCase()} ${facts.width}x${facts.height}, ${facts.frames} frames in MP4`
    : asked;
}

// Writes report.html into `dir` and answers its path. `info`: `origin` (the
// stream's start, a timestamp in ms: where the WAV files begin), `stats` (the
// meeting's stats()), `formats` ({ audio, video, deskshare } as asked of the
// stream), `stopped` (why the recording ended), `files` (the files the
// recording wrote: the page shows only those; without it, all of the folder's).
/** @param {string} dir @param {{ origin?: number, stats?: any, formats?: any, stopped?: string, files?: string[] }} info */
async function writeReport(dir, info = {}) {
  const { origin = 0, stats = null, formats = {}, stopped = '' } = info;
  const files = (info.files ? info.files.map((f) => path.basename(f)) : fs.readdirSync(dir)).sort();
  const records = parseEvents(readText(path.join(dir, 'events.jsonl')));
  const lines = parseTranscript(readText(path.join(dir, 'transcript.txt')), origin || 0);

  const tracks = files
    .filter((f) => TRACK.test(f))
    .map((f) => ({
      id: Number(/** @type {RegExpExecArray} */ (TRACK.exec(f))[1]),
      file: path.join(dir, f),
      level: trackLevel(path.join(dir, f)),
    }));
  const mixedFile = files.includes('meeting.wav') ? path.join(dir, 'meeting.wav') : null;
  const mixed = mixedFile ? trackLevel(mixedFile) : null;
  const videos = [];
  for (const [kind, label] of [
    ['video', 'Video'],
    ['deskshare', 'Desktop share'],
  ]) {
    if (!files.includes(`${kind}.mp4`)) continue;
    const facts = await mp4Facts(path.join(dir, `${kind}.mp4`));
    videos.push({
      kind,
      label,
      file: path.join(dir, `${kind}.mp4`),
      facts,
      info: facts
        ? `${facts.codec.toUpperCase()} ${facts.width}x${facts.height}, ${facts.frames} frames`
        : '',
      // Seeks follow the mixed audio in a file that starts where it does (players
      // differ on the times of one that starts later).
      synced: Boolean(facts && facts.span[0] === 0),
    });
  }
  const pictures = files
    .filter((f) => /^(video|deskshare)-\d+-.*\.(jpg|png)$/.test(f))
    .map((f) => ({
      file: path.join(dir, f),
      label: `${f.startsWith('video') ? 'Video' : 'Desktop share'} snapshot ${f.split('-')[1]}`,
    }));

  // A long transcript has more lines than a call takes arguments: no spread.
  const lastEvent = lines.reduce((last, l) => Math.max(last, l.at), 0);
  const duration = Math.max(
    1,
    mixed ? mixed.durationMs : 0,
    ...tracks.map((t) => (t.level ? t.level.durationMs : 0)),
    ...videos.map((v) => (v.facts ? v.facts.span[1] : 0)),
    lastEvent,
  );
  const names = new Map(records.filter((r) => r.type === 'userUpdate').map((r) => [r.id, r.name]));
  const timeline = buildTimeline(records, {
    duration,
    origin: origin || 0,
    seen: tracks.map((t) => ({ id: t.id, name: names.get(t.id) })),
  });
  const participants = timeline.participants.map((p) => {
    const track = tracks.find((t) => t.id === p.id);
    const level = track ? track.level : null;
    const speaking = timeline.speakers || !level ? p.speaking : loudSpans(level);
    return { ...p, level, speaking, track: track ? track.file : null };
  });
  // Without share events, the desktop share's span is where its MP4 has frames.
  const shareVideo = videos.find((v) => v.kind === 'deskshare');
  const share =
    timeline.share.length > 0 || !shareVideo || !shareVideo.facts
      ? timeline.share
      : [shareVideo.facts.span];
  const session = records.find((r) => r.type === 'sessionUpdate') || {};

  const model = {
    duration,
    stopped,
    stats,
    meetingId: session.meetingId,
    streamId: session.streamId,
    participants,
    share,
    hasShare: Boolean(shareVideo) || pictures.some((p) => p.file.includes('deskshare-')),
    gaps: timeline.gaps,
    speakers: timeline.speakers,
    transcript: lines,
    mixed: mixedFile,
    videos,
    pictures,
    formats: [
      { what: 'Audio', text: audioFormat(formats.audio) },
      {
        what: 'Video',
        text: pictureFormat(formats.video, videos.find((v) => v.kind === 'video')?.facts),
      },
      { what: 'Desktop share', text: pictureFormat(formats.deskshare, shareVideo?.facts) },
    ].filter((f) => f.text),
  };
  const file = path.join(dir, 'report.html');
  fs.writeFileSync(file, renderPage(model));
  return file;
}

module.exports = { writeReport };
