#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vlox/callback_kinds.h"
#include "vlox/exception.h"
#include "vlox/media_memory.h"
#include "vlox/media_params.h"
#include "vlox/no_destroy.h"
#include "vlox/records.h"
#include "vloxdk/codes.h"
#include "vloxdk/vloxdk.h"

namespace vlox {

// One stream connection: owns one library handle, its media configuration, its
// nine callbacks and its event subscriptions. The process-wide registry maps
// each live handle to its client so that the library's plain C callbacks can
// find it.
//
// Threads: every public operation runs on the thread that drives the client.
// The static handle* functions run on whatever thread the library reports on,
// including the driving thread inside poll(). A handler that has found its
// client keeps it alive (Client::Ref, client_ref.h): the destructor waits until
// no handler is using the client before it frees anything, so a callback must
// never destroy the client that invoked it.
class Client {
 public:
  using CodeCallback = std::function<void(int)>;
  using SessionCallback = std::function<void(int, const Session&)>;
  using UserCallback = std::function<void(int, const Participant&)>;
  // A media callback receives the payload vector by value, moved in: it may
  // keep it without a copy. A function taking `const std::vector<unsigned
  // char>&` fits too.
  using MediaCallback =
      std::function<void(std::vector<unsigned char>, unsigned long, const Metadata&)>;
  using EventExCallback = std::function<void(const std::string&)>;

  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Process-wide start and stop of the library. The start's three arguments
  // are vlox_init's, whose meaning is the library's: `arg1` goes as a null
  // pointer when empty, `arg3` as "" when null.
  static void initialize(const std::string& arg1, int arg2, const char* arg3);
  static void uninitialize();
  // The client registered for `handle`, or null.
  static Client* getClient(vlox_csdk* handle);

  void poll();
  void release();
  std::string uuid() const;
  std::string streamId() const;
  void throwIfError(int code, const std::string& operation) const;

  // Media configuration. configure() stores `params` and `mediaTypes` and sends
  // them with vlox_config; `sdkOption` is that call's last argument (1 or 0),
  // and `fillDefaults` gives a switched-on kind without a record its default
  // record first. Callers name both at the call: /*sdkOption=*/false.
  void configure(const MediaParams& params, int mediaTypes, bool sdkOption, bool fillDefaults);
  void updateMediaConfiguration(int mediaType, bool enable);
  void enableAudio(bool enable) { updateMediaConfiguration(vloxdk::kMediaAudio, enable); }
  void enableVideo(bool enable) { updateMediaConfiguration(vloxdk::kMediaVideo, enable); }
  void enableDeskshare(bool enable) { updateMediaConfiguration(vloxdk::kMediaDeskshare, enable); }
  void enableTranscript(bool enable) { updateMediaConfiguration(vloxdk::kMediaTranscript, enable); }
  void setAudioParams(const AudioParams& params);
  void setVideoParams(const VideoParams& params);
  void setDeskshareParams(const DeskshareParams& params);

  // Callback registrations, setOnJoinConfirm to setOnEventEx (callback_kinds.h).
  // An empty function removes the callback.
#define VLOX_DECLARE_REGISTRATION(Kind, member, Callback, Event, event) \
  void setOn##Kind(Callback cb);
  VLOX_CALLBACK_KINDS(VLOX_DECLARE_REGISTRATION)
#undef VLOX_DECLARE_REGISTRATION
  // A media registration that also offers memory for the kind's payloads
  // (media_memory.h); null memory is the one-argument form. The callback and
  // its memory are stored, and replaced, together.
  void setOnDeskshareData(MediaCallback cb, std::shared_ptr<MediaMemory> memory);
  void setOnAudioData(MediaCallback cb, std::shared_ptr<MediaMemory> memory);
  void setOnVideoData(MediaCallback cb, std::shared_ptr<MediaMemory> memory);
  void setOnTranscriptData(MediaCallback cb, std::shared_ptr<MediaMemory> memory);
  // Gives the callback in place for `mediaType` (vloxdk::kMediaVideo and its
  // siblings) other memory, null for none, keeping the callback and touching
  // nothing else (the library is not configured again). Answers false, and
  // keeps nothing, when the kind has no callback.
  bool setMediaMemory(int mediaType, std::shared_ptr<MediaMemory> memory);
  // Empties all nine callbacks (and the media kinds' memory) at once, with no other effect. Once it
  // has returned, no callback of this client runs or can start.
  void clearCallbacks();

  // Event subscriptions.
  void subscribeEvent(const std::vector<int>& events);
  void unsubscribeEvent(const std::vector<int>& events);

  void join(const std::string& uuid, const std::string& streamId, const std::string& signature,
            const std::string& url, int n);

