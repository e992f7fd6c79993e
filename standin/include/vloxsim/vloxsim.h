// Control interface of the stand-in libvloxdk.so.0, for tests and tools only.
// It is not part of the library's C interface: a real library has none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "vloxdk/vloxdk.h"

namespace vloxsim {

// Where a fired callback runs.
enum class Where {
  Caller,         // on the calling thread, before fire() returns
  LibraryThread,  // on the library's dispatch thread; fire() waits until it has run
  NextPoll,       // inside the next vlox_poll of the handle
};

enum class Kind {
  JoinConfirm,
  SessionUpdate,
  UserUpdate,
  AudioData,
  VideoData,
  DsData,
  TranscriptData,
  Leave,
  EventEx,
};

// One callback with the values it carries. Fields not used by a kind are ignored.
struct Event {
  Kind kind = Kind::JoinConfirm;
  int code = 0;  // join-confirm code, session/user event code, leave reason

  bool null_record = false;  // session/user update: pass a null record pointer

  // Session update. A guard value (<= 0xFFFF, 0 = null) replaces the pointer when set.
  std::string session_id;
  std::string stream_id;
  uintptr_t session_id_guard = UINTPTR_MAX;  // UINTPTR_MAX: use session_id
  uintptr_t stream_id_guard = UINTPTR_MAX;
  std::string meeting_id;  // copied into the 128-byte array, truncated to 128 bytes
  int stat_time = 0;
  int status = 0;

  // User update.
  int participant_id = 0;
  std::string participant_name;
  bool null_participant_name = false;

  // Media data.
  std::vector<unsigned char> payload;
  bool null_payload = false;
  bool override_size = false;  // pass `size` instead of payload.size()
  int size = 0;
  unsigned long timestamp = 0;
  bool null_metadata = false;
  std::string user_name;
  bool null_user_name = false;
  int user_id = 0;

  // Extended event.
  std::string text;
  bool null_text = false;
  bool override_length = false;  // pass `length` instead of text.size()
  int length = 0;
};

// One call the library received, with its arguments.
struct Call {
  std::string function;
  uint64_t handle = 0;               // handle id (see handleId), 0 for null or none
  bool null_handle = false;          // the handle argument was a null pointer
  std::vector<std::string> strings;  // string arguments in order
  std::vector<bool> null_strings;    // which of them were null pointers
  std::vector<int64_t> ints;         // integer arguments in order
  // vlox_config
  bool null_params = true;
  bool has_audio = false, has_video = false, has_ds = false;
  vlox_audio_params audio{};
  vlox_video_params video{};
  vlox_ds_params ds{};
  // vlox_subscribe_event / vlox_unsubscribe_event
  std::vector<int> events;
  // vlox_set_callbacks: whether every slot of the table was filled
  bool full_table = false;
  int result = 0;  // what the library answered
};

// Next `times` calls of `function` (e.g. "vlox_join") answer `code` without doing
// anything else. For "vlox_alloc" any code makes it return null.
void inject(const std::string& function, int code, int times = 1);

// Calls received since the last reset or clearCalls, oldest first.
std::vector<Call> calls();
std::vector<Call> calls(const std::string& function);
void clearCalls();

// Forgets injections, the call log and the lock-order mode, stops every simulated
// stream, forgets the meetings that outlive a stream (interrupt=, refuse=), and
// waits for callbacks fired on library threads. Live handles stay valid.
void reset();

// Small, stable id of a live handle (1, 2, ...), 0 for null or an unknown pointer.
uint64_t handleId(const vlox_csdk* handle);
vlox_csdk* handleById(uint64_t id);  // null when no live handle has that id
// Id of the handle the last vlox_alloc on the calling thread gave (0: none
// yet), so that threads making handles at once each see their own.
uint64_t lastHandleId();
// Id of the handle the last vlox_alloc of the process gave, on any thread.
uint64_t lastHandleIdOfProcess();

// Fires one callback of `handle` with the given values. Nothing happens when the
// handle has no callback table. Returns false when the handle is not live.
bool fire(vlox_csdk* handle, const Event& event, Where where = Where::Caller);

// Sends `count` payloads of `size` bytes of `kind` from a library thread as fast as
// it can (per_second 0) or paced at `per_second`. Each payload starts with the
// 8-byte CLOCK_MONOTONIC time of its sending in nanoseconds (when size >= 8), and
// the timestamp argument carries the same value. Returns at once. A flood stops
// when its handle is released; while a payload is being reported the handle's
// address is not given to a new handle.
void flood(vlox_csdk* handle, Kind kind, uint64_t count, int size, double per_second = 0);
// Waits until every flood has sent everything.
void waitFloods();
// Nanoseconds spent inside the handler for each flood payload, in order (the most
// recent flood only).
std::vector<uint64_t> floodHandlerNanos();

// Whether vlox_init is in force (process-wide).
bool initialized();

// A join whose URL is not "sim:" starts nothing and writes, once per process, a
// notice on standard error that this is the stand-in. Tests that join such URLs
// to fire callbacks themselves call this first to keep standard error to themselves.
void silenceForeignJoinNotice();

// Lock-order mode. The next `times` calls of `function` with a live handle first
// make a new library thread report `event` to that handle, through its callback
// table, and wait until the handler has returned, as a real library may. This
// comes before anything else the call does, injected results included. The
// functions that take a handle qualify: vlox_set_callbacks, vlox_join, vlox_poll,
// vlox_release, vlox_config, vlox_subscribe_event and vlox_unsubscribe_event.
// A caller that holds a lock the handler needs would wait for ever; the library
// waits `patience` at most, then says so on standard error, counts the report as
// stalled and goes on with the call.
void reportFirst(const std::string& function, const Event& event, int times = 1,
                 std::chrono::milliseconds patience = std::chrono::seconds(10));

// One report made by the lock-order mode.
struct FirstReport {
  std::string function;  // the call that made it
  uint64_t handle = 0;   // handle id
  bool stalled = false;  // the handler had not returned when the patience ran out
};
// The reports made since the last reset, oldest first.
std::vector<FirstReport> firstReports();

}  // namespace vloxsim
