// Benchmark-only addon: the bare delivery paths the module is compared with,
// the copy reference, the clocks the driver reads, and the library threads of
// simulated meetings.
#include <napi.h>

#include <memory>
#include <vector>

#include "meeting_load.h"
#include "probes.h"
#include "replica_flood.h"
#include "vloxsim/handlers.h"

namespace {

using vlox_bench::LoadThread;
using vlox_bench::ReplicaFlood;
using vlox_bench::Shape;

// The flood and the meeting load in progress in this environment, if any.
struct Instance {
  std::unique_ptr<ReplicaFlood> flood;
  std::vector<std::unique_ptr<LoadThread>> loads;
};

Instance& instance(Napi::Env env) { return *env.GetInstanceData<Instance>(); }

Napi::Float64Array nanosArray(Napi::Env env, const std::vector<uint64_t>& nanos) {
  Napi::Float64Array out = Napi::Float64Array::New(env, nanos.size());
  for (size_t i = 0; i < nanos.size(); ++i) out[i] = static_cast<double>(nanos[i]);
  return out;
}

// flood(fn, count, size, perSecond, shape): shape "replica" or "oneCopy"; fn is
// called with (data, length, timestamp, userName, userId).
Napi::Value Flood(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 5 || !info[0].IsFunction())
    throw Napi::TypeError::New(env, "flood(fn, count, size, perSecond, shape) expected");
  const std::string shape = info[4].ToString().Utf8Value();
  if (shape != "replica" && shape != "oneCopy")
    throw Napi::TypeError::New(env, "shape must be replica or oneCopy");
  Instance& self = instance(env);
  if (self.flood) self.flood->join();
  self.flood = std::make_unique<ReplicaFlood>(
      env, info[0].As<Napi::Function>(), static_cast<uint64_t>(info[1].ToNumber().Int64Value()),
      info[2].ToNumber().Int32Value(), info[3].ToNumber().DoubleValue(),
      shape == "oneCopy" ? Shape::OneCopy : Shape::Replica);
  return env.Undefined();
}

// waitFlood(): the nanoseconds each post of the last flood took.
Napi::Value WaitFlood(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Instance& self = instance(env);
  if (!self.flood) return Napi::Float64Array::New(env, 0);
  Napi::Float64Array out = nanosArray(env, self.flood->join());
  self.flood.reset();
  return out;
}

// startLoad(kind, streams, size, periodNanos, ticks): one library thread that
// sends to each stream {handle, userName, userId, offsetNanos} (handle: the
// stand-in's handle id) through the module's handler of kind "audio" or
// "video". Answers false when a handle has no such handler.
Napi::Value StartLoad(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 5 || !info[1].IsArray())
    throw Napi::TypeError::New(env, "startLoad(kind, streams, size, periodNanos, ticks) expected");
  const std::string kind = info[0].ToString().Utf8Value();
  if (kind != "audio" && kind != "video")
    throw Napi::TypeError::New(env, "kind must be audio or video");
  Napi::Array list = info[1].As<Napi::Array>();
  std::vector<vlox_bench::StreamPlan> streams;
  for (uint32_t i = 0; i < list.Length(); ++i) {
    Napi::Object o = list.Get(i).As<Napi::Object>();
    vlox_csdk* handle =
        vloxsim::handleById(static_cast<uint64_t>(o.Get("handle").ToNumber().Int64Value()));
    vlox_media_data_fn handler = vloxsim::mediaHandler(
        handle, kind == "audio" ? vloxsim::Kind::AudioData : vloxsim::Kind::VideoData);
    if (handler == nullptr) return Napi::Boolean::New(env, false);
    streams.push_back({handle, handler, o.Get("userName").ToString().Utf8Value(),
                       o.Get("userId").ToNumber().Int32Value(),
                       static_cast<uint64_t>(o.Get("offsetNanos").ToNumber().Int64Value())});
  }
  instance(env).loads.push_back(std::make_unique<LoadThread>(
      std::move(streams), static_cast<size_t>(info[2].ToNumber().Int64Value()),
      static_cast<uint64_t>(info[3].ToNumber().Int64Value()),
      static_cast<uint64_t>(info[4].ToNumber().Int64Value())));
  return Napi::Boolean::New(env, true);
}

