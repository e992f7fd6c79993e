// Type declarations of the ESM entry: the named exports of the CommonJS entry,
// and the whole exports object as the default export.
import * as vlox from './index.js';

export * from './index.js';
export default vlox;
