'use strict';
// The report page of a recording as one HTML document: its styles and script
// inline, its timeline drawn as SVG, its players pointing at the recording's
// files beside it (relative names), so that it opens from the folder with no
// network. Every text of the stream (names, transcript) is escaped.
const fs = require('node:fs');
const path = require('node:path');
const { FLOOR } = require('./report-level');

const STYLE = fs.readFileSync(path.join(__dirname, 'report-style.css'), 'utf8');
const SCRIPT = fs.readFileSync(path.join(__dirname, 'report-client.js'), 'utf8');
const COLORS = [
  '#2f6fdf',
  '#d9480f',
  '#2b8a3e',
  '#9c36b5',
  '#c2255c',
  '#0b7285',
  '#e67700',
  '#5c940d',
];
const LANE = 1000; // the lanes' width in SVG units: a thousandth of the duration each

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(value) {
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// A participant's name, its writing direction its own: a name that turns it
// (Arabic, Hebrew, a stray override) leaves the text after it as it is.
function who(name) {
  return `<bdi>${esc(name)}</bdi>`;
}

// A file of the folder as a link relative to the page.
function href(file) {
  return encodeURIComponent(path.basename(file));
}

function clock(ms) {
  const s = Math.max(0, ms) / 1000;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = (s % 60).toFixed(1).padStart(4, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

function size(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(0)} KiB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
}

// A tick every 1, 2, 5, 10, 15 or 30 s, or so many minutes or hours: at most
// eight steps, however long the timeline.
function ticks(duration) {
  const steps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200];
  const seconds = duration / 1000;
  const step = 1000 * (steps.find((s) => seconds / s <= 8) || 3600 * Math.ceil(seconds / 8 / 3600));
  const out = [];
  for (let t = 0; t <= duration; t += step) out.push(t);
  return out;
}

function x(ms, duration) {
  return ((LANE * ms) / duration).toFixed(1);
}

function rects(spans, duration, cls, y, h) {
  return spans
    .map(
      ([a, b]) =>
        `<rect class="${cls}" x="${x(a, duration)}" y="${y}" width="${x(b - a, duration)}" height="${h}"/>`,
    )
    .join('');
}

// The level as an area mirrored about the lane's middle: -60 dBFS and below flat.
function levelPath(level, duration) {
  if (!level || level.db.length === 0) return '';
  const amp = (db) => (Math.max(0, Math.min(1, (db + 60) / 60)) * 12).toFixed(1);
  const points = level.db.map((db, i) => [
    x((i + 0.5) * level.windowMs, duration),
    amp(Math.max(FLOOR, db)),
  ]);
  const top = points.map(([px, a]) => `${px},${(14 - Number(a)).toFixed(1)}`);
  const bottom = points.reverse().map(([px, a]) => `${px},${(14 + Number(a)).toFixed(1)}`);
  return `<path class="level" d="M${top.join('L')}L${bottom.join('L')}Z"/>`;
}

function lane(content, label, attrs) {
  return (
    `<div class="row ${attrs.cls}"${attrs.data || ''}><div class="label" title="${esc(label)}">${esc(label)}</div>` +
    `<svg class="lane" viewBox="0 0 ${LANE} 28" preserveAspectRatio="none" role="img" aria-label="${esc(label)}">${content}</svg></div>`
  );
}

function header(m) {
  const facts = [
    ['Duration', esc(clock(m.duration))],
    [
      'Participants',
      `${m.participants.length}: ${m.participants.map((p) => who(p.name)).join(', ')}`,
    ],
    ...m.formats.map((f) => [f.what, esc(f.text)]),
  ];
  if (m.stopped) facts.push(['Ended', esc(m.stopped)]);
  const kinds = [
    ['audio', 'Audio'],
    ['video', 'Video'],
    ['deskshare', 'Desktop share'],
    ['transcript', 'Transcript'],
  ];
  const stats = m.stats
    ? `<table class="stats"><thead><tr><th></th><th>frames</th><th>data</th><th>dropped</th></tr></thead><tbody>${kinds
        .map(([k, name]) => {
          const s = m.stats[k] || { frames: 0, bytes: 0, dropped: 0 };
          return `<tr data-kind="${k}"><th>${name}</th><td>${s.frames}</td><td>${size(s.bytes)}</td><td>${s.dropped}</td></tr>`;
        })
        .join('')}</tbody></table>`
    : '';
  const ids = [m.meetingId && `meeting ${m.meetingId}`, m.streamId && `stream ${m.streamId}`]
    .filter(Boolean)
    .join(' · ');
  return `<header><div><h1>Meeting recording</h1>${ids ? `<p class="ids">${esc(ids)}</p>` : ''}<dl>${facts
    .map(([k, v]) => `<dt>${esc(k)}</dt><dd>${v}</dd>`)
    .join('')}</dl></div>${stats}</header>`;
}

function timeline(m) {
  const d = m.duration;
  const rows = m.participants.map((p, i) => {
    const color = COLORS[i % COLORS.length];
    const content =
      rects(p.presence, d, 'presence', 4, 20) +
      levelPath(p.level, d) +
      rects(p.speaking, d, 'speaking', 10, 8);
    return lane(content, p.name, {
      cls: 'participant',
      data: ` data-id="${esc(p.id)}" style="--c:${color}"`,
    });
  });
  if (m.share.length > 0 || m.hasShare)
    rows.push(lane(rects(m.share, d, 'share', 6, 16), 'Desktop share', { cls: 'deskshare' }));
  // A tick near the end is drawn to the left of its time, inside the lanes.
  const axis = ticks(d)
    .map(
      (t) =>
        `<span${t > 0.95 * d ? ' class="end"' : ''} style="left:${((100 * t) / d).toFixed(2)}%">${clock(
          t,
        ).replace(/\.0$/, '')}</span>`,
    )
    .join('');
  const gaps = m.gaps
    .map(
      ([a, b]) =>
        `<div class="gap" title="reconnecting: ${clock(a)} to ${clock(b)}" style="left:${(
          (100 * a) /
          d
        ).toFixed(2)}%;width:${((100 * (b - a)) / d).toFixed(2)}%"></div>`,
    )
    .join('');
  const legend = [
    '<span class="key presence"></span>present',
    `<span class="key speaking"></span>${m.speakers ? 'active speaker' : "speaking (from the audio's level)"}`,
    '<span class="key level"></span>audio level',
    m.share.length > 0 ? '<span class="key share"></span>desktop share' : '',
    m.gaps.length > 0 ? '<span class="key gap"></span>reconnecting (no stream)' : '',
  ]
    .filter(Boolean)
    .map((k) => `<li>${k}</li>`)
    .join('');
  return (
    `<section class="timeline-panel"><h2>Timeline</h2>${player(m.mixed, 'All participants mixed', 'mixed')}` +
    `<div class="timeline" data-duration="${d}"><div class="axis">${axis}</div>${rows.join('')}` +
    `<div class="overlay">${gaps}<div class="playhead" style="left:0%"></div></div></div><ul class="legend">${legend}</ul></section>`
  );
}

function player(file, label, id) {
  if (!file) return '';
  return (
    `<figure class="player"><figcaption>${who(label)} <a href="${href(file)}">${esc(path.basename(file))}</a></figcaption>` +
    `<audio${id ? ` id="${id}"` : ''} controls preload="metadata" src="${href(file)}"></audio></figure>`
  );
}

function transcript(lines) {
  if (lines.length === 0)
    return '<aside class="transcript"><h2>Transcript</h2><p class="none">No transcript lines.</p></aside>';
  const items = lines
    .map(
      (l) =>
        `<li data-at="${(l.at / 1000).toFixed(3)}" tabindex="0"><time>${clock(l.at)}</time>` +
        `<b>${who(l.name)}</b> <span>${esc(l.text)}</span></li>`,
    )
    .join('');
  return `<aside class="transcript"><h2>Transcript</h2><ol>${items}</ol></aside>`;
}

function media(m) {
  const tracks = m.participants
    .filter((p) => p.track)
    .map((p) => player(p.track, p.name, ''))
    .join('');
  const videos = m.videos
    .map(
      (v) =>
        `<figure class="video"><figcaption>${esc(v.label)} <a href="${href(v.file)}">${esc(
          path.basename(v.file),
        )}</a>${v.info ? ` (${esc(v.info)})` : ''}</figcaption>` +
        `<video controls preload="metadata" muted${v.synced ? ' data-sync' : ''} src="${href(v.file)}"></video></figure>`,
    )
    .join('');
  const pictures = m.pictures
    .map(
      (p) =>
        `<figure class="picture"><figcaption>${esc(p.label)}</figcaption>` +
        `<a href="${href(p.file)}"><img alt="${esc(p.label)}" src="${href(p.file)}"></a></figure>`,
    )
    .join('');
  return (
    `<section class="media"><h2>Tracks</h2><div class="tracks">${tracks || '<p class="none">No audio tracks.</p>'}</div>` +
    (videos || pictures
      ? `<h2>Video and desktop share</h2><div class="pictures">${videos}${pictures}</div>`
      : '') +
    '</section>'
  );
}

// The page of a report model (see report.js).
function renderPage(m) {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Meeting recording, ${esc(clock(m.duration))}</title><style>${STYLE}</style></head>
<body>${header(m)}<main>${timeline(m)}${transcript(m.transcript)}${media(m)}</main>
<script>${SCRIPT}</script></body></html>
`;
}

module.exports = { renderPage, esc, clock, ticks };
