// Type-level helpers shared by the type tests.

// True exactly when A and B are the same type.
export type Equal<A, B> =
  (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;

// Compiles only when its type argument is `true`.
export function assertType<T extends true>(): T | void {}
