// ESM entry of vlox/meeting: the same exports as the CommonJS entry.
import { createRequire } from 'node:module';

const meeting = createRequire(import.meta.url)('./meeting.js');

export default meeting;
export const { Meeting, VloxError, codes, framePool, setAllocatorPolicy } = meeting;
