// Compiled with what linking the stand-in library gives, and nothing else: its
// control interface and the library's C interface. The core stays out of sight,
// so the stand-in cannot come to depend on it.
#include "vloxdk/vloxdk.h"
#include "vloxsim/vloxsim.h"

#if __has_include("vlox/client.h") || __has_include("core/client.h") || __has_include("client.h")
#error "linking the stand-in must not make the core's headers visible"
#endif
