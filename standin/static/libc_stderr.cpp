// Linked into the stand-in with the static codec and image libraries. Debian
// builds their archives as code for position-independent executables, which
// reads libc's `stderr` (their error output) at a fixed distance from the code:
// a reference a shared library cannot make to another library's data. The
// stand-in therefore defines a `stderr` of its own, hidden, that those reads
// bind to, and sets it to libc's when it is loaded: the same stream. Every
// other reference of the archives is to functions, or to their own data.
#include <dlfcn.h>

extern "C" {
__attribute__((visibility("hidden"))) void* stderr = nullptr;
}

namespace {

__attribute__((constructor)) void copyStderr() {
  if (auto* libc = static_cast<void**>(dlsym(RTLD_DEFAULT, "stderr"))) stderr = *libc;
}

}  // namespace
