'use strict';
// Who is in the meeting, from every source that says so: the user updates
// (USER_JOIN, USER_LEAVE), the extended events (PARTICIPANT_JOIN and
// PARTICIPANT_LEAVE, with the stream timestamp) and the frames' metadata. The
// library reports a join or a leave through two of them, and the script gets
// the kinds in no order among each other, so each notice is placed by its
// stamp (the library's order, see lib/native-internal.js): a notice older than the
// last one taken for a participant only adds what it knows (a timestamp), and
// a frame of somebody not known to be there announces them first.

class Roster {
  // `emit(name, value, stamp)`: participantJoined and participantLeft.
  constructor(emit) {
    this.emit = emit;
    /** Participants present, by id: { id, name, timestamp? }. */
    this.present = new Map();
    this.last = new Map(); // id => { stamp, joined, participant } of the notice taken last
    this.stale = null; // ids not told again since the connection was made anew
  }

  // A join notice; `timestamp` when the notice carries one.
  joined(id, name, stamp, timestamp) {
    this.#fresh(id);
    const last = this.last.get(id);
    if (last !== undefined && last.stamp > stamp) {
      if (last.joined) merge(last.participant, name, timestamp);
      return;
    }
    const known = this.present.get(id);
    if (known !== undefined) {
      merge(known, name, timestamp);
      this.last.set(id, { stamp, joined: true, participant: known });
      return;
    }
    const p = { id, name };
    if (timestamp !== undefined) p.timestamp = timestamp;
    this.present.set(id, p);
    this.last.set(id, { stamp, joined: true, participant: p });
    this.emit('participantJoined', p, stamp);
  }

  // A leave notice.
  left(id, name, stamp, timestamp) {
    const last = this.last.get(id);
    if (last !== undefined && last.stamp > stamp) {
      if (!last.joined) merge(last.participant, name, timestamp);
      return;
    }
    const known = this.present.get(id);
    if (known === undefined && last !== undefined && !last.joined) {
      // The second notice of the same leave.
      merge(last.participant, name, timestamp);
      last.stamp = stamp;
      return;
    }
    this.present.delete(id);
    if (this.stale) this.stale.delete(id);
    const p = { id, name: name || (known ? known.name : '') };
    if (timestamp !== undefined) p.timestamp = timestamp;
    this.last.set(id, { stamp, joined: false, participant: p });
    this.emit('participantLeft', p, stamp);
  }

  // A frame of `id`: announces a participant the notices have not (yet), but
  // not one whose leave was told after the frame was made. Answers whether
  // this frame announced them. One lookup for a participant known to be there.
  seen(id, name, stamp) {
    if (this.present.has(id)) {
      if (this.stale !== null) this.stale.delete(id);
      return false;
    }
    const last = this.last.get(id);
    if (last !== undefined && last.stamp > stamp) return false;
    this.joined(id, name, stamp, undefined);
    return this.present.has(id);
  }

  // The stamp of the participant's leave when the last notice taken is a
  // leave after `stamp`; else 0.
  leftAfter(id, stamp) {
    const last = this.last.get(id);
    return last !== undefined && !last.joined && last.stamp > stamp ? last.stamp : 0;
  }

  // The connection is made anew: who is there is told again. Until prune(),
  // everybody present so far stays; a participant told again stays quietly.
  retell() {
    this.stale = new Set(this.present.keys());
  }

  // Those not told again left while nobody listened.
  prune(stamp) {
    const stale = this.stale;
    this.stale = null;
    if (!stale) return;
    for (const id of stale) {
      const p = this.present.get(id);
      if (p) this.left(id, p.name, stamp, undefined);
    }
  }

  #fresh(id) {
    if (this.stale) this.stale.delete(id);
  }
}

function merge(p, name, timestamp) {
  if (name && !p.name) p.name = name;
  if (timestamp !== undefined && p.timestamp === undefined) p.timestamp = timestamp;
}

module.exports = { Roster };
