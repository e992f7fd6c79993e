/// <reference lib="dom" />
'use strict';
// The report page's own script (inlined into report.html): a click on a
// transcript line (or Enter on it) plays the mixed audio from that line's time, and a click on
// the timeline from the time clicked; the playhead follows the mixed audio,
// the transcript line being heard is marked, and the videos are put at the
// same time on every seek.
(function () {
  const mixed = /** @type {HTMLAudioElement | null} */ (document.getElementById('mixed'));
  const timeline = /** @type {HTMLElement | null} */ (document.querySelector('.timeline'));
  const playhead = /** @type {HTMLElement | null} */ (document.querySelector('.playhead'));
  const lines = /** @type {HTMLElement[]} */ ([
    ...document.querySelectorAll('.transcript li[data-at]'),
  ]);
  const synced = /** @type {HTMLMediaElement[]} */ ([...document.querySelectorAll('[data-sync]')]);
  const duration = timeline ? Number(timeline.dataset.duration) / 1000 : 0;

  function show() {
    if (!mixed) return;
    const now = mixed.currentTime;
    if (playhead && duration > 0) playhead.style.left = `${Math.min(100, (100 * now) / duration)}%`;
    let current = null;
    for (const line of lines) if (Number(line.dataset.at) <= now + 0.05) current = line;
    for (const line of lines) line.classList.toggle('now', line === current);
  }

  function playFrom(seconds) {
    if (!mixed) return;
    mixed.currentTime = seconds;
    for (const media of synced)
      if (media.readyState > 0) media.currentTime = Math.min(seconds, media.duration || seconds);
    show();
    // A refusal to play (no audio output, say) leaves the time set.
    mixed.play().catch(() => {});
  }

  for (const line of lines) {
    line.addEventListener('click', () => playFrom(Number(line.dataset.at)));
    line.addEventListener('keydown', (event) => {
      const key = /** @type {KeyboardEvent} */ (event).key;
      if (key !== 'Enter' && key !== ' ') return;
      event.preventDefault();
      playFrom(Number(line.dataset.at));
    });
  }
  for (const lane of document.querySelectorAll('.lane')) {
    lane.addEventListener('click', (event) => {
      const box = lane.getBoundingClientRect();
      const e = /** @type {MouseEvent} */ (event);
      playFrom(Math.max(0, Math.min(1, (e.clientX - box.left) / box.width)) * duration);
    });
  }
  if (mixed) {
    for (const type of ['timeupdate', 'seeked', 'loadedmetadata'])
      mixed.addEventListener(type, show);
    const follow = () => {
      show();
      if (!mixed.paused) requestAnimationFrame(follow);
    };
    mixed.addEventListener('play', () => requestAnimationFrame(follow));
  }
})();
