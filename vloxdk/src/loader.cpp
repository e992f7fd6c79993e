// The run-time loader of libvloxdk.so.0 (loader.h), and the library's C
// interface defined as calls through the functions it resolved.
#include "vloxdk/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "vloxdk/vloxdk.h"

namespace {

const char kFileName[] = "libvloxdk.so.0";

struct Table {
  decltype(&::vlox_alloc) alloc;
  decltype(&::vlox_init) init;
  decltype(&::vlox_uninit) uninit;
  decltype(&::vlox_set_callbacks) set_callbacks;
  decltype(&::vlox_join) join;
  decltype(&::vlox_poll) poll;
  decltype(&::vlox_release) release;
  decltype(&::vlox_config) config;
  decltype(&::vlox_subscribe_event) subscribe_event;
  decltype(&::vlox_unsubscribe_event) unsubscribe_event;
};

// Set once, by the first successful load, and never freed: the library is
// never unloaded either.
std::atomic<const Table*> g_table{nullptr};
std::mutex g_mutex;
std::string g_path;  // guarded by g_mutex

const Table* table() { return g_table.load(std::memory_order_acquire); }

std::string absolute(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  std::vector<char> cwd(4096);
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return dir;
  return std::string(cwd.data()) + "/" + dir;
}

// The folder of the file this loader is linked into.
std::string ownFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
    return ".";
  std::string file = info.dli_fname;
  const auto slash = file.rfind('/');
  return slash == std::string::npos ? absolute(".") : file.substr(0, slash);
}

struct Choice {
  std::string file;
  std::string source;  // how it was chosen, for the message
  std::string advice;  // what to do about a failure
};

Choice choose() {
  const std::string set_it =
      "Set VLOX_SDK_DIR to the folder that holds the streaming library's libvloxdk.so.0";
  const char* dir = std::getenv("VLOX_SDK_DIR");
  if (dir != nullptr && *dir != '\0') {
    std::string folder = absolute(dir);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return {folder + "/" + kFileName, std::string("VLOX_SDK_DIR=") + dir,
            set_it + ", or unset it to use the bundled stand-in."};
  }
  return {ownFolder() + "/" + kFileName, "the bundled stand-in, VLOX_SDK_DIR not set",
          set_it + ", or install or build vlox again to restore the bundled stand-in."};
}

std::string lastError() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}

[[noreturn]] void fail(const Choice& choice, const std::string& what) {
  throw std::runtime_error("vlox: cannot load " + choice.file + " (" + choice.source +
                           "): " + what + ". " + choice.advice);
}

// The functions a library lacks, and the dynamic loader's words for the first.
struct Missing {
  std::vector<std::string> names;
  std::string said;
};

template <typename F>
void resolve(void* library, const char* name, F& slot, Missing& missing) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  if (slot != nullptr) return;
  if (missing.names.empty()) missing.said = lastError();
  missing.names.emplace_back(name);
}

std::unique_ptr<Table> resolveAll(void* library, Missing& missing) {
  auto t = std::make_unique<Table>();
  resolve(library, "vlox_alloc", t->alloc, missing);
  resolve(library, "vlox_init", t->init, missing);
  resolve(library, "vlox_uninit", t->uninit, missing);
  resolve(library, "vlox_set_callbacks", t->set_callbacks, missing);
  resolve(library, "vlox_join", t->join, missing);
  resolve(library, "vlox_poll", t->poll, missing);
  resolve(library, "vlox_release", t->release, missing);
  resolve(library, "vlox_config", t->config, missing);
  resolve(library, "vlox_subscribe_event", t->subscribe_event, missing);
  resolve(library, "vlox_unsubscribe_event", t->unsubscribe_event, missing);
  return t;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

namespace vloxdk {

std::string load() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (table() != nullptr) return g_path;
  const Choice choice = choose();
  dlerror();
  // Local: its symbols resolve nothing else in the process. Now: a library
  // that cannot be bound fails here, not at its first call.
  void* library = dlopen(choice.file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) fail(choice, lastError());
  Missing missing;
  auto resolved = resolveAll(library, missing);
  if (!missing.names.empty()) {
    dlclose(library);
    fail(choice, "it lacks " + joined(missing.names) + " of the library's interface (" +
                     missing.said + ")");
  }
  // Never unloaded: its threads may still run the core's handlers at exit.
  dlopen(choice.file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  g_path = choice.file;
  g_table.store(resolved.release(), std::memory_order_release);
  return g_path;
}

std::string loadedPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_path;
}

}  // namespace vloxdk

// The interface, as its users call it. Before a successful load every
// function fails as the library would: no handle, or -1.
extern "C" {

vlox_csdk* vlox_alloc(void) { return table() ? table()->alloc() : nullptr; }

int vlox_init(const char* arg1, int arg2, const char* arg3) {
  return table() ? table()->init(arg1, arg2, arg3) : -1;
}

void vlox_uninit(void) {
  if (table()) table()->uninit();
}

int vlox_set_callbacks(vlox_csdk* handle, vlox_callbacks* callbacks) {
  return table() ? table()->set_callbacks(handle, callbacks) : -1;
}

int vlox_join(vlox_csdk* handle, const char* s1, const char* s2, const char* s3, const char* s4,
              int n) {
  return table() ? table()->join(handle, s1, s2, s3, s4, n) : -1;
}

int vlox_poll(vlox_csdk* handle) { return table() ? table()->poll(handle) : -1; }

int vlox_release(vlox_csdk* handle) { return table() ? table()->release(handle) : -1; }

int vlox_config(vlox_csdk* handle, vlox_media_params* params, int media_types, int option) {
  return table() ? table()->config(handle, params, media_types, option) : -1;
}

int vlox_subscribe_event(vlox_csdk* handle, int* events, int count) {
  return table() ? table()->subscribe_event(handle, events, count) : -1;
}

int vlox_unsubscribe_event(vlox_csdk* handle, int* events, int count) {
  return table() ? table()->unsubscribe_event(handle, events, count) : -1;
}

}  // extern "C"
