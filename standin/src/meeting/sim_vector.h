// Loops over the pixels of a picture run for every frame. On x86-64, the
// functions marked VLOXSIM_PIXEL_LOOP come twice, for AVX2 and for any
// processor, and the loader picks the one the machine runs: the compiler
// vectorises their loops over interleaved RGB only with AVX2's shuffles.
// Under ThreadSanitizer they come once, uninstrumented: the loader runs the
// function that picks one before the sanitizer has started, which would
// crash, and a check of every byte of a picture makes a stream too slow to
// test. They touch only the pictures of one stream's engine, which its own
// thread steps, or in poll mode one poll at a time (stream.cpp): a race on
// the engine still shows in its other state (sim_stream_test.cpp, polls from
// two threads).
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VLOXSIM_PIXEL_LOOP __attribute__((no_sanitize("thread")))
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VLOXSIM_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define VLOXSIM_PIXEL_LOOP
#endif
