'use strict';
// The meeting's timeline, read from a recording's events log (events.jsonl)
// and transcript: who was present when, who spoke when, the desktop share,
// and the gaps in which the stream was away (from a reconnecting record to
// its reconnected one). Times are ms on the recording's timeline: from the
// stream's start `origin` (the first media timestamp, where the WAV files
// begin), clipped to the recording's `duration`.

// The records of an events log, one JSON object a line; a line that does not
// parse (a file cut short) is left out. An extended event's text is parsed
// into `ex` when it is JSON.
function parseEvents(text) {
  const records = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    let record;
    try {
      record = JSON.parse(line);
    } catch {
      continue;
    }
    if (record === null || typeof record !== 'object') continue;
    if (record.type === 'eventEx' && typeof record.text === 'string') {
      try {
        const ex = JSON.parse(record.text);
        if (ex !== null && typeof ex === 'object') record.ex = ex;
      } catch {
        // an extended event that is not JSON carries nothing for the timeline
      }
    }
    records.push(record);
  }
  return records;
}

// The transcript's lines "[12.34s] Name: text" as { at, name, text }, `at` in
// ms from `origin` (the line's stream timestamp less the stream's start).
function parseTranscript(text, origin = 0) {
  const lines = [];
  for (const line of text.split('\n')) {
    const m = /^\[(\d+(?:\.\d+)?)s\] (.*?): (.*)$/.exec(line);
    if (m) lines.push({ at: Math.max(0, Number(m[1]) * 1000 - origin), name: m[2], text: m[3] });
  }
  return lines;
}

// A record's time on the stream's clock: extended events and records that
// carry `timestamp` say it; the others carry only `t` (ms since the recorder
// started), which is placed between the stamped records around it, as the
// stream's pace relates the two clocks.
function streamClock(records) {
  const stamp = (r) =>
    r.ex && typeof r.ex.timestamp === 'number'
      ? r.ex.timestamp
      : typeof r.timestamp === 'number'
        ? r.timestamp
        : undefined;
  const anchors = records
    .filter((r) => typeof r.t === 'number' && stamp(r) !== undefined)
    .map((r) => ({ t: r.t, at: /** @type {number} */ (stamp(r)) }))
    .sort((a, b) => a.t - b.t);
  const first = anchors[0];
  const last = anchors[anchors.length - 1];
  const pace =
    last && last.t > first.t && last.at > first.at ? (last.at - first.at) / (last.t - first.t) : 1;
  return (r) => {
    const own = stamp(r);
    if (own !== undefined) return own;
    if (typeof r.t !== 'number' || !first) return typeof r.t === 'number' ? r.t : 0;
    if (r.t <= first.t) return first.at - (first.t - r.t) * pace;
    if (r.t >= last.t) return last.at + (r.t - last.t) * pace;
    const i = anchors.findIndex((a) => a.t >= r.t);
    const a = anchors[i - 1];
    const b = anchors[i];
    return b.t === a.t ? b.at : a.at + ((r.t - a.t) * (b.at - a.at)) / (b.t - a.t);
  };
}

// Spans [from, to] less the gaps, each clipped to [0, end]; empty ones go.
function clip(spans, gaps, end) {
  let out = spans.map(([a, b]) => [Math.max(0, a), Math.min(end, b)]);
  for (const [ga, gb] of gaps) {
    out = out.flatMap(([a, b]) => [
      [a, Math.min(b, ga)],
      [Math.max(a, gb), b],
    ]);
  }
  return out.filter(([a, b]) => b > a);
}

// Spans from marks of opening and closing: `marks` are { key, at, open } in
// order; a span still open at the end closes there.
function spansOf(marks, end) {
  const open = new Map();
  const spans = new Map();
  for (const { key, at, open: opening } of marks) {
    if (!spans.has(key)) spans.set(key, []);
    if (opening && !open.has(key)) open.set(key, at);
    if (!opening && open.has(key)) {
      spans.get(key).push([open.get(key), at]);
      open.delete(key);
    }
  }
  for (const [key, at] of open) spans.get(key).push([at, end]);
  return spans;
}

