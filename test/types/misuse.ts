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
