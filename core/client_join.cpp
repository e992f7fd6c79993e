// Joining a stream: the callback table, a configuration that was never sent,
// then the join itself.
#include <iostream>

#include "vlox/client.h"

namespace vlox {

// Points the library's callbacks at the static handlers before joining; a refused table or join
// throws, a refused media setup only warns.
void Client::join(const std::string& uuid, const std::string& streamId,
                  const std::string& signature, const std::string& url, int n) {
  vlox_callbacks table{};
// The DeskshareData row, for example, sets on_ds_data to handleDsData.
#define VLOX_TABLE_ENTRY(Kind, member, Callback, Event, event) table.on_##event = &handle##Event;
  VLOX_CALLBACK_KINDS(VLOX_TABLE_ENTRY)
#undef VLOX_TABLE_ENTRY
  throwIfError(vlox_set_callbacks(sdk_handle_.load(), &table), "set_callbacks");
  // True after, say, enableAudio(true) without a handle: the mask becomes 1, but nothing is sent.
  if (media_types_ > 0 && !media_configured_) {
    try {
      configure(media_params_, media_types_, /*sdkOption=*/false, /*fillDefaults=*/true);
    } catch (const Exception& e) {
      std::cerr << "Warning: Failed to configure media types before join: " << e.what()
                << std::endl;
    }
  }
  throwIfError(vlox_join(sdk_handle_.load(), uuid.c_str(), streamId.c_str(), signature.c_str(),
                         url.c_str(), n),
               "join");
  // Not held across vlox_join, where a handler may need mutex_; a failed join keeps the old ids.
  std::lock_guard<std::mutex> lock(mutex_);
  uuid_ = uuid;
  stream_id_ = streamId;
}

}  // namespace vlox
