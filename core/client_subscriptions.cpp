// Event subscriptions. Requests made before the join is confirmed wait in
// pending_subscriptions_ and are flushed by the join-confirm handler.
#include <algorithm>
#include <iostream>

#include "vlox/client.h"
#include "vloxdk/codes.h"

namespace vlox {

namespace {

void appendNew(std::vector<int>& list, const std::vector<int>& events) {
  for (int e : events)
    if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
}

}  // namespace

void Client::subscribeEvent(const std::vector<int>& events) {
  if (events.empty()) return;
  vlox_csdk* handle = sdk_handle_.load();
  if (handle == nullptr) throw Exception(vloxdk::kResultInvalidStatus, "SDK not initialized");
  std::unique_lock<std::mutex> lock(mutex_);
  if (!join_confirmed_) {
    appendNew(pending_subscriptions_, events);
    return;
  }
  lock.unlock();
  std::vector<int> request(events);
  int result = vlox_subscribe_event(handle, request.data(), static_cast<int>(request.size()));
  lock.lock();
  if (result != vloxdk::kResultOk) throw Exception(result, "subscribe_event failed");
  appendNew(subscribed_events_, events);
}

void Client::processPendingSubscriptions() {
  if (pending_subscriptions_.empty()) return;
  // A confirmation that races release() finds the handle gone: there is
  // nothing to subscribe any more, and nothing to say.
  vlox_csdk* handle = sdk_handle_.load();
  if (handle == nullptr) {
    pending_subscriptions_.clear();
    return;
  }
  int result = vlox_subscribe_event(handle, pending_subscriptions_.data(),
                                    static_cast<int>(pending_subscriptions_.size()));
  if (result == vloxdk::kResultOk)
    appendNew(subscribed_events_, pending_subscriptions_);
  else
    // The script was told its request succeeded; say that the library refused it.
    std::cerr << "Warning: Failed to subscribe pending events: subscribe_event failed" << std::endl;
  pending_subscriptions_.clear();
}

void Client::unsubscribeEvent(const std::vector<int>& events) {
  if (events.empty()) return;
  vlox_csdk* handle = sdk_handle_.load();
  if (handle == nullptr) throw Exception(vloxdk::kResultInvalidStatus, "SDK not initialized");
  std::vector<int> request(events);
  throwIfError(vlox_unsubscribe_event(handle, request.data(), static_cast<int>(request.size())),
               "unsubscribe_event");
  std::lock_guard<std::mutex> lock(mutex_);
  for (int e : events)
    subscribed_events_.erase(std::remove(subscribed_events_.begin(), subscribed_events_.end(), e),
                             subscribed_events_.end());
}

}  // namespace vlox
