// The loader resolves the library once per process, also when several threads
// load it at once; a failed load leaves nothing behind, the interface answers
// as a library without a handle would, and the next load tries again.
#include "vloxdk/loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vloxdk/vloxdk.h"

namespace {

const std::string kStandin = std::string(VLOX_STANDIN_DIR) + "/libvloxdk.so.0";

// The files of libvloxdk mapped into this process.
std::set<std::string> mappedLibraries() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find("libvloxdk") != std::string::npos)
      files.insert(line.substr(slash));
  }
  return files;
}

std::string loadError() {
  try {
    vloxdk::load();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(LoaderTest, ThreadsLoadingAtOnceLoadOneLibraryAndAllUseIt) {
  ASSERT_EQ(setenv("VLOX_SDK_DIR", VLOX_STANDIN_DIR "/", 1), 0);
  std::vector<std::string> paths(8);
  std::vector<std::thread> threads;
  for (auto& path : paths) threads.emplace_back([&path] { path = vloxdk::load(); });
  for (auto& thread : threads) thread.join();
  for (const auto& path : paths) EXPECT_EQ(path, kStandin);
  EXPECT_EQ(vloxdk::loadedPath(), kStandin);
  EXPECT_EQ(mappedLibraries().size(), 1u);

  // The interface goes to the library: a handle, given back once.
  vlox_csdk* handle = vlox_alloc();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(vlox_release(handle), 0);
  // Later loads keep it, whatever the variable says now.
  ASSERT_EQ(setenv("VLOX_SDK_DIR", "/nonexistent", 1), 0);
  EXPECT_EQ(vloxdk::load(), kStandin);
}

TEST(LoaderTest, AFailedLoadLeavesNothingAndTheNextOneTriesAgain) {
  ASSERT_EQ(setenv("VLOX_SDK_DIR", "/nonexistent", 1), 0);
  EXPECT_EQ(
      loadError(),
      "vlox: cannot load /nonexistent/libvloxdk.so.0 (VLOX_SDK_DIR=/nonexistent): "
      "/nonexistent/libvloxdk.so.0: cannot open shared object file: No such file or directory. Set "
      "VLOX_SDK_DIR to the folder that holds the streaming library's libvloxdk.so.0, or unset it "
      "to use "
      "the bundled stand-in.");
  EXPECT_EQ(vloxdk::loadedPath(), "");
  EXPECT_TRUE(mappedLibraries().empty());
  EXPECT_EQ(vlox_alloc(), nullptr);
  EXPECT_EQ(vlox_init(nullptr, 1, ""), -1);
  EXPECT_EQ(vlox_poll(nullptr), -1);
  vlox_uninit();

  ASSERT_EQ(setenv("VLOX_SDK_DIR", VLOX_STANDIN_DIR, 1), 0);
  EXPECT_EQ(vloxdk::load(), kStandin);
  EXPECT_EQ(vlox_init(nullptr, 1, ""), 0);
}

TEST(LoaderTest, WithoutTheVariableTheLibraryNextToTheLoadingFileIsTried) {
  ASSERT_EQ(unsetenv("VLOX_SDK_DIR"), 0);
  // This program sits in bin/, where no stand-in is.
  const std::string error = loadError();
  EXPECT_NE(error.find("/bin/libvloxdk.so.0 (the bundled stand-in, VLOX_SDK_DIR not set): "),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("or install or build vlox again to restore the bundled stand-in."),
            std::string::npos)
      << error;
}

TEST(LoaderTest, ALibraryLackingAFunctionIsRefusedNamingIt) {
  ASSERT_EQ(setenv("VLOX_SDK_DIR", VLOX_PARTIAL_DIR, 1), 0);
  const std::string file = std::string(VLOX_PARTIAL_DIR) + "/libvloxdk.so.0";
  EXPECT_EQ(loadError(),
            "vlox: cannot load " + file + " (VLOX_SDK_DIR=" VLOX_PARTIAL_DIR "): it lacks " +
                "vlox_unsubscribe_event of the library's interface (" + file +
                ": undefined symbol: vlox_unsubscribe_event). Set VLOX_SDK_DIR to the folder " +
                "that holds the streaming library's libvloxdk.so.0, or unset it to use the " +
                "bundled stand-in.");
  EXPECT_EQ(vloxdk::loadedPath(), "");
  EXPECT_TRUE(mappedLibraries().empty()) << "the refused library is unloaded";
}

}  // namespace
