// Type declarations of the vlox module: the class Client with its parameter
// records and callback arguments, and the constants exported beside it.
// Everything here is defined by build/Release/vlox.node; index.js and index.mjs
// add nothing of their own.

/// <reference types="node" />

/** Audio parameters for {@link Client.setAudioParams}. A field that is missing, undefined or not a number keeps its default. */
export interface AudioParams {
  /** An {@link AudioContentType} code; default 2 (RAW_AUDIO). */
  contentType?: AudioContentTypeValue | undefined;
  /** An {@link AudioCodec} code; default 4 (OPUS). */
  codec?: AudioCodecValue | undefined;
  /** An {@link AudioSampleRate} code (not a rate in hertz); default 3 (SR_48K). */
  sampleRate?: AudioSampleRateValue | undefined;
  /** An {@link AudioChannel} code; default 2 (STEREO). */
  channel?: AudioChannelValue | undefined;
  /** An {@link AudioDataOption} code; default 2 (AUDIO_MULTI_STREAMS). */
  dataOpt?: AudioDataOptionValue | undefined;
  /** Frame duration in milliseconds; default 20. */
  duration?: number | undefined;
  /** Samples per frame; default 960. */
  frameSize?: number | undefined;
}

/** Video parameters for {@link Client.setVideoParams}. A field that is missing, undefined or not a number stays 0. */
export interface VideoParams {
  /** A {@link VideoContentType} code. */
  contentType?: VideoContentTypeValue | undefined;
  /** A {@link VideoCodec} code. */
  codec?: VideoCodecValue | undefined;
  /** A {@link VideoResolution} code; must be set. */
  resolution?: VideoResolutionValue | undefined;
  /** A {@link VideoDataOption} code. */
  dataOpt?: VideoDataOptionValue | undefined;
  /** Frames per second. */
  fps?: number | undefined;
}

/** Desktop-share parameters for {@link Client.setDeskshareParams}. A field that is missing, undefined or not a number stays 0. */
export interface DeskshareParams {
  /** A {@link VideoContentType} code. */
  contentType?: VideoContentTypeValue | undefined;
  /** A {@link VideoCodec} code. */
  codec?: VideoCodecValue | undefined;
  /** A {@link VideoResolution} code. */
  resolution?: VideoResolutionValue | undefined;
  /** Frames per second. */
  fps?: number | undefined;
}

/** The sender of a media payload. */
export interface MediaMetadata {
  /** The user's name; "" when the stream gives none. */
  userName: string;
  /** The user's id. */
  userId: number;
}

/**
 * Receives one media payload: its own copy of the bytes, their count (equal to
 * `data.length`, never 0), the stream's timestamp (exact up to 2 ** 53) and the
 * sender.
 */
export type MediaDataCallback = (
  data: Buffer,
  length: number,
  timestamp: number,
  metadata: MediaMetadata,
) => void;

/** The session carried by a session update. */
export interface Session {
  sessionId: string;
  streamId: string;
  meetingId: string;
  statTime: number;
  /** {@link SESS_STATUS_ACTIVE}, {@link SESS_STATUS_PAUSED} or another code of the stream. */
  status: number;
  /** True exactly when `status` is {@link SESS_STATUS_ACTIVE} (0). */
  isActive: boolean;
  /** True exactly when `status` is {@link SESS_STATUS_PAUSED} (1). */
  isPaused: boolean;
}

/** The participant carried by a user update. */
export interface Participant {
  id: number;
  /** "" when the stream gives none. */
  name: string;
}

/** Receives the code of the join confirmation: {@link VLOX_SDK_OK} (0) or a failure code. */
export type JoinConfirmCallback = (code: ResultCodeValue) => void;
/** Receives a session event ({@link SESSION_EVENT_ADD} to {@link SESSION_EVENT_RESUME}) and the session. */
export type SessionUpdateCallback = (event: SessionEventValue, session: Session) => void;
/** Receives a user event ({@link USER_JOIN} or {@link USER_LEAVE}) and the participant. */
export type UserUpdateCallback = (event: UserEventValue, participant: Participant) => void;
/** Receives the reason the stream ended, a {@link StopReason} code. */
export type LeaveCallback = (reason: StopReasonValue) => void;
/** Receives the text of an extended event. */
export type EventExCallback = (text: string) => void;

