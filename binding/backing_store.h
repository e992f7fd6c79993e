// The memory of a plain ArrayBuffer, held apart from the script's object;
// and memory of the module's, made the memory of a plain ArrayBuffer.
//
// The library's thread writes the memory of a Buffer given back to a frame
// pool. The pool holds that memory (pinMemory()) and detaches the script's
// ArrayBuffer at once, as a transfer does: from then on nothing the script
// holds reaches the memory, so no write of the library's thread is ever seen
// through a Buffer the script still has or moved to a worker, and nothing the
// script does frees it (V8 frees an ArrayBuffer's memory once the last holder
// of its backing store lets go). The payload then comes in a new plain Buffer
// over the same memory (bufferOver()): the whole of it, and transferable.
//
// A large payload that finds no Buffer made ahead (frame_stock.h) is copied
// on the library's thread into a block of the process's pool of large blocks,
// and the script thread adopts that memory as a Buffer's instead of copying it
// again.
//
// V8's C++ interface, unlike Node-API, holds only within one major version of
// Node (one NODE_MODULE_VERSION): the module calls it only when the Node that
// runs it is the one whose headers built it (pinnable()). Everywhere else
// nothing is held or adopted: the pools fill their Buffers on the script
// thread, and a payload that misses the stock is copied there again.
#pragma once

#include <napi.h>

#include <cstddef>
#include <memory>

namespace vlox_node {

// Script thread, at the module's start in an environment: whether this Node
// is the major version and module ABI that the module's V8 headers are of.
// Only then may pinMemory() be called. For the tests of both roads,
// VLOX_TEST_NODE_ABI="MAJOR:ABI" stands for the running Node's two numbers
// where they are the build's (it never opens the road under another Node).
bool pinnable(napi_env env) noexcept;

// Script thread, inside a handle scope, where pinnable(): the backing store
// of `arraybuffer` (an attached, unshared ArrayBuffer whose memory is `data`,
// `size` bytes); null when it is anything else. Letting the answer go is safe
// on any thread.
std::shared_ptr<void> pinMemory(napi_value arraybuffer, const void* data, size_t size) noexcept;

// Script thread, inside a handle scope, where pinnable(): a plain Buffer (whole, detachable,
// transferable) whose ArrayBuffer owns `data`, `size` bytes of the process's
// pool of large blocks (vlox/large_block_pool.h), which go back to the pool
// once the last holder of that memory lets go, on whatever thread, also after
// the environment is gone; or null (built without V8's headers, or the Buffer
// could not be made). Takes `data` in every case: with no Buffer it goes back
// now. Then lets V8 check its young generation's ArrayBuffer memory, as its
// own allocations do, so that dead frames are freed by young collections.
napi_value adoptMemory(void* data, size_t size) noexcept;

// Script thread, inside a handle scope, where pinnable(): a plain Buffer (whole,
// detachable, transferable) with a copy of `size` bytes at `data`, its memory
// a block of the process's pool (vlox/block_pool.h), which goes back to the
// pool once the last holder of that memory lets go; or null (built without
// V8's headers, `size` beyond the pool's blocks, or no memory).
napi_value pooledCopy(const void* data, size_t size) noexcept;

// The same two, answering the ArrayBuffer alone (adoptedWhole() lets V8 check
// its young generation as adoptMemory() does), for a script that makes the
// Buffer over the whole of it (script_helpers.h): Node's script constructs a
// Buffer with Buffer.prototype from the start, where node::Buffer::New makes a
// Uint8Array and then changes its prototype, a cost on every frame.
napi_value adoptedWhole(void* data, size_t size) noexcept;
napi_value pooledWhole(const void* data, size_t size) noexcept;

// Script thread, inside a handle scope, where pinnable(): a plain Buffer over
// the whole of `arraybuffer`, of `size` bytes, made natively (one of the
// ArrayBuffers above); null when none can be made.
napi_value bufferOfWhole(napi_value arraybuffer, size_t size) noexcept;

// Script thread, inside a handle scope, where pinnable(): remembers the
// memory of `arraybuffer` (an attached, unshared ArrayBuffer that the module
// made for a payload, whose memory is `data`, `size` bytes) as the module's
// own, for as long as its backing store lives.
void rememberModuleMemory(napi_value arraybuffer, const void* data, size_t size) noexcept;

// Whether `pin` (pinMemory()'s answer) holds memory remembered as the
// module's: its backing store is the very one remembered, not merely one over
// the same address (an address whose store died may come back from malloc to
// another owner). Any thread.
bool moduleMade(const std::shared_ptr<void>& pin) noexcept;

// Script thread, inside a handle scope: a new plain Buffer, the whole of a
// new ArrayBuffer over the memory that `pin` (pinMemory()'s answer) holds, of
// `size` bytes; null when none can be made. wholeOver(): that ArrayBuffer
// alone, for a script that makes the Buffer (as adoptedWhole()).
napi_value bufferOver(napi_env env, const std::shared_ptr<void>& pin, size_t size) noexcept;
napi_value wholeOver(const std::shared_ptr<void>& pin, size_t size) noexcept;

}  // namespace vlox_node
