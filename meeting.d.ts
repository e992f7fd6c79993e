// Type declarations of vlox/meeting: Meeting.join(), its events, its media
// consumers with their bounds, and VloxError.

/// <reference types="node" />

import { EventEmitter } from 'node:events';
import { Readable } from 'node:stream';
import type { Client, Session } from './index.js';

/** What a consumer does when a frame does not fit its bound. */
export type OverflowPolicy = 'drop-oldest' | 'drop-newest' | 'error';

/** A consumer's bound: bytes it may hold, and its policy. */
export interface Bound {
  /** Bytes of frames queued for the consumer; a positive integer up to 2^53-1, or Infinity. */
  maxBytes?: number | undefined;
  /** Default 'drop-oldest' for video and desktop share, 'error' for audio and transcript. */
  policy?: OverflowPolicy | undefined;
}

export interface AudioOptions extends Bound {
  /** 'L16' (default), 'G711', 'G722', 'OPUS', or an AudioCodec code. */
  codec?: 'L16' | 'G711' | 'G722' | 'OPUS' | number | undefined;
  /**
   * Hz: 8000, 16000, 32000 or 48000; by default the codec's own. G711 carries 8000 only,
   * G722 16000 only, OPUS 48000 only; L16 any (default 16000).
   */
  sampleRate?: 8000 | 16000 | 32000 | 48000 | undefined;
  /** 1 (default) or 2. */
  channels?: 1 | 2 | undefined;
  /** Frame duration in ms (default 20); the frame size is derived. */
  frameMs?: number | undefined;
  /** 'separate' (default): one stream per participant; 'mixed': one mix. */
  streams?: 'separate' | 'mixed' | undefined;
}

export interface PictureOptions extends Bound {
  /** 'JPG' (default), 'PNG', 'H264', or a VideoCodec code. */
  codec?: 'JPG' | 'JPEG' | 'PNG' | 'H264' | number | undefined;
  /** 'SD', 'HD' (default), 'FHD', 'QHD', or a VideoResolution code. */
  resolution?: 'SD' | 'HD' | 'FHD' | 'QHD' | number | undefined;
  /** Frames per second: default 2 for video, 1 for desktop share; 1 to 5 for JPG and PNG, 1 to 30 for H264. */
  fps?: number | undefined;
}

export interface VideoOptions extends PictureOptions {
  /** 'active-speaker' (default), 'speaker' or 'gallery'. */
  view?: 'active-speaker' | 'speaker' | 'gallery' | undefined;
}

export interface JoinOptions {
  uuid: string;
  streamId: string;
  signature: string;
  /** A `sim:` URL plays the stand-in library's simulated meeting. */
  url: string;
  audio?: boolean | AudioOptions | undefined;
  video?: boolean | VideoOptions | undefined;
  deskshare?: boolean | PictureOptions | undefined;
  transcript?: boolean | Bound | undefined;
  /** Further event types to subscribe to (EventType names or codes). */
  events?: Array<string | number> | undefined;
  /** Ms to wait for the join confirmation, up to 2^31-1; default 30000; Infinity waits forever. */
  timeout?: number | undefined;
  /** Aborts the join; aborted later, it leaves the meeting. */
  signal?: AbortSignal | undefined;
  /** Ms between polls of the library, up to 2^31-1; default 10; 0 never polls. */
  pollInterval?: number | undefined;
  /**
   * Joining again after a stream ends for a connection reason (stop reasons 10 to 16):
   * true or absent for the defaults, false for never, or the attempts and delays.
   */
  reconnect?: boolean | ReconnectOptions | undefined;
}

export interface ReconnectOptions {
  /** Attempts after one drop; default 5. 0 never joins again. */
  attempts?: number | undefined;
  /** Ms before the first attempt, doubled for each next one, with up to as much again at random; default 250. */
  minDelay?: number | undefined;
  /** Ms any delay stays within; default 10000. */
  maxDelay?: number | undefined;
}

