#pragma once

#include <napi.h>

namespace vlox_node {

// Defines on `exports`, not enumerable, the function keyed
// Symbol.for('vlox.queueBound'):
//   (client, kind, maxBytes, policy, onDrop?) => { dropped(), queued() }
// kind 'audio' | 'video' | 'deskshare' | 'transcript', maxBytes a positive
// integer or Infinity, policy 'drop-oldest' | 'drop-newest' | 'error'. From then
// on the client's items of that kind wait in a queue of at most maxBytes payload
// bytes (vlox/bounded_queue.h). dropped(): the items dropped natively before the
// frame being delivered when called from its callback, or in all otherwise.
// queued(): [items, payload bytes] queued natively now. onDrop(), when given,
// is called on the script thread, until release(), when items were dropped
// and no item follows them to report them. The package's loader
// takes the function off the module object (lib/native-hooks.js).
void addQueueBound(Napi::Env env, Napi::Object exports);

}  // namespace vlox_node
