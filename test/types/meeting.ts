// A user of vlox/meeting: options, events, consumers and errors.
import {
  Meeting,
  VloxError,
  type AudioFrame,
  type LeaveInfo,
  type MeetingStats,
} from 'vlox/meeting';
import { assertType, type Equal } from './checks.js';

async function main(): Promise<void> {
  const meeting = await Meeting.join({
    uuid: 'u',
    streamId: 's',
    signature: 'x',
    url: 'sim:',
    audio: { codec: 'L16', sampleRate: 16000, channels: 1, frameMs: 20 },
    video: { codec: 'JPG', resolution: 'HD', fps: 2, policy: 'drop-oldest', maxBytes: 1 << 20 },
    transcript: true,
    timeout: 5000,
    signal: AbortSignal.timeout(60000),
    reconnect: { attempts: 3, minDelay: 500, maxDelay: 5000 },
  });
  meeting.on('participantJoined', (p) => assertType<Equal<typeof p.name, string>>());
  meeting.on('leave', ({ reason, name }) => console.log(reason.toFixed(), name));
  meeting.on('transcript', (line) => console.log(line.text));
  // @ts-expect-error no such event
  meeting.on('joined', () => {});
  for await (const frame of meeting.audio({ userId: 101 })) {
    assertType<Equal<typeof frame, AudioFrame>>();
    assertType<Equal<typeof frame.userId, number | null>>();
    console.log(frame.sampleRate, frame.samplesPerChannel ?? 0);
  }
  for await (const picture of meeting.video())
    if (picture.keyFrame) console.log(picture.width, picture.codec);
  meeting.on('reconnecting', ({ attempt, delay, name }) => console.log(attempt, delay, name));
  meeting.on('reconnected', ({ downtime }) => console.log(downtime.toFixed()));
  meeting.on('activeSpeaker', (speaker) => console.log(speaker?.name ?? 'nobody'));
  const left: LeaveInfo = await meeting.left;
  console.log(left.error?.code);
  await meeting.leave({ drain: false });
  for await (const line of meeting.transcript()) console.log(line.text);
  meeting.audioStream({ userId: 101, policy: 'error' }).pipe(process.stdout);
  // @ts-expect-error unknown policy
  meeting.video({ policy: 'block' });
  const stats: MeetingStats = meeting.stats();
  console.log(stats.video.dropped, meeting.participants.get(101)?.name);
  await meeting.leave();
  await meeting[Symbol.asyncDispose]();
  // @ts-expect-error the constructor is private
  new Meeting();
}

main().catch((err: unknown) => {
  if (err instanceof VloxError && err.code === 'ERR_VLOX_JOIN_REFUSED')
    console.log(err.confirmCode);
});

// The memory levers: a pool of a low-level Client, and the allocator policy.
import { Client } from 'vlox';
import { framePool, setAllocatorPolicy, type FramePool, type AllocatorPolicy } from 'vlox/meeting';

function memory(client: Client): void {
  const pool: FramePool = framePool(client, 'video', { buffers: 4 });
  client.onVideoData((data) => {
    pool.give(data);
  });
  assertType<Equal<typeof pool.size, number>>();
  // @ts-expect-error not a media kind
  framePool(client, 'chat');
  const set: AllocatorPolicy | null = setAllocatorPolicy({ mmapThreshold: 4 << 20 });
  console.log(set?.trimThreshold);
}
void memory;
