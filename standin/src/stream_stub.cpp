#include "stream.h"

namespace vloxsim {

std::shared_ptr<Stream> startStream(vlox_csdk*, const std::string&) { return nullptr; }

}  // namespace vloxsim
