// The internal object: what the module offers the package's own script
// layers, beside the specified exports. One per environment, answered once by
// the setup function (script_helpers.h) to the loader, which keeps it off the
// exports (lib/native-internal.js says what each member does for script):
//   queueBound(client, kind, maxBytes, policy, onDrop?) => { dropped(), queued() }
//   framePool(client, kind, capacity) => { give(buffer), size() }
//   frameStock(client, kind, use?) => { ready, size, filled, missed }
//   itemSlots(client, kind) => { bytes, inUse }
//   allocatorPolicy(mmapThreshold, trimThreshold) => boolean
//   delivery(f, { batch, wholeBuffers }?) => f, marked as a delivery function (below)
//   owns(value) => whether value is a Client of this module
//   watchDrain(client) => the number its drained notice will carry, or 0
// Nothing of it calls into native code from a script function while a
// notification is delivered: what a delivery needs comes with it.
#pragma once

#include <napi.h>

namespace vlox_node {

Napi::Object internalObject(Napi::Env env);

// Whether `f` was marked by delivery(f). A callback setter given a delivery
// function calls it, after the kind's own arguments (a media kind's are data,
// length, timestamp, userName, userId, with no metadata object), with the
// notification's stamp (its place among the client's notifications in the
// order the library made them, 1, 2, ..., over all kinds) and the items of the
// kind that its bound dropped before it. A delivery function of a bounded
// media kind that answers true lets the kind rest for the rest of the turn
// (callback_channel.h), while its native queue is less than half full.
bool isDelivery(Napi::Env env, Napi::Value f);

// Whether `f` was marked by delivery(f, { batch: true }): a delivery function
// that takes a media kind's small waiting items back to back, with no
// microtask between them (callback_channel.h). It may answer null: the run
// ends there, and the kind's next item waits for a step of its own.
bool isBatchDelivery(Napi::Env env, Napi::Value f);

// Whether `f` was marked by delivery(f, { wholeBuffers: true }) where the
// loader's media caller makes Buffers over whole ArrayBuffers: a large or
// small payload of the module's memory may come to it as undefined in place
// of its Buffer and, after the stamp and the drops, the whole ArrayBuffer
// that the function makes the Buffer over as Buffer.from(arrayBuffer) does
// (script_helpers.h).
bool takesWholeBuffers(Napi::Env env, Napi::Value f);

}  // namespace vlox_node
