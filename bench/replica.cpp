// Benchmark-only addon: the bare delivery path the module is compared with,
// the copy reference and the clocks the driver reads.
#include <napi.h>

#include <memory>

#include "probes.h"
#include "replica_flood.h"

namespace {

using vlox_bench::ReplicaFlood;

// The flood in progress in this environment, if any.
struct Instance {
  std::unique_ptr<ReplicaFlood> flood;
};

Instance& instance(Napi::Env env) { return *env.GetInstanceData<Instance>(); }

// flood(fn, count, size, perSecond = 0)
Napi::Value Flood(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 4 || !info[0].IsFunction())
    throw Napi::TypeError::New(env, "flood(fn, count, size, perSecond) expected");
  Instance& self = instance(env);
  if (self.flood) self.flood->join();
  self.flood = std::make_unique<ReplicaFlood>(
      env, info[0].As<Napi::Function>(), static_cast<uint64_t>(info[1].ToNumber().Int64Value()),
      info[2].ToNumber().Int32Value(), info[3].ToNumber().DoubleValue());
  return env.Undefined();
}

// waitFlood(): the nanoseconds each post of the last flood took.
Napi::Value WaitFlood(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Instance& self = instance(env);
  if (!self.flood) return Napi::Float64Array::New(env, 0);
  const auto& spent = self.flood->join();
  Napi::Float64Array out = Napi::Float64Array::New(env, spent.size());
  for (size_t i = 0; i < spent.size(); ++i) out[i] = static_cast<double>(spent[i]);
  self.flood.reset();
  return out;
}

Napi::Value MonotonicNanos(const Napi::CallbackInfo& info) {
  return Napi::BigInt::New(info.Env(), vlox_bench::monotonicNanos());
}

Napi::Value ThreadCpuNanos(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(vlox_bench::threadCpuNanos()));
}

// memcpyNanos(size, count)
Napi::Value MemcpyNanos(const Napi::CallbackInfo& info) {
  auto size = static_cast<size_t>(info[0].ToNumber().Int64Value());
  auto count = static_cast<uint64_t>(info[1].ToNumber().Int64Value());
  return Napi::Number::New(info.Env(), static_cast<double>(vlox_bench::memcpyNanos(size, count)));
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  env.SetInstanceData<Instance>(new Instance);
  exports.Set("flood", Napi::Function::New(env, Flood));
  exports.Set("waitFlood", Napi::Function::New(env, WaitFlood));
  exports.Set("monotonicNanos", Napi::Function::New(env, MonotonicNanos));
  exports.Set("threadCpuNanos", Napi::Function::New(env, ThreadCpuNanos));
  exports.Set("memcpyNanos", Napi::Function::New(env, MemcpyNanos));
  return exports;
}

}  // namespace

NODE_API_MODULE(vlox_bench_replica, Init)
