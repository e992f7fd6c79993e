// Media configuration: the media-type mask and parameter records sent to the
// library through vlox_config. Runs on the driving thread and takes no lock;
// the media-data registrations call updateMediaConfiguration with the client's
// mutex held, so nothing here may take it.
#include <iostream>

#include "client.h"

namespace vlox {

namespace {

constexpr int kAudio = 1;
constexpr int kVideo = 2;
constexpr int kDeskshare = 4;

}  // namespace

void Client::configure(const MediaParams& params, int mediaTypes, bool sdkOption,
                       bool fillDefaults) {
  if (&params != &media_params_) media_params_ = params;
  media_types_ = mediaTypes;
  media_configured_ = true;
  if (fillDefaults) {
    if ((mediaTypes & kAudio) && !media_params_.hasAudioParams())
      media_params_.setAudioParams(AudioParams());
    if ((mediaTypes & kVideo) && !media_params_.hasVideoParams())
      media_params_.setVideoParams(VideoParams());
    if ((mediaTypes & kDeskshare) && !media_params_.hasDeskshareParams())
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
    configure(media_params_, media_types_, false, true);
  } catch (const Exception& e) {
    std::cerr << "Warning: Failed to update media configuration: " << e.what() << std::endl;
  }
}

namespace {

// Sends the configuration again after a parameter change, when the kind is on
// and the client still holds a handle.
template <typename Configure>
void resend(bool kindOn, bool hasHandle, const char* warning, Configure configure) {
  if (!kindOn || !hasHandle) return;
  try {
    configure();
  } catch (const Exception& e) {
    std::cerr << warning << e.what() << std::endl;
  }
}

}  // namespace

void Client::setAudioParams(const AudioParams& params) {
  params.validate();
  media_params_.setAudioParams(params);
  resend(media_types_ & kAudio, sdk_handle_.load() != nullptr,
         "Warning: Failed to reconfigure audio params: ", [this] {
           configure(media_params_, media_types_, false, false);
         });
}

void Client::setVideoParams(const VideoParams& params) {
  params.validate();
  media_params_.setVideoParams(params);
  resend(media_types_ & kVideo, sdk_handle_.load() != nullptr,
         "Warning: Failed to reconfigure video params: ", [this] {
           configure(media_params_, media_types_, false, false);
         });
}

void Client::setDeskshareParams(const DeskshareParams& params) {
  params.validate();
  media_params_.setDeskshareParams(params);
  resend(media_types_ & kDeskshare, sdk_handle_.load() != nullptr,
         "Warning: Failed to reconfigure deskshare params: ", [this] {
           configure(media_params_, media_types_, false, false);
         });
}

}  // namespace vlox
