// Calls that the module refuses at run time are refused by the compiler too.
import { AudioCodec, Client, MEDIA_TYPE_VIDEO, VideoResolution } from 'vlox';

const client = new Client();

// @ts-expect-error enableAudio takes a boolean ("Boolean argument expected")
client.enableAudio(1);
// @ts-expect-error enableVideo takes a boolean
client.enableVideo('yes');
// @ts-expect-error enableTranscript needs its argument
client.enableTranscript();
// @ts-expect-error join needs four strings ("Wrong number of arguments")
client.join('uuid', 'stream', 'signature');
// @ts-expect-error join takes strings ("Wrong arguments")
client.join(1, 'stream', 'signature', 'url');
// @ts-expect-error the fifth join argument is a number
client.join('uuid', 'stream', 'signature', 'url', '3');
// @ts-expect-error parameter objects are needed ("Object argument expected")
client.setAudioParams(null);
// @ts-expect-error parameter fields are numbers
client.setAudioParams({ codec: 'OPUS' });
// @ts-expect-error a misspelt field is caught
client.setVideoParams({ resolution: VideoResolution.HD, fsp: 10 });
// @ts-expect-error desktop share has no data option
client.setDeskshareParams({ dataOpt: 3 });
// @ts-expect-error callbacks are functions ("Function argument expected")
client.onLeave(5);
// @ts-expect-error a media callback's first argument is a Buffer
client.onAudioData((data: string) => data);
// @ts-expect-error the participant has no userName
client.onUserUpdate((_event, participant) => participant.userName);
// @ts-expect-error subscriptions take an array of numbers ("Array of event types expected")
client.subscribeEvent(3);
// @ts-expect-error event types are numbers
client.unsubscribeEvent(['3']);
// @ts-expect-error there is no way to switch desktop share by a method
client.enableDeskshare(true);
// @ts-expect-error initialize is static
client.initialize();
// @ts-expect-error the constructor needs new
Client();
// @ts-expect-error enumeration members are read-only
AudioCodec.OPUS = 5;
// @ts-expect-error a constant is its literal value
const video: 4 = MEDIA_TYPE_VIDEO;
console.log(video);

// Parameter fields and callback codes are typed by their enumerations.
// @ts-expect-error a codec is one of the AudioCodec values ("codec must be set" at run time)
client.setAudioParams({ codec: 999 });
// @ts-expect-error a sample rate is an AudioSampleRate code, not hertz
client.setAudioParams({ sampleRate: 16000 });
// @ts-expect-error the channel layout is MONO or STEREO
client.setAudioParams({ channel: 3 });
// @ts-expect-error an audio codec is no video codec
client.setVideoParams({ codec: AudioCodec.OPUS, resolution: VideoResolution.HD });
// @ts-expect-error a resolution is a VideoResolution code, not lines
client.setDeskshareParams({ resolution: 1080 });
// @ts-expect-error the join confirmation's code is a result code
client.onJoinConfirm((code) => { const never: 7 = code; return never; });
// @ts-expect-error a leave reason is a StopReason code
client.onLeave((reason) => { const never: 19 = reason; return never; });
// @ts-expect-error a user event is USER_JOIN or USER_LEAVE
client.onUserUpdate((event) => { const never: 2 = event; return never; });
// @ts-expect-error a session event is SESSION_EVENT_ADD to SESSION_EVENT_RESUME
client.onSessionUpdate((event) => { const never: 0 = event; return never; });