/** A participant. */
export interface Participant {
  id: number;
  name: string;
  /**
   * Ms of stream time of the join (participantJoined) or leave (participantLeft), when the
   * library gives it (its PARTICIPANT_JOIN and PARTICIPANT_LEAVE events). A notice that comes
   * after the event fills it in on the same object.
   */
  timestamp?: number;
}

/** What every media frame has. */
export interface MediaFrame {
  /** The payload, the consumer's own: PCM or codec packets for audio, JPEG, PNG or H264 for pictures, UTF-8 for transcript. */
  data: Buffer;
  /** Milliseconds of stream time. */
  timestamp: number;
  /** The participant's; null for mixed audio (`streams: 'mixed'`), which is nobody's. */
  userId: number | null;
  userName: string | null;
}

/** A frame of a participant. */
export interface Frame extends MediaFrame {
  userId: number;
  userName: string;
}

/** One audio frame and its format. */
export interface AudioFrame extends MediaFrame {
  codec: 'L16' | 'G711' | 'G722' | 'OPUS';
  /** Hz: the codec's own (G711 8000, G722 16000, OPUS 48000) or the PCM's. */
  sampleRate: number;
  channels: 1 | 2;
  /** Samples per channel in this frame (for Opus, from the packet's header). */
  samplesPerChannel?: number;
}

/** One picture: a video or desktop-share frame. */
export interface PictureFrame extends Frame {
  codec: 'JPG' | 'PNG' | 'H264';
  width: number;
  height: number;
  /** Whether it decodes alone: an H264 access unit with an IDR slice; always true for JPG and PNG. */
  keyFrame: boolean;
}

/** One transcript frame, with its text. */
export interface TranscriptFrame extends Frame {
  text: string;
}

export interface TranscriptLine {
  text: string;
  timestamp: number;
  userId: number;
  userName: string;
}

/** A session update. */
export interface SessionInfo extends Session {
  /** The session event code (SESSION_EVENT_ADD 1 ... SESSION_EVENT_RESUME 4). */
  event: number;
  type: 'add' | 'stop' | 'pause' | 'resume' | 'unknown';
}

/** An extended event: its parsed JSON, its type, and the raw text. */
export interface ExtendedEvent {
  /** The JSON's "event" string, e.g. "PARTICIPANT_JOIN"; undefined when there is none. */
  type: string | undefined;
  /** The parsed JSON; undefined when the text is no JSON. */
  data: any;
  raw: string;
}

export interface ActiveSpeaker {
  id: number;
  name: string;
  timestamp: number;
}

export interface LeaveInfo {
  /** A StopReason code; STOP_BC_USER_TRIGGERED when the script left. */
  reason: number;
  /** Its StopReason name. */
  name: string;
  /** When a join again after a dropped connection was refused: ERR_VLOX_JOIN_REFUSED (the meeting then ends with the drop's reason). */
  error?: VloxError;
}

export interface ReconnectingInfo {
  /** 1 for the first attempt after a drop. */
  attempt: number;
  /** Ms until this attempt. */
  delay: number;
  /** The StopReason code and name the stream ended with. */
  reason: number;
  name: string;
}

export interface ReconnectedInfo {
  attempt: number;
  /** Ms from the drop to the join again's confirmation. */
  downtime: number;
}

export interface LeaveOptions {
  /** false: drop the frames queued (counted in `dropped`) and end every consumer at once; default true. */
  drain?: boolean | undefined;
}

export interface KindStats {
  /** Frames and bytes received. */
  frames: number;
  bytes: number;
  /**
   * Frames dropped by a bound (in the consumers' queues, or natively while the script thread was
   * busy), by `leave({ drain: false })`, left queued by a consumer whose reader stopped
   * (`break`, `return()`, `destroy()`), or waiting for a first consumer when the meeting is left.
   */
  dropped: number;
  /** Frames and bytes queued now: in the consumers' queues, and waiting for a first consumer. */
  queued: number;
  queuedBytes: number;
}

