// A libvloxdk.so.0 that lacks one function of the interface,
// vlox_unsubscribe_event: the loader must refuse it and name that function.
#include "vloxdk/vloxdk.h"

extern "C" {
vlox_csdk* vlox_alloc(void) { return nullptr; }
int vlox_init(const char*, int, const char*) { return 0; }
void vlox_uninit(void) {}
int vlox_set_callbacks(vlox_csdk*, vlox_callbacks*) { return 0; }
int vlox_join(vlox_csdk*, const char*, const char*, const char*, const char*, int) { return 0; }
int vlox_poll(vlox_csdk*) { return 0; }
int vlox_release(vlox_csdk*) { return 0; }
int vlox_config(vlox_csdk*, vlox_media_params*, int, int) { return 0; }
int vlox_subscribe_event(vlox_csdk*, int*, int) { return 0; }
}
