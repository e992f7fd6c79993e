'use strict';
// What meeting.d.ts says each count of meeting.stats() holds is what the
// layer counts: a reader that stops leaves its queued frames counted as
// dropped, as a bound's drops and a leave without draining are.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

// The doc comment just before `name:` inside `interface KindStats`.
function memberDoc(name) {
  const text = fs.readFileSync(path.join(root, 'meeting.d.ts'), 'utf8');
  const body = /export interface KindStats \{([\s\S]*?)\n\}/.exec(text)[1];
  const at = body.indexOf(`\n  ${name}:`);
  assert.ok(at > 0, `KindStats declares ${name}`);
  const before = body.slice(0, at);
  const doc = before.slice(before.lastIndexOf('/**'));
  assert.match(doc, /\*\/\s*$/, `${name} has a doc comment of its own`);
  return doc.replace(/^\s*\*\s?/gm, ' ').replace(/\s+/g, ' ');
}

test("meeting.d.ts's dropped names every way a frame is counted as dropped", () => {
  const doc = memberDoc('dropped');
  for (const [what, pattern] of [
    ['a bound', /bound/],
    ['the native queue', /natively/],
    ['a leave without draining', /drain: false/],
    ['a reader that stops', /reader (that stops|whose [a-z]+ stopped|stopped)|reader stopped/],
    ['break, return() and destroy()', /break[\s\S]*return\(\)[\s\S]*destroy\(\)/],
    [
      'frames no consumer took by the leave',
      /waiting for a first consumer when the meeting is left/,
    ],
  ]) {
    assert.match(doc, pattern, `dropped's doc names ${what}: ${doc}`);
  }
});

test("meeting.d.ts's queued counts the frames waiting for a first consumer too", () => {
  assert.match(memberDoc('queued'), /waiting for a first consumer/);
});
