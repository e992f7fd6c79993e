// The stand-in's notice for a join it cannot serve: a URL other than "sim:"
// starts nothing, so it says once per process on standard error what it is
// and how to link a real library. Tests that fire callbacks themselves turn it off.
#include "foreign_join.h"

#include <atomic>
#include <cstdio>

#include "vloxsim/vloxsim.h"

namespace vloxsim {

namespace {
std::atomic<bool> g_noticed{false};
}  // namespace

void silenceForeignJoinNotice() { g_noticed.store(true); }

void noteForeignJoin(const std::string& url) {
  if (g_noticed.exchange(true)) return;
  std::fprintf(stderr,
               "vlox: libvloxdk.so.0 is the stand-in built from standin/; it plays only sim: "
               "streams, so nothing will arrive from %s. To use a real library, start the "
               "process with VLOX_SDK_DIR set to the folder that holds its libvloxdk.so.0 "
               "(VLOX_SDK_DIR=/path/to/sdk node app.js).\n",
               url.c_str());
  std::fflush(stderr);
}

}  // namespace vloxsim
