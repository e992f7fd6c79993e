// The script-facing setter of native queue bounds (kind_bounds.h).
#include "kind_bounds.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "node_client.h"

namespace vlox_node {

namespace {

// The position in this list is cast to BoundPolicy, so the order must match that enum's values.
const char* const kPolicies[] = {"drop-oldest", "drop-newest", "error"};

// Matches exactly, case included. A miss throws a message built from the list, such as: policy
// must be one of 'drop-oldest', 'drop-newest', 'error'.
template <size_t N>
size_t indexOf(Napi::Env env, Napi::Value value, const char* const (&names)[N], const char* what) {
  if (value.IsString()) {
    const std::string s = value.As<Napi::String>().Utf8Value();
    for (size_t i = 0; i < N; ++i)
      if (s == names[i]) return i;
  }
  std::string message = std::string(what) + " must be one of";
  for (size_t i = 0; i < N; ++i) message += std::string(i ? ", '" : " '") + names[i] + "'";
  throw Napi::TypeError::New(env, message);
}

// A value that is not a number becomes 0 and is refused with the rest. Infinity becomes the
// largest size_t, in effect no bound. The negated comparison also catches NaN, which a plain d < 1
// would let through; 1.5 fails the floor test.
size_t readMaxBytes(Napi::Env env, Napi::Value value) {
  const double d = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : 0;
  if (d == std::numeric_limits<double>::infinity()) return std::numeric_limits<size_t>::max();
  if (!(d >= 1) || d != std::floor(d) || d > 9007199254740991.0)
    throw Napi::TypeError::New(env,
                               "maxBytes must be a positive integer up to 2^53-1, or Infinity");
  return static_cast<size_t>(d);
}

// Every argument is read and checked before bindKind, so a call refused here leaves the client's
// bound as it was. A missing argument reads as undefined, which readMaxBytes and indexOf refuse.
Napi::Value setQueueBound(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  NodeClient* client = info.Length() > 0 ? NodeClient::fromValue(env, info[0]) : nullptr;
  if (client == nullptr) throw Napi::TypeError::New(env, "a Client expected");
  const size_t kind = NodeClient::mediaKind(env, info[1]);
  const size_t maxBytes = readMaxBytes(env, info[2]);
  const auto policy = static_cast<BoundPolicy>(indexOf(env, info[3], kPolicies, "policy"));
  Napi::Function onDrop;
  // An omitted or undefined onDrop leaves the function empty; null is refused like any other value
  // that is not a function.
  if (info.Length() > 4 && !info[4].IsUndefined()) {
    if (!info[4].IsFunction()) throw Napi::TypeError::New(env, "onDrop must be a function");
    onDrop = info[4].As<Napi::Function>();
  }
  std::shared_ptr<KindBound> bound = client->bindKind(kind, maxBytes, policy, onDrop);
  // The figures stay readable after the client is gone: the functions share
  // the bound.
  Napi::Object figures = Napi::Object::New(env);
  // The lambda holds its own shared_ptr to the bound. A relaxed load is enough for a figure that
  // orders no other memory.
  figures.Set("dropped", Napi::Function::New(
                             env,
                             [bound](const Napi::CallbackInfo& i) {
                               return Napi::Number::New(
                                   i.Env(), static_cast<double>(
                                                bound->dropped.load(std::memory_order_relaxed)));
                             },
                             "dropped"));
  figures.Set(
      "queued",
      Napi::Function::New(
          env,
          [bound](const Napi::CallbackInfo& i) {
            // The two figures are loaded one after the other, so they may belong to slightly
            // different moments if the queue changes in between.
            Napi::Array out = Napi::Array::New(i.Env(), 2);
            out.Set(0u, static_cast<double>(bound->queued.load(std::memory_order_relaxed)));
            out.Set(1u, static_cast<double>(bound->queued_bytes.load(std::memory_order_relaxed)));
            return out;
          },
          "queued"));
  return figures;
}

}  // namespace

Napi::Function queueBoundFunction(Napi::Env env) {
  return Napi::Function::New(env, setQueueBound, "queueBound");
}

}  // namespace vlox_node
