/*
 * C interface of the streaming library libvloxdk.so.0, as far as vlox relies
 * on it. Layouts are those of the library's ABI on x86-64 Linux; they are
 * checked at compile time below, so a change here cannot go unnoticed.
 */
#ifndef VLOX_VLOXDK_H
#define VLOX_VLOXDK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of one stream connection. */
typedef struct vlox_csdk vlox_csdk;

/* User data that comes with each media frame. */
typedef struct vlox_metadata {
  const char* user_name; /* NUL-terminated, may be null */
  int user_id;
} vlox_metadata;

/* One participant of a user update. */
typedef struct participant_info {
  int participant_id;
  const char* participant_name; /* NUL-terminated, may be null */
} participant_info;

/* One session of a session update. */
typedef struct session_info {
  const char* session_id; /* null or <= 0xFFFF means "no id" */
  const char* stream_id;  /* same rule as session_id */
  char meeting_id[128];   /* NUL-terminated unless all 128 bytes are used */
  int stat_time;
  int status;
} session_info;

typedef struct vlox_audio_params {
  int content_type;
  int codec;
  int sample_rate;
  int channel;
  int data_opt;
  int duration;
  int frame_size;
} vlox_audio_params;

typedef struct vlox_video_params {
  int content_type;
  int codec;
  int resolution;
  int data_opt;
  int fps;
} vlox_video_params;

typedef struct vlox_ds_params {
  int content_type;
  int codec;
  int resolution;
  int fps;
} vlox_ds_params;

typedef struct vlox_media_params {
  vlox_audio_params* audio_params; /* null when not configured */
  vlox_video_params* video_params;
  vlox_ds_params* ds_params;
} vlox_media_params;

typedef void (*vlox_join_confirm_fn)(vlox_csdk*, int);
typedef void (*vlox_session_update_fn)(vlox_csdk*, int, session_info*);
typedef void (*vlox_user_update_fn)(vlox_csdk*, int, participant_info*);
typedef void (*vlox_media_data_fn)(vlox_csdk*, unsigned char*, int, unsigned long, vlox_metadata*);
typedef void (*vlox_leave_fn)(vlox_csdk*, int);
typedef void (*vlox_event_ex_fn)(vlox_csdk*, const char*, int);

/* Handler table handed to vlox_set_callbacks; it lives only during the call. */
typedef struct vlox_callbacks {
  vlox_join_confirm_fn on_join_confirm;
  vlox_session_update_fn on_session_update;
  vlox_user_update_fn on_user_update;
  vlox_media_data_fn on_audio_data;
  vlox_media_data_fn on_video_data;
  vlox_media_data_fn on_ds_data;
  vlox_media_data_fn on_transcript_data;
  vlox_leave_fn on_leave;
  vlox_event_ex_fn on_event_ex;
} vlox_callbacks;

/* Every function but vlox_alloc and vlox_uninit answers 0 for success. */
vlox_csdk* vlox_alloc(void);
int vlox_init(const char* arg1, int arg2, const char* arg3);
void vlox_uninit(void);
int vlox_set_callbacks(vlox_csdk* handle, vlox_callbacks* callbacks);
int vlox_join(vlox_csdk* handle, const char* s1, const char* s2, const char* s3, const char* s4,
              int n);
int vlox_poll(vlox_csdk* handle);
int vlox_release(vlox_csdk* handle);
int vlox_config(vlox_csdk* handle, vlox_media_params* params, int media_types, int option);
int vlox_subscribe_event(vlox_csdk* handle, int* events, int count);
int vlox_unsubscribe_event(vlox_csdk* handle, int* events, int count);

#ifdef __cplusplus
} /* extern "C" */

#include <cstddef>

static_assert(sizeof(vlox_metadata) == 16 && offsetof(vlox_metadata, user_id) == 8,
              "vlox_metadata layout");
static_assert(offsetof(participant_info, participant_name) == 8, "participant_info layout");
static_assert(offsetof(session_info, stream_id) == 8 && offsetof(session_info, meeting_id) == 16 &&
                  offsetof(session_info, stat_time) == 144 && offsetof(session_info, status) == 148,
              "session_info layout");
static_assert(sizeof(vlox_audio_params) == 28 && offsetof(vlox_audio_params, codec) == 4 &&
                  offsetof(vlox_audio_params, sample_rate) == 8 &&
                  offsetof(vlox_audio_params, channel) == 12 &&
                  offsetof(vlox_audio_params, data_opt) == 16 &&
                  offsetof(vlox_audio_params, duration) == 20 &&
                  offsetof(vlox_audio_params, frame_size) == 24,
              "vlox_audio_params layout");
static_assert(sizeof(vlox_video_params) == 20 && offsetof(vlox_video_params, resolution) == 8 &&
                  offsetof(vlox_video_params, data_opt) == 12 &&
                  offsetof(vlox_video_params, fps) == 16,
              "vlox_video_params layout");
static_assert(sizeof(vlox_ds_params) == 16 && offsetof(vlox_ds_params, resolution) == 8 &&
                  offsetof(vlox_ds_params, fps) == 12,
              "vlox_ds_params layout");
static_assert(sizeof(vlox_media_params) == 24 && offsetof(vlox_media_params, video_params) == 8 &&
                  offsetof(vlox_media_params, ds_params) == 16,
              "vlox_media_params layout");
static_assert(sizeof(vlox_callbacks) == 9 * sizeof(void*), "vlox_callbacks layout");
#endif

#endif /* VLOX_VLOXDK_H */
