#pragma once

#include <napi.h>

namespace vlox_node {

// The internal object's queueBound (internal_object.h):
//   (client, kind, maxBytes, policy, onDrop?) => { dropped(), queued() }
// kind 'audio' | 'video' | 'deskshare' | 'transcript', maxBytes a positive
// integer or Infinity, policy 'drop-oldest' | 'drop-newest' | 'error'. From then
// on the client's items of that kind wait in a queue of at most maxBytes payload
// bytes (vlox/bounded_queue.h). dropped(): the items of the kind dropped so far;
// queued(): [items, payload bytes] queued natively now. Both may be read at any
// time and change nothing. onDrop(n), when given, is called on the script
// thread, until release(), when n items were dropped and no item follows them
// to carry the count; the count of the drops before an item comes with the
// item to a delivery function (internal_object.h).
Napi::Function queueBoundFunction(Napi::Env env);

}  // namespace vlox_node