// waitLoads(): per started load thread, in order, the nanoseconds each handler
// call took (spent) and how late its last payload went out (late); forgets the
// threads.
Napi::Value WaitLoads(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Instance& self = instance(env);
  Napi::Array spent = Napi::Array::New(env, self.loads.size());
  Napi::Array late = Napi::Array::New(env, self.loads.size());
  for (uint32_t i = 0; i < self.loads.size(); ++i) {
    spent.Set(i, nanosArray(env, self.loads[i]->join()));
    late.Set(i, Napi::Number::New(env, static_cast<double>(self.loads[i]->lateNanos())));
  }
  self.loads.clear();
  Napi::Object out = Napi::Object::New(env);
  out.Set("spent", spent);
  out.Set("late", late);
  return out;
}

Napi::Value MonotonicNanos(const Napi::CallbackInfo& info) {
  return Napi::BigInt::New(info.Env(), vlox_bench::monotonicNanos());
}

Napi::Value ThreadCpuNanos(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(vlox_bench::threadCpuNanos()));
}

// coldCopyNanos(size, count)
Napi::Value ColdCopyNanos(const Napi::CallbackInfo& info) {
  auto size = static_cast<size_t>(info[0].ToNumber().Int64Value());
  auto count = static_cast<uint64_t>(info[1].ToNumber().Int64Value());
  return Napi::Number::New(info.Env(), static_cast<double>(vlox_bench::coldCopyNanos(size, count)));
}

Napi::Value WarmCopyNanos(const Napi::CallbackInfo& info) {
  auto size = static_cast<size_t>(info[0].ToNumber().Int64Value());
  auto count = static_cast<uint64_t>(info[1].ToNumber().Int64Value());
  return Napi::Number::New(info.Env(), static_cast<double>(vlox_bench::warmCopyNanos(size, count)));
}

// floorCpuNanos(fn, size, count): the least a delivery does on the script
// thread, with no queue and no event loop in between: per item a Buffer with a
// copy of `size` bytes, four values and one call of fn (data, length,
// timestamp, userName, userId). Answers the script thread's CPU time.
Napi::Value FloorCpuNanos(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  napi_value fn = info[0];
  const auto size = static_cast<size_t>(info[1].ToNumber().Int64Value());
  const auto count = static_cast<uint64_t>(info[2].ToNumber().Int64Value());
  std::vector<unsigned char> payload(size, 0x5a);
  const uint64_t start = vlox_bench::threadCpuNanos();
  for (uint64_t i = 0; i < count; ++i) {
    napi_handle_scope scope;
    napi_open_handle_scope(env, &scope);
    napi_value argv[5], undefined, result;
    void* ignored;
    const bool ok =
        napi_create_buffer_copy(env, size, payload.data(), &ignored, &argv[0]) == napi_ok &&
        napi_create_double(env, static_cast<double>(size), &argv[1]) == napi_ok &&
        napi_create_double(env, static_cast<double>(i), &argv[2]) == napi_ok &&
        napi_create_string_utf8(env, "flood", 5, &argv[3]) == napi_ok &&
        napi_create_int32(env, 7, &argv[4]) == napi_ok &&
        napi_get_undefined(env, &undefined) == napi_ok &&
        napi_call_function(env, undefined, fn, 5, argv, &result) == napi_ok;
    napi_close_handle_scope(env, scope);
    if (!ok) return Napi::Value();
  }
  return Napi::Number::New(env, static_cast<double>(vlox_bench::threadCpuNanos() - start));
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  env.SetInstanceData<Instance>(new Instance);
  exports.Set("flood", Napi::Function::New(env, Flood));
  exports.Set("waitFlood", Napi::Function::New(env, WaitFlood));
  exports.Set("startLoad", Napi::Function::New(env, StartLoad));
  exports.Set("waitLoads", Napi::Function::New(env, WaitLoads));
  exports.Set("monotonicNanos", Napi::Function::New(env, MonotonicNanos));
  exports.Set("threadCpuNanos", Napi::Function::New(env, ThreadCpuNanos));
  exports.Set("coldCopyNanos", Napi::Function::New(env, ColdCopyNanos));
  exports.Set("warmCopyNanos", Napi::Function::New(env, WarmCopyNanos));
  exports.Set("floorCpuNanos", Napi::Function::New(env, FloorCpuNanos));
  return exports;
}

}  // namespace

NODE_API_MODULE(vlox_bench_replica, Init)
