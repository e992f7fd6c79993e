#pragma once

#include <napi.h>

#include "vlox/media_params.h"

namespace vlox_node {

// Lenient readers of script parameter objects: a property that is missing or
// not a number keeps the record's default. Checking is the core's.
vlox::AudioParams readAudioParams(const Napi::Object& object);
vlox::VideoParams readVideoParams(const Napi::Object& object);
vlox::DeskshareParams readDsParams(const Napi::Object& object);

}  // namespace vlox_node