/**
 * A client of one stream. Callbacks run on the script thread from the event
 * loop, never inside the call that caused them; notifications of one kind
 * arrive in order, with no order across kinds.
 *
 * From a successful `join()` until `release()` or its leave notice the module
 * holds the client, and the client holds the event loop, so a stream is never
 * lost to garbage collection. Each join starts a hold of its own: joining again
 * (from `onLeave`, say) is held until the new stream's leave notice, and the
 * notice of an earlier stream still queued then ends nothing. Before and after that its callbacks keep nothing
 * alive: a script ends by itself once its clients are released or their
 * streams have ended. `release()` lets the client's script functions go.
 */
export class Client {
  /**
   * Creates a client and its library handle; arguments are ignored.
   * @throws {Error} "Failed to allocate VLOX SDK instance" when the library gives no handle.
   */
  constructor();

  /**
   * Starts the library for the whole process. A missing or mistyped argument takes its default: "", 1 and none.
   * @throws {Error} "Failed to initialize VLOX SDK" when the library refuses.
   */
  static initialize(arg1?: string, arg2?: number, arg3?: string): true;

  /** Stops the library for the whole process; never throws. No client is released by it. */
  static uninitialize(): true;

  /**
   * Joins the stream; `n` is cut to a 32-bit integer, -1 when missing. Afterwards `uuid()` and `streamId()` return the first two arguments.
   * @throws {TypeError} "Wrong number of arguments" with fewer than four arguments; "Wrong arguments" when one of the first four is not a string.
   * @throws {Error} "set_callbacks failed: ..." or "join failed: ..." when the library refuses, e.g. "join failed: Invalid arguments".
   */
  join(uuid: string, streamId: string, signature: string, url: string, n?: number): true;

  /**
   * Lets the library do its pending work; callbacks it raises run after this returns.
   * Needed only with a library that reports inside poll; one that reports on its own thread needs no poll.
   * @throws {Error} "poll failed: ..." when the library refuses, e.g. "poll failed: Invalid status".
   */
  poll(): true;

  /**
   * Gives the library handle back and drops the event subscriptions; callbacks and media settings stay.
   * @throws {Error} "release failed: ..." when the library refuses; the client is released all the same.
   */
  release(): true;

  /** The uuid of the last successful join; "" before the first. */
  uuid(): string;

  /** The stream id of the last successful join; "" before the first. */
  streamId(): string;

  /**
   * Switches audio on or off.
   * @throws {TypeError} "Boolean argument expected" unless `enable` is a boolean.
   */
  enableAudio(enable: boolean): true;

  /**
   * Switches video on or off.
   * @throws {TypeError} "Boolean argument expected" unless `enable` is a boolean.
   */
  enableVideo(enable: boolean): true;

  /**
   * Switches the transcript on or off.
   * @throws {TypeError} "Boolean argument expected" unless `enable` is a boolean.
   */
  enableTranscript(enable: boolean): true;

  /**
   * Sets the desktop-share parameters; desktop share itself is switched on by {@link Client.onDeskshareData}.
   * @throws {TypeError} "Object argument expected" unless `params` is an object.
   * @throws {Error} when the record is refused, e.g. "DeskshareParams: fps must be > 0 for H264 codec".
   */
  setDeskshareParams(params: DeskshareParams): true;

  /**
   * Sets the audio parameters.
   * @throws {TypeError} "Object argument expected" unless `params` is an object.
   * @throws {Error} when the record is refused, e.g. "AudioParams: codec must be set (e.g., OPUS=4)".
   */
  setAudioParams(params: AudioParams): true;

  /**
   * Sets the video parameters.
   * @throws {TypeError} "Object argument expected" unless `params` is an object.
   * @throws {Error} when the record is refused, e.g. "VideoParams: resolution must be set (e.g., HD=2)".
   */
  setVideoParams(params: VideoParams): true;

  /**
   * Sets the function that receives the join confirmation, replacing the one before. Keeps the process alive (see {@link Client}).
   * @throws {TypeError} "Function argument expected" unless `callback` is a function.
   */
  onJoinConfirm(callback: JoinConfirmCallback): true;

  /**
   * Sets the function that receives session updates, replacing the one before. Keeps the process alive (see {@link Client}).
   * @throws {TypeError} "Function argument expected" unless `callback` is a function.
   */
  onSessionUpdate(callback: SessionUpdateCallback): true;

  /**
   * Sets the function that receives participant updates and subscribes to the active-speaker, participant-join and participant-leave events. Keeps the process alive (see {@link Client}).
   * @throws {TypeError} "Function argument expected" unless `callback` is a function.
   * @throws {Error} "SDK not initialized" after `release()`, or "subscribe_event failed" when the library refuses the subscription; the function is set all the same.
   */
  onUserUpdate(callback: UserUpdateCallback): true;