export interface MeetingStats {
  audio: KindStats;
  video: KindStats;
  deskshare: KindStats;
  transcript: KindStats;
}

export interface ConsumerOptions extends Bound {
  /** Only this participant's frames. */
  userId?: number | undefined;
}

export interface FrameConsumerOptions extends ConsumerOptions {
  /**
   * Lets the iterator's recycle(frame) give frames back, to be filled with
   * later frames of their size instead of new memory: true (8 Buffers) or the
   * number of Buffers the kind keeps for this consumer.
   */
  pool?: boolean | number | undefined;
}

export interface AudioStreamOptions extends ConsumerOptions {
  /** The Readable's own buffer in bytes; default 65536. */
  highWaterMark?: number | undefined;
}

export interface MeetingEvents {
  /** Before any frame of the participant reaches a consumer. */
  participantJoined: [participant: Participant];
  participantLeft: [participant: Participant];
  /** null once the active speaker has left. */
  activeSpeaker: [speaker: ActiveSpeaker | null];
  /** The stream ended for a connection reason: it is joined again after `delay` ms. */
  reconnecting: [info: ReconnectingInfo];
  reconnected: [info: ReconnectedInfo];
  session: [session: SessionInfo];
  transcript: [line: TranscriptLine];
  event: [event: ExtendedEvent];
  leave: [info: LeaveInfo];
  error: [error: VloxError];
}

export type VloxErrorCode =
  | 'ERR_VLOX_JOIN_REFUSED'
  | 'ERR_VLOX_JOIN_TIMEOUT'
  | 'ERR_VLOX_ABORTED'
  | 'ERR_VLOX_INVALID_PARAMS'
  | 'ERR_VLOX_LIBRARY'
  | 'ERR_VLOX_OVERFLOW';

export class VloxError extends Error {
  readonly name: 'VloxError';
  readonly code: VloxErrorCode;
  /** ERR_VLOX_JOIN_REFUSED: the join confirmation's code. */
  readonly confirmCode?: number;
  /** ERR_VLOX_JOIN_REFUSED: the stop reason when the stream ended before a confirmation. */
  readonly reason?: number;
  /** ERR_VLOX_LIBRARY: the library's result code (undefined when the core has no text for it). */
  readonly result?: number;
  /** ERR_VLOX_LIBRARY: the operation that failed, e.g. "join". */
  readonly operation?: string;
  /** ERR_VLOX_JOIN_TIMEOUT: the timeout in ms. */
  readonly timeout?: number;
  /** ERR_VLOX_OVERFLOW: the kind and bound of the consumer. */
  readonly kind?: string;
  readonly maxBytes?: number;
}

export const codes: {
  readonly JOIN_REFUSED: 'ERR_VLOX_JOIN_REFUSED';
  readonly JOIN_TIMEOUT: 'ERR_VLOX_JOIN_TIMEOUT';
  readonly ABORTED: 'ERR_VLOX_ABORTED';
  readonly INVALID_PARAMS: 'ERR_VLOX_INVALID_PARAMS';
  readonly LIBRARY: 'ERR_VLOX_LIBRARY';
  readonly OVERFLOW: 'ERR_VLOX_OVERFLOW';
};

/** An async iterator of frames that ends when the meeting ends. */
export interface FrameIterator<T extends MediaFrame = Frame> extends AsyncIterableIterator<T> {
  next(): Promise<IteratorResult<T, undefined>>;
  return(): Promise<IteratorResult<T, undefined>>;
  /**
   * Gives a frame this iterator handed out back to its kind's pool (option
   * `pool`); the frame's Buffer is no longer read or kept (a large one the
   * library's thread will fill is detached at once, as by a transfer, and its
   * memory comes back in a new Buffer). Answers false, and the Buffer stays
   * the script's, for a consumer without a pool, a frame it did not hand out
   * or has answered for already, one whose `data` is not a whole, attached
   * Buffer (a transferred one, say), and while the kind's pool is full (as
   * many Buffers as its consumers' `pool` sizes add up to, until later
   * frames come in them) or closed (the meeting over and its client
   * collected).
   */
  recycle(frame: T): boolean;
}