const SPEAKER = 'ACTIVE_SPEAKER_CHANGE';

// The timeline of a recording: `records` of its events log, `duration` in ms,
// `origin` the stream's start, `seen` participants known otherwise (their
// tracks: { id, name }). Answers { participants: [{ id, name, presence,
// speaking }], share, gaps, speakers } where each span list holds [from, to]
// and `speakers` says whether the speaking spans came from the stream's
// active-speaker events (else the caller fills them from the audio's level).
/** @param {any[]} records @param {{ duration: number, origin?: number, seen?: { id: number, name?: string }[] }} options */
function buildTimeline(records, { duration, origin = 0, seen = [] }) {
  const clock = streamClock(records);
  const at = (r) => clock(r) - origin;
  const people = new Map();
  const meet = (id, name) => {
    if (typeof id !== 'number') return;
    const p = people.get(id) || { id, name: '', presence: [], speaking: [] };
    if (typeof name === 'string' && name !== '') p.name = name;
    people.set(id, p);
  };

  // Gaps first: presence and speaking are unknown while the stream is away.
  const gapMarks = records
    .filter((r) => r.type === 'reconnecting' || r.type === 'reconnected')
    .map((r) => ({ key: 'gap', at: at(r), open: r.type === 'reconnecting' }));
  const gaps = spansOf(gapMarks, duration).get('gap') || [];

  // Presence: the extended join and leave events carry the stream's time;
  // without them, the user updates.
  const extended = records.filter((r) => r.ex && /^PARTICIPANT_(JOIN|LEAVE)$/.test(r.ex.event));
  let presenceMarks =
    extended.length > 0
      ? extended.map((r) => ({
          key: r.ex.id,
          at: at(r),
          open: r.ex.event === 'PARTICIPANT_JOIN',
          name: r.ex.name,
        }))
      : records
          .filter((r) => r.type === 'userUpdate')
          .map((r) => ({ key: r.id, at: at(r), open: r.event === 0, name: r.name }));
  presenceMarks = presenceMarks.filter((m) => typeof m.key === 'number');
  for (const m of presenceMarks) meet(m.key, m.name);
  for (const s of seen) meet(s.id, s.name);
  for (const [id, spans] of spansOf(presenceMarks, duration)) people.get(id).presence = spans;
  for (const p of people.values()) {
    if (!presenceMarks.some((m) => m.key === p.id)) p.presence = [[0, duration]];
  }

  // Speaking: the active speaker from each change to the next one, or until
  // that participant leaves.
  const speakerMarks = [];
  let speaker;
  for (const r of records) {
    if (!r.ex) continue;
    if (r.ex.event === SPEAKER) {
      meet(r.ex.id, r.ex.name);
      if (speaker !== undefined) speakerMarks.push({ key: speaker, at: at(r), open: false });
      speaker = r.ex.id;
      speakerMarks.push({ key: speaker, at: at(r), open: true });
    } else if (r.ex.event === 'PARTICIPANT_LEAVE' && r.ex.id === speaker) {
      speakerMarks.push({ key: speaker, at: at(r), open: false });
      speaker = undefined;
    }
  }
  for (const [id, spans] of spansOf(speakerMarks, duration)) {
    const p = people.get(id);
    if (p) p.speaking = spans;
  }

  const shareMarks = records
    .filter((r) => r.ex && /^SHARING_(START|STOP)$/.test(r.ex.event))
    .map((r) => ({ key: 'share', at: at(r), open: r.ex.event === 'SHARING_START' }));
  const share = spansOf(shareMarks, duration).get('share') || [];

  const participants = [...people.values()].map((p) => ({
    ...p,
    name: p.name || `participant ${p.id}`,
    presence: clip(p.presence, gaps, duration),
    speaking: clip(p.speaking, gaps, duration),
  }));
  return {
    participants,
    share: clip(share, gaps, duration),
    gaps: clip(gaps, [], duration),
    speakers: speakerMarks.length > 0,
  };
}

module.exports = { parseEvents, parseTranscript, streamClock, buildTimeline, clip };
