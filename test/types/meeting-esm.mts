// vlox/meeting from an ES module: named and default imports.
import meeting, { Meeting, codes } from 'vlox/meeting';
import { assertType, type Equal } from './checks.js';

assertType<Equal<typeof meeting.Meeting, typeof Meeting>>();
assertType<Equal<typeof codes.ABORTED, 'ERR_VLOX_ABORTED'>>();
