'use strict';
// The share of one turn of the event loop that the consumers may take. A
// consumer with frames queued hands them out while the share lasts, and then
// waits for the next turn (setImmediate), so that a reader's work — a `for
// await` body, a stream's 'data' handler — never keeps timers and I/O from
// running, whatever its backlog. The share counts the time that passes from the
// first frame handed out in a turn, the reader's own work included.
const { performance } = require('node:perf_hooks');

const SHARE_MS = 10;

let opened = -1; // when the share of this turn began; -1: none is open
let turnAsked = false;
let deferred = []; // consumers to wake on the next turn, each once

function nextTurn() {
  turnAsked = false;
  opened = -1;
  const waking = deferred;
  deferred = [];
  let i = 0;
  try {
    for (; i < waking.length; i++) {
      waking[i].deferred = false;
      waking[i].wake();
    }
  } finally {
    // A reader that threw (a 'data' handler) leaves the rest for the next turn.
    if (++i < waking.length) for (const c of waking.slice(i)) later(c);
  }
}

function askForTurn() {
  if (turnAsked) return;
  turnAsked = true;
  setImmediate(nextTurn);
}

// Whether a consumer may hand out one more frame in this turn. The first frame
// of a turn opens its share.
function mayHandOut() {
  const now = performance.now();
  if (opened < 0) {
    opened = now;
    askForTurn();
  }
  return now - opened < SHARE_MS;
}

// `consumer.wake()` runs on the next turn of the loop.
function later(consumer) {
  if (consumer.deferred) return;
  consumer.deferred = true;
  deferred.push(consumer);
  askForTurn();
}

module.exports = { mayHandOut, later, SHARE_MS };
