// Media configuration: the media-type mask and parameter records sent to the
// library through vlox_config. Runs on the driving thread and takes no lock:
// no handler reads this state, and no lock is held across vlox_config, during
// which a library may report to the handle.
#include <iostream>

#include "vlox/client.h"
#include "vloxdk/codes.h"

namespace vlox {

void Client::configure(const MediaParams& params, int mediaTypes, bool sdkOption,
                       bool fillDefaults) {
  if (&params != &media_params_) media_params_ = params;
  media_types_ = mediaTypes;
  media_configured_ = true;
  if (fillDefaults) {
    if ((mediaTypes & vloxdk::kMediaAudio) && !media_params_.hasAudioParams())
      media_params_.setAudioParams(AudioParams());
    if ((mediaTypes & vloxdk::kMediaVideo) && !media_params_.hasVideoParams())
      media_params_.setVideoParams(VideoParams());
    if ((mediaTypes & vloxdk::kMediaDeskshare) && !media_params_.hasDeskshareParams())
      media_params_.setDeskshareParams(DeskshareParams());
  }
  const int option = sdkOption ? 1 : 0;
  if (media_params_.empty()) {
    int result = vlox_config(sdk_handle_.load(), nullptr, mediaTypes, option);
    throwIfError(result, "configure with null params");
    return;
  }
  NativeMediaParams native = media_params_.toNative();
  int result = vlox_config(sdk_handle_.load(), native.get(), mediaTypes, option);
  throwIfError(result, "configure");
}

void Client::updateMediaConfiguration(int mediaType, bool enable) {
  media_types_ = enable ? (media_types_ | mediaType) : (media_types_ & ~mediaType);
  if (sdk_handle_.load() == nullptr) return;
  try {
    configure(media_params_, media_types_, /*sdkOption=*/false, /*fillDefaults=*/true);
  } catch (const Exception& e) {
    std::cerr << "Warning: Failed to update media configuration: " << e.what() << std::endl;
  }
}

template <typename Record>
void Client::storeParams(const Record& params, void (MediaParams::*store)(const Record&),
                         int mediaType, const char* warning) {
  params.validate();
  (media_params_.*store)(params);
  // Without a handle the record waits for the next configuration.
  if (!(media_types_ & mediaType) || sdk_handle_.load() == nullptr) return;
  try {
    configure(media_params_, media_types_, /*sdkOption=*/false, /*fillDefaults=*/false);
  } catch (const Exception& e) {
    std::cerr << warning << e.what() << std::endl;
  }
}

void Client::setAudioParams(const AudioParams& params) {
  storeParams(params, &MediaParams::setAudioParams, vloxdk::kMediaAudio,
              "Warning: Failed to reconfigure audio params: ");
}

void Client::setVideoParams(const VideoParams& params) {
  storeParams(params, &MediaParams::setVideoParams, vloxdk::kMediaVideo,
              "Warning: Failed to reconfigure video params: ");
}

void Client::setDeskshareParams(const DeskshareParams& params) {
  storeParams(params, &MediaParams::setDeskshareParams, vloxdk::kMediaDeskshare,
              "Warning: Failed to reconfigure deskshare params: ");
}

}  // namespace vlox