  /**
   * Sets the function that receives desktop-share data and switches desktop share on. Keeps the process alive (see {@link Client}).
   * @throws {TypeError} "Function argument expected" unless `callback` is a function.
   */
  onDeskshareData(callback: MediaDataCallback): true;

  /**
   * Sets the function that receives audio data and switches audio on. Keeps the process alive (see {@link Client}).
   * @throws {TypeError} "Function argument expected" unless `callback` is a function.
   */
  onAudioData(callback: MediaDataCallback): true;

  /**
   * Sets the function that receives video data and switches video on. Keeps the process alive (see {@link Client}).
   * @throws {TypeError} "Function argument expected" unless `callback` is a function.
   */
  onVideoData(callback: MediaDataCallback): true;

  /**
   * Sets the function that receives transcript data and switches the transcript on. Keeps the process alive (see {@link Client}).
   * @throws {TypeError} "Function argument expected" unless `callback` is a function.
   */
  onTranscriptData(callback: MediaDataCallback): true;

  /**
   * Sets the function that receives the end of the stream with its reason. Keeps the process alive (see {@link Client}).
   * @throws {TypeError} "Function argument expected" unless `callback` is a function.
   */
  onLeave(callback: LeaveCallback): true;

  /**
   * Sets the function that receives extended events as text. Keeps the process alive (see {@link Client}).
   * @throws {TypeError} "Function argument expected" unless `callback` is a function.
   */
  onEventEx(callback: EventExCallback): true;

  /**
   * Subscribes to event types ({@link EventType} codes); before the join is confirmed they wait and are sent with the confirmation.
   * @throws {TypeError} "Array of event types expected" unless `types` is an Array; a TypeError for an element that is not a number.
   * @throws {Error} "SDK not initialized" after `release()` (unless `types` is empty), or "subscribe_event failed" when the library refuses.
   */
  subscribeEvent(types: number[]): true;

  /**
   * Unsubscribes from event types ({@link EventType} codes).
   * @throws {TypeError} "Array of event types expected" unless `types` is an Array; a TypeError for an element that is not a number.
   * @throws {Error} "SDK not initialized" after `release()` (unless `types` is empty), or "unsubscribe_event failed: ..." when the library refuses.
   */
  unsubscribeEvent(types: number[]): true;
}

// Media-type bits. MEDIA_TYPE_ALL is a bit of its own, not the union of the others.
export const MEDIA_TYPE_AUDIO: 1;
export const MEDIA_TYPE_VIDEO: 2;
export const MEDIA_TYPE_DESKSHARE: 4;
export const MEDIA_TYPE_TRANSCRIPT: 8;
export const MEDIA_TYPE_CHAT: 16;
export const MEDIA_TYPE_ALL: 32;

// Event codes of a session update.
export const SESSION_EVENT_ADD: 1;
export const SESSION_EVENT_STOP: 2;
export const SESSION_EVENT_PAUSE: 3;
export const SESSION_EVENT_RESUME: 4;

// Event codes of a user update.
export const USER_JOIN: 0;
export const USER_LEAVE: 1;

// Event types for subscribeEvent and unsubscribeEvent.
export const EVENT_UNDEFINED: 0;
export const EVENT_FIRST_PACKET_TIMESTAMP: 1;
export const EVENT_ACTIVE_SPEAKER_CHANGE: 2;
export const EVENT_PARTICIPANT_JOIN: 3;
export const EVENT_PARTICIPANT_LEAVE: 4;
export const EVENT_SHARING_START: 5;
export const EVENT_SHARING_STOP: 6;
export const EVENT_MEDIA_CONNECTION_INTERRUPTED: 7;
export const EVENT_CONSUMER_ANSWERED: 8;
export const EVENT_CONSUMER_END: 9;
export const EVENT_USER_ANSWERED: 10;
export const EVENT_USER_END: 11;
export const EVENT_USER_HOLD: 12;
export const EVENT_USER_UNHOLD: 13;

// Result codes of the library.
export const VLOX_SDK_FAILURE: -1;
export const VLOX_SDK_OK: 0;
export const VLOX_SDK_TIMEOUT: 1;
export const VLOX_SDK_NOT_EXIST: 2;
export const VLOX_SDK_WRONG_TYPE: 3;
export const VLOX_SDK_INVALID_STATUS: 4;
export const VLOX_SDK_INVALID_ARGS: 5;