export class Meeting extends EventEmitter {
  private constructor();
  /** Joins a stream; resolves on a join confirmation of 0, else rejects with a VloxError. */
  static join(options: JoinOptions): Promise<Meeting>;

  /** Participants present, by id. */
  readonly participants: Map<number, Participant>;
  /** The last session update, or null. */
  readonly session: SessionInfo | null;
  /** The last active speaker, or null (also once they left). */
  readonly activeSpeaker: ActiveSpeaker | null;
  /** Whether the meeting has ended or is ending. */
  readonly ended: boolean;
  /** Resolves with the leave info once the meeting has ended, however and whenever it ended. */
  readonly left: Promise<LeaveInfo>;

  audio(options?: FrameConsumerOptions): FrameIterator<AudioFrame>;
  audioStream(options?: AudioStreamOptions): Readable;
  video(options?: FrameConsumerOptions): FrameIterator<PictureFrame>;
  deskshare(options?: FrameConsumerOptions): FrameIterator<PictureFrame>;
  transcript(options?: FrameConsumerOptions): FrameIterator<TranscriptFrame>;
  stats(): MeetingStats;
  /**
   * Gives the client back, ends every iterator and stream, resolves once every frame is taken;
   * with `{ drain: false }` drops what is queued instead and resolves at once.
   */
  leave(options?: LeaveOptions): Promise<void>;
  [Symbol.asyncDispose](): Promise<void>;

  on<K extends keyof MeetingEvents>(event: K, listener: (...args: MeetingEvents[K]) => void): this;
  once<K extends keyof MeetingEvents>(
    event: K,
    listener: (...args: MeetingEvents[K]) => void,
  ): this;
  off<K extends keyof MeetingEvents>(event: K, listener: (...args: MeetingEvents[K]) => void): this;
  addListener<K extends keyof MeetingEvents>(
    event: K,
    listener: (...args: MeetingEvents[K]) => void,
  ): this;
  removeListener<K extends keyof MeetingEvents>(
    event: K,
    listener: (...args: MeetingEvents[K]) => void,
  ): this;
  emit<K extends keyof MeetingEvents>(event: K, ...args: MeetingEvents[K]): boolean;
}

/** Media kinds that carry frames. */
export type MediaKind = 'audio' | 'video' | 'deskshare' | 'transcript';

export interface FramePoolOptions {
  /** The most Buffers the pool keeps; default 8. */
  buffers?: number | undefined;
}

/** Buffers given back for one media kind of one Client. */
export interface FramePool {
  /**
   * Gives a frame's Buffer back: a later payload of its size is copied into
   * its memory. The script no longer reads or keeps it (a large Buffer that
   * the module delivered is detached at once, as by a transfer, and its
   * memory comes back in a new Buffer). Answers false, keeping
   * nothing, for a Buffer that is a view into larger memory, detached, held
   * already by this or any other pool, or when the pool is full.
   */
  give(buffer: Buffer): boolean;
  /** The Buffers held now. */
  readonly size: number;
}

/** The frame pool of a media kind of a low-level Client. */
export function framePool(client: Client, kind: MediaKind, options?: FramePoolOptions): FramePool;

export interface AllocatorPolicy {
  /** Blocks up to this many bytes come from the heap; default 4 MiB, at most 32 MiB. */
  mmapThreshold: number;
  /** Free memory at the heap's top goes back to the system beyond this many bytes; default 64 MiB. */
  trimThreshold: number;
}

/**
 * Sets the C library's allocation thresholds for the whole process, both at
 * once; answers what was set, or null where the C library has no such settings.
 */
export function setAllocatorPolicy(options?: Partial<AllocatorPolicy>): AllocatorPolicy | null;
