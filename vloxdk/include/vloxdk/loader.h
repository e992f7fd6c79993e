// Loads the streaming library libvloxdk.so.0 at run time and resolves the ten
// functions of its C interface (vloxdk.h), which this layer then defines as
// calls through them: its users call the interface as if they were linked to
// the library. Linked statically into the one file that uses it.
#ifndef VLOX_VLOXDK_LOADER_H
#define VLOX_VLOXDK_LOADER_H

#include <string>

namespace vloxdk {

// The library is the libvloxdk.so.0 in the folder named by the environment
// variable VLOX_SDK_DIR when that is set and not empty, else the one bundled
// next to the file this loader is linked into. It is loaded once per process,
// by the first call that succeeds; later calls answer the same file. A library
// that cannot be loaded or lacks a function of the interface throws
// std::runtime_error naming the file tried, what the dynamic loader said and
// what to set; nothing stays loaded then, and the next call tries again.
// Safe to call from several threads at once. Answers the file loaded.
std::string load();

// The file loaded, or "" before a successful load().
std::string loadedPath();

}  // namespace vloxdk

#endif  // VLOX_VLOXDK_LOADER_H