// Session status codes.
export const SESS_STATUS_ACTIVE: 0;
export const SESS_STATUS_PAUSED: 1;

/** Content types of audio parameters. */
export const AudioContentType: {
  readonly UNDEFINED: 0;
  readonly RTP: 1;
  readonly RAW_AUDIO: 2;
  readonly FILE_STREAM: 4;
  readonly TEXT: 5;
};

/** Audio codecs. */
export const AudioCodec: {
  readonly UNDEFINED: 0;
  readonly L16: 1;
  readonly G711: 2;
  readonly G722: 3;
  readonly OPUS: 4;
};

/** Audio sample rates; OPUS needs SR_48K. */
export const AudioSampleRate: {
  readonly SR_8K: 0;
  readonly SR_16K: 1;
  readonly SR_32K: 2;
  readonly SR_48K: 3;
};

/** Audio channel layouts. */
export const AudioChannel: {
  readonly MONO: 1;
  readonly STEREO: 2;
};

/** Whether audio arrives mixed or one stream per participant. */
export const AudioDataOption: {
  readonly UNDEFINED: 0;
  readonly AUDIO_MIXED_STREAM: 1;
  readonly AUDIO_MULTI_STREAMS: 2;
};

/** Content types of video and desktop-share parameters. */
export const VideoContentType: {
  readonly UNDEFINED: 0;
  readonly RTP: 1;
  readonly RAW_VIDEO: 3;
  readonly FILE_STREAM: 4;
  readonly TEXT: 5;
};

/** Video codecs; JPG and PNG allow at most 5 fps, H264 1 to 30. */
export const VideoCodec: {
  readonly UNDEFINED: 0;
  readonly JPG: 5;
  readonly PNG: 6;
  readonly H264: 7;
};

/** Video resolutions. */
export const VideoResolution: {
  readonly SD: 1;
  readonly HD: 2;
  readonly FHD: 3;
  readonly QHD: 4;
};

/** Which video view arrives. */
export const VideoDataOption: {
  readonly UNDEFINED: 0;
  readonly VIDEO_SINGLE_ACTIVE_STREAM: 3;
  readonly VIDEO_MIXED_SPEAKER_VIEW: 4;
  readonly VIDEO_MIXED_GALLERY_VIEW: 5;
};

/** The media-type bits under shorter names. */
export const MediaDataType: {
  readonly UNDEFINED: 0;
  readonly AUDIO: 1;
  readonly VIDEO: 2;
  readonly DESKSHARE: 4;
  readonly TRANSCRIPT: 8;
  readonly CHAT: 16;
  readonly ALL: 32;
};

/** Session states, for scripts; the module reads none of them. */
export const SessionState: {
  readonly INACTIVE: 0;
  readonly INITIALIZE: 1;
  readonly STARTED: 2;
  readonly PAUSED: 3;
  readonly RESUMED: 4;
  readonly STOPPED: 5;
};

/** Stream states, for scripts; the module reads none of them. */
export const StreamState: {
  readonly INACTIVE: 0;
  readonly ACTIVE: 1;
  readonly INTERRUPTED: 2;
  readonly TERMINATING: 3;
  readonly TERMINATED: 4;
};

/** The event types under shorter names. */
export const EventType: {
  readonly UNDEFINED: 0;
  readonly FIRST_PACKET_TIMESTAMP: 1;
  readonly ACTIVE_SPEAKER_CHANGE: 2;
  readonly PARTICIPANT_JOIN: 3;
  readonly PARTICIPANT_LEAVE: 4;
  readonly SHARING_START: 5;
  readonly SHARING_STOP: 6;
  readonly MEDIA_CONNECTION_INTERRUPTED: 7;
  readonly CONSUMER_ANSWERED: 8;
  readonly CONSUMER_END: 9;
  readonly USER_ANSWERED: 10;
  readonly USER_END: 11;
  readonly USER_HOLD: 12;
  readonly USER_UNHOLD: 13;
};

/** Message types of the stream protocol, for scripts; the module reads none of them. */
export const MessageType: {
  readonly UNDEFINED: 0;
  readonly SIGNALING_HAND_SHAKE_REQ: 1;
  readonly SIGNALING_HAND_SHAKE_RESP: 2;
  readonly DATA_HAND_SHAKE_REQ: 3;
  readonly DATA_HAND_SHAKE_RESP: 4;
  readonly EVENT_SUBSCRIPTION: 5;
  readonly EVENT_UPDATE: 6;
  readonly CLIENT_READY_ACK: 7;
  readonly STREAM_STATE_UPDATE: 8;
  readonly SESSION_STATE_UPDATE: 9;
  readonly SESSION_STATE_REQ: 10;
  readonly SESSION_STATE_RESP: 11;
  readonly KEEP_ALIVE_REQ: 12;
  readonly KEEP_ALIVE_RESP: 13;
  readonly MEDIA_DATA_AUDIO: 14;
  readonly MEDIA_DATA_VIDEO: 15;
  readonly MEDIA_DATA_SHARE: 16;
  readonly MEDIA_DATA_TRANSCRIPT: 17;
  readonly MEDIA_DATA_CHAT: 18;
};

