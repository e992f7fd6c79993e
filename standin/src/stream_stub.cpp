// Built instead of the simulated stream when libjpeg or libpng is missing: every
// join URL is accepted and none starts a stream.
#include "stream.h"

namespace vloxsim {

bool acceptsStreamUrl(const std::string&) { return true; }

std::shared_ptr<Stream> startStream(vlox_csdk*, const JoinRequest&) { return nullptr; }

}  // namespace vloxsim
