// The notice of a join whose URL the stand-in cannot serve.
#pragma once

#include <string>

namespace vloxsim {

// Writes the notice to standard error, the first time only.
void noteForeignJoin(const std::string& url);

}  // namespace vloxsim