/** Reasons the stream ended, as given to {@link Client.onLeave}; the module reads none of them. */
export const StopReason: {
  readonly UNDEFINED: 0;
  readonly STOP_BC_HOST_TRIGGERED: 1;
  readonly STOP_BC_USER_TRIGGERED: 2;
  readonly STOP_BC_USER_LEFT: 3;
  readonly STOP_BC_USER_EJECTED: 4;
  readonly STOP_BC_APP_DISABLED_BY_HOST: 5;
  readonly STOP_BC_MEETING_ENDED: 6;
  readonly STOP_BC_STREAM_CANCELED: 7;
  readonly STOP_BC_STREAM_REVOKED: 8;
  readonly STOP_BC_ALL_APPS_DISABLED: 9;
  readonly STOP_BC_INTERNAL_EXCEPTION: 10;
  readonly STOP_BC_CONNECTION_TIMEOUT: 11;
  readonly STOP_BC_MEETING_CONNECTION_INTERRUPTED: 12;
  readonly STOP_BC_SIGNAL_CONNECTION_INTERRUPTED: 13;
  readonly STOP_BC_DATA_CONNECTION_INTERRUPTED: 14;
  readonly STOP_BC_SIGNAL_CONNECTION_CLOSED_ABNORMALLY: 15;
  readonly STOP_BC_DATA_CONNECTION_CLOSED_ABNORMALLY: 16;
  readonly STOP_BC_EXIT_SIGNAL: 17;
  readonly STOP_BC_AUTHENTICATION_FAILURE: 18;
};

// The values of each enumeration, for annotating variables and parameters.
export type AudioContentTypeValue = (typeof AudioContentType)[keyof typeof AudioContentType];
export type AudioCodecValue = (typeof AudioCodec)[keyof typeof AudioCodec];
export type AudioSampleRateValue = (typeof AudioSampleRate)[keyof typeof AudioSampleRate];
export type AudioChannelValue = (typeof AudioChannel)[keyof typeof AudioChannel];
export type AudioDataOptionValue = (typeof AudioDataOption)[keyof typeof AudioDataOption];
export type VideoContentTypeValue = (typeof VideoContentType)[keyof typeof VideoContentType];
export type VideoCodecValue = (typeof VideoCodec)[keyof typeof VideoCodec];
export type VideoResolutionValue = (typeof VideoResolution)[keyof typeof VideoResolution];
export type VideoDataOptionValue = (typeof VideoDataOption)[keyof typeof VideoDataOption];
export type MediaDataTypeValue = (typeof MediaDataType)[keyof typeof MediaDataType];
export type SessionStateValue = (typeof SessionState)[keyof typeof SessionState];
export type StreamStateValue = (typeof StreamState)[keyof typeof StreamState];
export type EventTypeValue = (typeof EventType)[keyof typeof EventType];
export type MessageTypeValue = (typeof MessageType)[keyof typeof MessageType];
export type StopReasonValue = (typeof StopReason)[keyof typeof StopReason];
/** The library's result codes, {@link VLOX_SDK_FAILURE} to {@link VLOX_SDK_INVALID_ARGS}. */
export type ResultCodeValue =
  | typeof VLOX_SDK_FAILURE
  | typeof VLOX_SDK_OK
  | typeof VLOX_SDK_TIMEOUT
  | typeof VLOX_SDK_NOT_EXIST
  | typeof VLOX_SDK_WRONG_TYPE
  | typeof VLOX_SDK_INVALID_STATUS
  | typeof VLOX_SDK_INVALID_ARGS;
/** The event codes of a session update. */
export type SessionEventValue =
  | typeof SESSION_EVENT_ADD
  | typeof SESSION_EVENT_STOP
  | typeof SESSION_EVENT_PAUSE
  | typeof SESSION_EVENT_RESUME;
/** The event codes of a user update. */
export type UserEventValue = typeof USER_JOIN | typeof USER_LEAVE;
