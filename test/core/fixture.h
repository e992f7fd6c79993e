// Shared fixture of the core tests: a fresh stand-in library for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlox/client.h"
#include "vloxsim/vloxsim.h"

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { vloxsim::reset(); }
  void TearDown() override { vloxsim::reset(); }

  // Calls of one function received since the test began.
  static std::vector<vloxsim::Call> callsOf(const std::string& function) {
    return vloxsim::calls(function);
  }
  // A client joined to a stream that produces nothing by itself.
  static void joinQuietly(vlox::Client& client) {
    vlox::Client::initialize("", 1, "");
    client.join("uuid-1", "stream-1", "signature", "wss://quiet.example", 0);
  }
};

// Expects `statement` to throw vlox::Exception with `code` and `message`.
#define EXPECT_VLOX_THROW(statement, expected_code, expected_message) \
  do {                                                                \
    try {                                                             \
      statement;                                                      \
      ADD_FAILURE() << "no vlox::Exception from " #statement;         \
    } catch (const vlox::Exception& e) {                              \
      EXPECT_EQ(e.code(), (expected_code));                           \
      EXPECT_STREQ(e.what(), (expected_message));                     \
    }                                                                 \
  } while (0)
