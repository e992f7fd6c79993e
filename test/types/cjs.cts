// A CommonJS user with require(): the exports object as one value.
import vlox = require('vlox');
import { assertType, type Equal } from './checks';

vlox.Client.initialize();
const client = new vlox.Client();
client.onEventEx((text) => console.log(text));
client.subscribeEvent([vlox.EVENT_PARTICIPANT_JOIN, vlox.EventType.USER_HOLD]);
client.setAudioParams({
  codec: vlox.AudioCodec.L16,
  sampleRate: vlox.AudioSampleRate.SR_16K,
  frameSize: 320,
});
client.release();

assertType<Equal<typeof vlox.VLOX_SDK_FAILURE, -1>>();
assertType<Equal<typeof vlox.MediaDataType.ALL, 32>>();
// @ts-expect-error there is no default export on the CommonJS side
vlox.default.Client;
