// An ES module user: named imports, the default export and a namespace import.
import vlox, { Client, EventType, MEDIA_TYPE_ALL, type Session } from 'vlox';
import * as ns from 'vlox';
import { assertType, type Equal } from './checks.js';

Client.initialize();
const client = new Client();
client.onSessionUpdate((_event, session: Session) => console.log(session.meetingId));
client.subscribeEvent([EventType.PARTICIPANT_LEAVE]);
// @ts-expect-error enableAudio takes a boolean
client.enableAudio('on');
// @ts-expect-error join needs its url
client.join('uuid', 'stream', 'signature');

assertType<Equal<typeof vlox.Client, typeof Client>>();
assertType<Equal<typeof ns.default.MEDIA_TYPE_ALL, typeof MEDIA_TYPE_ALL>>();
assertType<Equal<typeof MEDIA_TYPE_ALL, 32>>();
new vlox.Client().release();
