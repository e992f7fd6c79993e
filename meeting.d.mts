// Type declarations of the ESM entry of vlox/meeting.
import * as meeting from './meeting.js';

export * from './meeting.js';
export default meeting;
