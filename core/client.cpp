// Lifecycle, result codes and the handle registry.
#include "vlox/client.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "client_ref.h"

namespace vlox {

NoDestroy<std::unordered_map<vlox_csdk*, Client*>> Client::sdk_registry_;
NoDestroy<std::mutex> Client::registry_mutex_;

namespace {

const char* resultText(int code) {
  switch (code) {
    case vloxdk::kResultFailure:
      return "Operation failed";
    case vloxdk::kResultTimeout:
      return "Operation timed out";
    case vloxdk::kResultNotExist:
      return "Resource does not exist";
    case vloxdk::kResultWrongType:
      return "Wrong type";
    case vloxdk::kResultInvalidStatus:
      return "Invalid status";
    case vloxdk::kResultInvalidArgs:
      return "Invalid arguments";
    default:
      return "Unknown error";
  }
}

}  // namespace

Client::Ref::Ref(vlox_csdk* handle) : client_(nullptr) {
  std::lock_guard<std::mutex> lock(registry_mutex_.get());
  auto it = sdk_registry_->find(handle);
  if (it == sdk_registry_->end()) return;
  client_ = it->second;
  client_->handlers_in_flight_.fetch_add(1, std::memory_order_relaxed);
}

Client::Ref::~Ref() {
  // The last touch of the client: once the count is zero the destructor may
  // free it.
  if (client_ != nullptr) client_->handlers_in_flight_.fetch_sub(1, std::memory_order_release);
}

Client::Client() : sdk_handle_(vlox_alloc()) {
  vlox_csdk* handle = sdk_handle_.load();
  if (handle == nullptr)
    throw Exception(vloxdk::kResultFailure, "Failed to allocate VLOX SDK instance");
  std::lock_guard<std::mutex> lock(registry_mutex_.get());
  sdk_registry_.get()[handle] = this;
}

Client::~Client() {
  vlox_csdk* handle = sdk_handle_.load();
  try {
    if (handle != nullptr) forget(handle);
  } catch (const std::exception& e) {
    std::cerr << "Error during Client destruction: " << e.what() << std::endl;
  }
  // Handlers that found this client before it was unregistered (here or in
  // release) may still be running on the library's threads; none can start.
  // They only copy and post, so the wait is short.
  for (int spins = 0; handlers_in_flight_.load(std::memory_order_acquire) != 0; ++spins) {
    if (spins < 100)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  if (handle != nullptr) {
    vlox_release(handle);
    sdk_handle_.store(nullptr);
  }
}

void Client::initialize(const std::string& arg1, int arg2, const char* arg3) {
  int result = vlox_init(arg1.empty() ? nullptr : arg1.c_str(), arg2, arg3 ? arg3 : "");
  if (result != vloxdk::kResultOk) throw Exception(result, "Failed to initialize VLOX SDK");
}

void Client::uninitialize() { vlox_uninit(); }

Client* Client::getClient(vlox_csdk* handle) {
  std::lock_guard<std::mutex> lock(registry_mutex_.get());
  auto it = sdk_registry_->find(handle);
  return it == sdk_registry_->end() ? nullptr : it->second;
}

void Client::throwIfError(int code, const std::string& operation) const {
  if (code == vloxdk::kResultOk) return;
  throw Exception(code, operation + " failed: " + resultText(code), operation);
}

void Client::poll() { throwIfError(vlox_poll(sdk_handle_.load()), "poll"); }

void Client::forget(vlox_csdk* handle) {
  std::lock_guard<std::mutex> lock(registry_mutex_.get());
  auto it = sdk_registry_->find(handle);
  if (it != sdk_registry_->end() && it->second == this) sdk_registry_->erase(it);
}

void Client::release() {
  // The handle leaves the client before it goes back to the library, under
  // the mutex that a join-confirm flush holds while it uses the handle: a
  // flush on a library thread either ends before the handle is given back or
  // finds none.
  vlox_csdk* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handle = sdk_handle_.exchange(nullptr);
  }
  int result = vlox_release(handle);
  forget(handle);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    join_confirmed_ = false;
    pending_subscriptions_.clear();
    subscribed_events_.clear();
  }
  if (result != vloxdk::kResultOk && result != vloxdk::kResultNotExist)
    throwIfError(result, "release");
}

std::string Client::uuid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uuid_;
}

std::string Client::streamId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_id_;
}

std::vector<int> Client::subscribedEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribed_events_;
}

std::vector<int> Client::pendingSubscriptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_subscriptions_;
}

bool Client::joinConfirmed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return join_confirmed_;
}

}  // namespace vlox
