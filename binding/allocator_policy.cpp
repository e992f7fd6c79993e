// The script-facing setter of the C library's allocation thresholds
// (allocator_policy.h).
#include "allocator_policy.h"

#include <cmath>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vlox_node {

namespace {

// glibc refuses a mapping threshold above this (half its largest heap on a
// 64-bit system).
constexpr double kMaxMmapThreshold = 32.0 * 1024 * 1024;
constexpr double kMaxTrimThreshold = 1024.0 * 1024 * 1024 * 1024;

int readBytes(Napi::Env env, Napi::Value value, double max, const char* message) {
  const double d = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : -1;
  if (!(d >= 0) || d != std::floor(d) || d > max) throw Napi::TypeError::New(env, message);
  // mallopt takes an int; larger trim thresholds mean "never" to it as well.
  return d > 2147483647.0 ? 2147483647 : static_cast<int>(d);
}

Napi::Value setAllocatorPolicy(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const int mmap = readBytes(env, info[0], kMaxMmapThreshold,
                             "mmapThreshold must be an integer from 0 to 33554432");
  const int trim =
      readBytes(env, info[1], kMaxTrimThreshold, "trimThreshold must be a non-negative integer");
#if defined(__GLIBC__)
  // The mapping threshold first: it is the one that can be refused, and
  // either threshold set alone makes a frame's memory fault more, not less.
  if (mallopt(M_MMAP_THRESHOLD, mmap) != 1) return Napi::Boolean::New(env, false);
  if (mallopt(M_TRIM_THRESHOLD, trim) != 1) return Napi::Boolean::New(env, false);
  return Napi::Boolean::New(env, true);
#else
  (void)mmap;
  (void)trim;
  return Napi::Boolean::New(env, false);
#endif
}

}  // namespace

Napi::Function allocatorPolicyFunction(Napi::Env env) {
  return Napi::Function::New(env, setAllocatorPolicy, "allocatorPolicy");
}

}  // namespace vlox_node
