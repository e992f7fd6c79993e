// A CommonJS script in TypeScript: join a stream, take audio and video, react
// to session and participant changes, and exit on leave.
import { writeFileSync } from 'node:fs';
import {
  AudioChannel,
  AudioCodec,
  AudioSampleRate,
  Client,
  EventType,
  MEDIA_TYPE_AUDIO,
  SESS_STATUS_ACTIVE,
  SESSION_EVENT_STOP,
  StopReason,
  USER_JOIN,
  VideoCodec,
  VideoResolution,
  type AudioCodecValue,
  type MediaDataCallback,
  type Participant,
  type ResultCodeValue,
  type Session,
  type StopReasonValue,
} from 'vlox';
import { assertType, type Equal } from './checks';

const started: true = Client.initialize();
Client.initialize('key', 1, 'options');
const client = new Client();

const chunks: Buffer[] = [];
const onAudio: MediaDataCallback = (data, length, timestamp, metadata) => {
  chunks.push(data);
  const sum: number = length + timestamp + metadata.userId;
  console.log(metadata.userName.toUpperCase(), sum);
};
client.onAudioData(onAudio);
client.onVideoData((data) => writeFileSync('frame.jpg', data));
client.onDeskshareData(() => undefined);
client.onTranscriptData((data, _length, _timestamp, { userName }) => {
  console.log(userName, data.toString('utf8'));
});

const codec: AudioCodecValue = AudioCodec.OPUS;
client.setAudioParams({
  codec,
  sampleRate: AudioSampleRate.SR_48K,
  channel: AudioChannel.MONO,
  duration: 20,
  frameSize: 960,
});
client.setAudioParams({});
client.setAudioParams({ codec: undefined });
client.setVideoParams({ codec: VideoCodec.H264, resolution: VideoResolution.HD, fps: 25 });
client.setDeskshareParams({ codec: VideoCodec.JPG, resolution: VideoResolution.FHD, fps: 1 });
client.enableAudio(true);
client.enableVideo(false);
client.enableTranscript(true);

client.onJoinConfirm((code) => {
  if (code === 0) client.subscribeEvent([EventType.SHARING_START, EventType.SHARING_STOP]);
});
client.onSessionUpdate((event: number, session: Session) => {
  const active: boolean = session.isActive && session.status === SESS_STATUS_ACTIVE;
  const ids: string = session.sessionId + session.streamId + session.meetingId;
  console.log(event === SESSION_EVENT_STOP, active, ids, session.statTime, session.isPaused);
});
client.onUserUpdate((event, participant: Participant) => {
  console.log(event === USER_JOIN ? 'joined' : 'left', participant.id, participant.name);
});
client.onEventEx((text) => console.log(text.length));
client.onLeave((reason) => {
  const known = reason === StopReason.STOP_BC_MEETING_ENDED;
  console.log(known, client.uuid(), client.streamId());
  process.exit(0);
});

client.join('uuid', 'stream', 'signature', 'wss://example.invalid');
client.join('uuid', 'stream', 'signature', 'wss://example.invalid', 3);
const timer = setInterval(() => client.poll(), 10);
process.on('SIGINT', () => {
  clearInterval(timer);
  client.unsubscribeEvent([EventType.SHARING_START]);
  client.release();
  Client.uninitialize();
  process.exit(started ? 0 : 1);
});

// Constants carry their literal values; enumeration members are read-only.
assertType<Equal<typeof MEDIA_TYPE_AUDIO, 1>>();
assertType<Equal<typeof AudioCodec.OPUS, 4>>();
assertType<Equal<typeof StopReason.STOP_BC_AUTHENTICATION_FAILURE, 18>>();
assertType<
  Equal<
    StopReasonValue,
    0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12 | 13 | 14 | 15 | 16 | 17 | 18
  >
>();
assertType<Equal<keyof typeof AudioSampleRate, 'SR_8K' | 'SR_16K' | 'SR_32K' | 'SR_48K'>>();
assertType<Equal<ReturnType<Client['uuid']>, string>>();
assertType<
  Equal<
    Parameters<MediaDataCallback>,
    [
      data: Buffer,
      length: number,
      timestamp: number,
      metadata: { userName: string; userId: number },
    ]
  >
>();

// Callback codes carry their enumerations' types.
client.onJoinConfirm((code) => assertType<Equal<typeof code, ResultCodeValue>>());
client.onLeave((reason) => assertType<Equal<typeof reason, StopReasonValue>>());
client.onUserUpdate((event) => assertType<Equal<typeof event, 0 | 1>>());
client.onSessionUpdate((event) => assertType<Equal<typeof event, 1 | 2 | 3 | 4>>());
const l16: AudioCodecValue = AudioCodec.L16;
client.setAudioParams({ codec: l16 });
