// The library's side of the lock-order mode (vloxsim::reportFirst).
#pragma once

#include "vloxdk/vloxdk.h"

namespace vloxsim {

// Called first by each function that takes a handle, without the state mutex:
// makes the report the mode asks for, if any, and waits for it.
void reportBeforeCall(const char* function, vlox_csdk* handle);

// Forgets what the mode was asked for and waits for its report threads.
void resetFirstReports();

}  // namespace vloxsim
