// Memory for the payloads of one media kind, offered by whoever registers the
// kind's callback (the two-argument setOnAudioData and its siblings). A media
// handler asks reserve() for a block of the payload's size before it copies:
// when it gets one, the payload is copied there instead of into a vector, and
// deliver() takes the block in place of the callback. With no block the
// payload goes the callback's way, in a vector of its own.
//
// Threads: reserve() and unreserve() run on the library's threads without the
// client's mutex; deliver() runs with it held, like the callback, and only
// while this memory is the one registered with the callback. Every block that
// reserve() answers goes back exactly once: to deliver(), which owns it from
// then on, or to unreserve(), when the callback was removed or replaced while
// the payload was copied, or its values could not be built.
#pragma once

#include <cstddef>

#include "vlox/records.h"

namespace vlox {

class MediaMemory {
 public:
  virtual ~MediaMemory() = default;
  // The smallest payload that reserve() may give a block for, read once at
  // registration: smaller payloads go the callback's way without asking.
  virtual size_t smallest() const noexcept { return 1; }
  // A block of exactly `size` bytes for the next payload, or null.
  virtual unsigned char* reserve(size_t size) noexcept = 0;
  // `block` holds the payload, `size` bytes; what a callback would get comes
  // with it.
  virtual void deliver(unsigned char* block, size_t size, unsigned long timestamp,
                       const Metadata& meta) noexcept = 0;
  // `block` was not delivered; its bytes are nobody's.
  virtual void unreserve(unsigned char* block) noexcept = 0;
};

}  // namespace vlox
