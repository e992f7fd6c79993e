// Callback registrations and the nine handlers of the library's callback table.
// A registration and every invocation of a callback are serialised by the
// client's mutex: once a registration has returned, the function it replaced
// neither runs nor can start.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "client_ref.h"
#include "vlox/client.h"
#include "vloxdk/codes.h"

namespace vlox {

namespace {

// No exception may leave a handler into the library: a notification whose
// values cannot be built or queued (lack of memory, a lock that fails, a
// callback that throws) is dropped, and the library goes on.
template <typename Body>
void dropOnFailure(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// The place of a media kind's bit: audio 0, video 1, desktop share 2,
// transcript 3.
size_t memoryIndex(int mediaType) {
  size_t index = 0;
  while ((mediaType & 1) == 0 && index < 3) {
    mediaType >>= 1;
    ++index;
  }
  return index;
}

// A block reserve() gave, until it is handed on: unreserved when a step
// between throws.
class Reservation {
 public:
  Reservation(MediaMemory& memory, unsigned char* block) : memory_(memory), block_(block) {}
  ~Reservation() {
    if (block_ != nullptr) memory_.unreserve(block_);
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  unsigned char* release() {
    unsigned char* block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  MediaMemory& memory_;
  unsigned char* block_;
};

}  // namespace

void Client::clearCallbacks() {
  // The memory goes after the mutex: its destructor is its owner's.
  std::array<std::shared_ptr<MediaMemory>, 4> memories;
  std::lock_guard<std::mutex> lock(mutex_);
#define VLOX_CLEAR_CALLBACK(Kind, member, Callback, Event, event) member##_callback_ = nullptr;
  VLOX_CALLBACK_KINDS(VLOX_CLEAR_CALLBACK)
#undef VLOX_CLEAR_CALLBACK
  media_callbacks_.store(0, std::memory_order_relaxed);
  memories.swap(media_memory_);
  for (std::atomic<size_t>& smallest : media_memory_smallest_)
    smallest.store(SIZE_MAX, std::memory_order_relaxed);
}

template <typename Callback>
void Client::storeCallback(Callback Client::*field, Callback cb) {
  std::lock_guard<std::mutex> lock(mutex_);
  this->*field = std::move(cb);
}

void Client::setOnJoinConfirm(CodeCallback cb) {
  storeCallback(&Client::join_confirm_callback_, std::move(cb));
}

void Client::setOnSessionUpdate(SessionCallback cb) {
  storeCallback(&Client::session_update_callback_, std::move(cb));
}

void Client::setOnUserUpdate(UserCallback cb) {
  storeCallback(&Client::user_update_callback_, std::move(cb));
  subscribeEvent({vloxdk::kEventActiveSpeakerChange, vloxdk::kEventParticipantJoin,
                  vloxdk::kEventParticipantLeave});
}

void Client::setMediaCallback(MediaCallback Client::*field, MediaCallback cb, int mediaType,
                              std::shared_ptr<MediaMemory> memory) {
  {
    // The memory replaced goes after the mutex: its destructor is its owner's.
    std::shared_ptr<MediaMemory> previous;
    std::lock_guard<std::mutex> lock(mutex_);
    const bool set = static_cast<bool>(cb);
    this->*field = std::move(cb);
    if (set)
      media_callbacks_.fetch_or(mediaType, std::memory_order_relaxed);
    else
      media_callbacks_.fetch_and(~mediaType, std::memory_order_relaxed);
    if (!set) memory.reset();
    const size_t index = memoryIndex(mediaType);
    media_memory_smallest_[index].store(memory ? std::max<size_t>(memory->smallest(), 1) : SIZE_MAX,
                                        std::memory_order_relaxed);
    previous = std::exchange(media_memory_[index], std::move(memory));
  }
  // Outside the mutex: a library may report to this handle from a thread of
  // its own while vlox_config runs, and its handler takes the mutex. The media
  // state is only touched by the driving thread.
  updateMediaConfiguration(mediaType, true);
}

bool Client::setMediaMemory(int mediaType, std::shared_ptr<MediaMemory> memory) {
  // The memory replaced goes after the mutex: its destructor is its owner's.
  std::shared_ptr<MediaMemory> previous;
  std::lock_guard<std::mutex> lock(mutex_);
  if ((media_callbacks_.load(std::memory_order_relaxed) & mediaType) == 0) return false;
  const size_t index = memoryIndex(mediaType);
  media_memory_smallest_[index].store(memory ? std::max<size_t>(memory->smallest(), 1) : SIZE_MAX,
                                      std::memory_order_relaxed);
  previous = std::exchange(media_memory_[index], std::move(memory));
  return true;
}

void Client::setOnDeskshareData(MediaCallback cb) {
  setMediaCallback(&Client::deskshare_data_callback_, std::move(cb), vloxdk::kMediaDeskshare,
                   nullptr);
}

void Client::setOnDeskshareData(MediaCallback cb, std::shared_ptr<MediaMemory> memory) {
  setMediaCallback(&Client::deskshare_data_callback_, std::move(cb), vloxdk::kMediaDeskshare,
                   std::move(memory));
}

void Client::setOnAudioData(MediaCallback cb) {
  setMediaCallback(&Client::audio_data_callback_, std::move(cb), vloxdk::kMediaAudio, nullptr);
}

void Client::setOnAudioData(MediaCallback cb, std::shared_ptr<MediaMemory> memory) {
  setMediaCallback(&Client::audio_data_callback_, std::move(cb), vloxdk::kMediaAudio,
                   std::move(memory));
}

void Client::setOnVideoData(MediaCallback cb) {
  setMediaCallback(&Client::video_data_callback_, std::move(cb), vloxdk::kMediaVideo, nullptr);
}

void Client::setOnVideoData(MediaCallback cb, std::shared_ptr<MediaMemory> memory) {
  setMediaCallback(&Client::video_data_callback_, std::move(cb), vloxdk::kMediaVideo,
                   std::move(memory));
}

void Client::setOnTranscriptData(MediaCallback cb) {
  setMediaCallback(&Client::transcript_data_callback_, std::move(cb), vloxdk::kMediaTranscript,
                   nullptr);
}

void Client::setOnTranscriptData(MediaCallback cb, std::shared_ptr<MediaMemory> memory) {
  setMediaCallback(&Client::transcript_data_callback_, std::move(cb), vloxdk::kMediaTranscript,
                   std::move(memory));
}

void Client::setOnLeave(CodeCallback cb) { storeCallback(&Client::leave_callback_, std::move(cb)); }

void Client::setOnEventEx(EventExCallback cb) {
  storeCallback(&Client::event_ex_callback_, std::move(cb));
}

void Client::handleJoinConfirm(vlox_csdk* handle, int code) {
  dropOnFailure([&] {
    Ref client(handle);
    if (!client) return;
    std::lock_guard<std::mutex> lock(client->mutex_);
    client->join_confirmed_ = true;
    client->processPendingSubscriptions();
    if (client->join_confirm_callback_) client->join_confirm_callback_(code);
  });
}

template <typename Record, typename Info, typename Callback>
void Client::dispatchRecord(vlox_csdk* handle, int event, Info* info, Callback Client::*field) {
  dropOnFailure([&] {
    Ref client(handle);
    if (!client || info == nullptr) return;
    std::lock_guard<std::mutex> lock(client->mutex_);
    const Callback& callback = (*client).*field;
    if (!callback) return;
    const Record record(*info);
    callback(event, record);
  });
}

void Client::handleSessionUpdate(vlox_csdk* handle, int event, session_info* info) {
  dispatchRecord<Session>(handle, event, info, &Client::session_update_callback_);
}

void Client::handleUserUpdate(vlox_csdk* handle, int event, participant_info* info) {
  dispatchRecord<Participant>(handle, event, info, &Client::user_update_callback_);
}

void Client::dispatchMedia(vlox_csdk* handle, unsigned char* data, int size,
                           unsigned long timestamp, vlox_metadata* meta,
                           MediaCallback Client::*field, int mediaType) {
  dropOnFailure([&] {
    Ref client(handle);
    if (!client || data == nullptr || size <= 0 || meta == nullptr) return;
    // A kind without a callback reads none of the library's data. The bit is
    // looked at without the mutex; the field itself is looked at again under
    // it, so a callback removed meanwhile is never invoked.
    if ((client->media_callbacks_.load(std::memory_order_relaxed) & mediaType) == 0) return;
    // The values are built before the mutex is taken, so that another kind's
    // handler waits only for the invocation, not for the copy of a large
    // payload. The invocation stays under the mutex.
    const size_t bytes = static_cast<size_t>(size);
    if (bytes >=
        client->media_memory_smallest_[memoryIndex(mediaType)].load(std::memory_order_relaxed)) {
      std::shared_ptr<MediaMemory> memory = client->mediaMemory(mediaType);
      if (unsigned char* block = memory ? memory->reserve(bytes) : nullptr) {
        Reservation reserved(*memory, block);
        std::memcpy(block, data, bytes);
        const Metadata metadata(*meta);
        client->dispatchBlock(*memory, reserved.release(), bytes, timestamp, metadata, field,
                              mediaType);
        return;
      }
    }
    std::vector<unsigned char> payload(data, data + size);
    const Metadata metadata(*meta);
    std::lock_guard<std::mutex> lock(client->mutex_);
    const MediaCallback& callback = (*client).*field;
    if (!callback) return;
    callback(std::move(payload), timestamp, metadata);
  });
}

std::shared_ptr<MediaMemory> Client::mediaMemory(int mediaType) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return media_memory_[memoryIndex(mediaType)];
}

void Client::dispatchBlock(MediaMemory& memory, unsigned char* block, size_t size,
                           unsigned long timestamp, const Metadata& meta,
                           MediaCallback Client::*field, int mediaType) {
  Reservation reserved(memory, block);
  std::lock_guard<std::mutex> lock(mutex_);
  const MediaCallback& callback = this->*field;
  if (!callback) return;
  if (media_memory_[memoryIndex(mediaType)].get() == &memory) {
    memory.deliver(reserved.release(), size, timestamp, meta);
    return;
  }
  // Registered again while the payload was copied: the callback now in place
  // gets it the plain way, and the block goes back to the memory that gave it.
  callback(std::vector<unsigned char>(block, block + size), timestamp, meta);
}

void Client::handleAudioData(vlox_csdk* handle, unsigned char* data, int size,
                             unsigned long timestamp, vlox_metadata* meta) {
  dispatchMedia(handle, data, size, timestamp, meta, &Client::audio_data_callback_,
                vloxdk::kMediaAudio);
}

void Client::handleVideoData(vlox_csdk* handle, unsigned char* data, int size,
                             unsigned long timestamp, vlox_metadata* meta) {
  dispatchMedia(handle, data, size, timestamp, meta, &Client::video_data_callback_,
                vloxdk::kMediaVideo);
}

void Client::handleDsData(vlox_csdk* handle, unsigned char* data, int size, unsigned long timestamp,
                          vlox_metadata* meta) {
  dispatchMedia(handle, data, size, timestamp, meta, &Client::deskshare_data_callback_,
                vloxdk::kMediaDeskshare);
}

void Client::handleTranscriptData(vlox_csdk* handle, unsigned char* data, int size,
                                  unsigned long timestamp, vlox_metadata* meta) {
  dispatchMedia(handle, data, size, timestamp, meta, &Client::transcript_data_callback_,
                vloxdk::kMediaTranscript);
}

void Client::handleLeave(vlox_csdk* handle, int reason) {
  dropOnFailure([&] {
    Ref client(handle);
    if (!client) return;
    std::lock_guard<std::mutex> lock(client->mutex_);
    if (client->leave_callback_) client->leave_callback_(reason);
  });
}

void Client::handleEventEx(vlox_csdk* handle, const char* text, int length) {
  dropOnFailure([&] {
    Ref client(handle);
    if (!client || text == nullptr || length <= 0) return;
    std::lock_guard<std::mutex> lock(client->mutex_);
    if (!client->event_ex_callback_) return;
    const std::string value(text, static_cast<size_t>(length));
    client->event_ex_callback_(value);
  });
}

}  // namespace vlox