  // Handlers of the library's callback table. No exception leaves them: a
  // notification that fails is dropped.
  static void handleJoinConfirm(vlox_csdk* handle, int code);
  static void handleSessionUpdate(vlox_csdk* handle, int event, session_info* info);
  static void handleUserUpdate(vlox_csdk* handle, int event, participant_info* info);
  static void handleAudioData(vlox_csdk* handle, unsigned char* data, int size,
                              unsigned long timestamp, vlox_metadata* meta);
  static void handleVideoData(vlox_csdk* handle, unsigned char* data, int size,
                              unsigned long timestamp, vlox_metadata* meta);
  static void handleDsData(vlox_csdk* handle, unsigned char* data, int size,
                           unsigned long timestamp, vlox_metadata* meta);
  static void handleTranscriptData(vlox_csdk* handle, unsigned char* data, int size,
                                   unsigned long timestamp, vlox_metadata* meta);
  static void handleLeave(vlox_csdk* handle, int reason);
  static void handleEventEx(vlox_csdk* handle, const char* text, int length);

  // Read-only views of the state, for diagnostics and tests.
  vlox_csdk* sdkHandle() const { return sdk_handle_.load(); }
  int mediaTypes() const { return media_types_; }
  bool mediaConfigured() const { return media_configured_; }
  const MediaParams& mediaParams() const { return media_params_; }
  std::vector<int> subscribedEvents() const;
  std::vector<int> pendingSubscriptions() const;
  bool joinConfirmed() const;

 private:
  class Ref;

  // Runs with mutex_ held, from handleJoinConfirm.
  void processPendingSubscriptions();
  // The registered callback in `field` gets `event` and a `Record` built from
  // the library's `info` (a session or a participant).
  template <typename Record, typename Info, typename Callback>
  static void dispatchRecord(vlox_csdk* handle, int event, Info* info, Callback Client::*field);
  // The registered media callback in `field` (of media type `mediaType`) gets
  // a copy of the payload, made before the mutex is taken and only when a
  // callback is registered; into the kind's memory when it offers a block.
  static void dispatchMedia(vlox_csdk* handle, unsigned char* data, int size,
                            unsigned long timestamp, vlox_metadata* meta,
                            MediaCallback Client::*field, int mediaType);
  // The rest of dispatchMedia once `memory` gave `block`, holding the payload.
  void dispatchBlock(MediaMemory& memory, unsigned char* block, size_t size,
                     unsigned long timestamp, const Metadata& meta, MediaCallback Client::*field,
                     int mediaType);
  // The kind's memory, looked up under the mutex; null: none registered.
  std::shared_ptr<MediaMemory> mediaMemory(int mediaType) const;
  // Stores `cb` in `field` under the client's mutex.
  template <typename Callback>
  void storeCallback(Callback Client::*field, Callback cb);
  void setMediaCallback(MediaCallback Client::*field, MediaCallback cb, int mediaType,
                        std::shared_ptr<MediaMemory> memory);
  // Validates and stores a parameter record, then sends the configuration again
  // while the kind is on; a refusal of the library only warns.
  template <typename Record>
  void storeParams(const Record& params, void (MediaParams::*store)(const Record&), int mediaType,
                   const char* warning);
  void forget(vlox_csdk* handle);

  mutable std::mutex mutex_;
  // Written on the driving thread, read by the join-confirm flush on the
  // library's thread: atomic.
  std::atomic<vlox_csdk*> sdk_handle_;
  std::string uuid_;
  std::string stream_id_;
  int media_types_ = 0;
  bool media_configured_ = false;
  MediaParams media_params_;
  // The nine callbacks, join_confirm_callback_ to event_ex_callback_.
#define VLOX_DECLARE_CALLBACK(Kind, member, Callback, Event, event) Callback member##_callback_;
  VLOX_CALLBACK_KINDS(VLOX_DECLARE_CALLBACK)
#undef VLOX_DECLARE_CALLBACK
  // The media-type bits whose callback is registered. Written with the
  // callbacks under mutex_; read before it by the media handlers, which copy
  // nothing for a kind without a callback.
  std::atomic<int> media_callbacks_{0};
  // Per media kind (by its bit's place: audio, video, desktop share,
  // transcript), the memory registered with its callback, under mutex_; and
  // the smallest payload it is asked for (none: SIZE_MAX), read before the
  // mutex like media_callbacks_.
  std::array<std::shared_ptr<MediaMemory>, 4> media_memory_;
  std::array<std::atomic<size_t>, 4> media_memory_smallest_{
      {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX}};
  std::vector<int> subscribed_events_;
  bool join_confirmed_ = false;
  std::vector<int> pending_subscriptions_;
  // Handlers currently using this client. Raised only under registry_mutex_,
  // together with the lookup, so it cannot rise once the client is unregistered.
  std::atomic<int> handlers_in_flight_{0};

  static NoDestroy<std::unordered_map<vlox_csdk*, Client*>> sdk_registry_;
  static NoDestroy<std::mutex> registry_mutex_;
};

}  // namespace vlox
