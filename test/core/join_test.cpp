// Joining: the callback table, a configuration that was never sent, the join.
#include <functional>
#include <utility>

#include "fixture.h"

namespace {

using JoinTest = CoreTest;
using Names = std::vector<std::string>;

// Names of the library functions called since the log was last cleared.
Names calledFunctions() {
  // Order and repeats are kept, so comparing the result with a list also proves that nothing else
  // was called.
  Names names;
  for (const auto& c : vloxsim::calls()) names.push_back(c.function);
  return names;
}

TEST_F(JoinTest, JoinHandsTheFullTableThenJoinsWithTheArguments) {
  vlox::Client::initialize("", 1, "");
  vlox::Client client;
  // Drops what initialization and construction logged, so that the exact list below holds the
  // join's calls alone.
  vloxsim::clearCalls();
  client.join("u-7", "s-7", "sig", "wss://quiet.example", 3);
  EXPECT_EQ(calledFunctions(), (Names{"vlox_set_callbacks", "vlox_join"}));
  auto tables = callsOf("vlox_set_callbacks");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_TRUE(tables[0].full_table);
  EXPECT_EQ(tables[0].handle, vloxsim::handleId(client.sdkHandle()));
  auto joins = callsOf("vlox_join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].strings, (Names{"u-7", "s-7", "sig", "wss://quiet.example"}));
  EXPECT_EQ(joins[0].ints, std::vector<int64_t>{3});
  EXPECT_EQ(client.uuid(), "u-7");
  EXPECT_EQ(client.streamId(), "s-7");
}

TEST_F(JoinTest, NoConfigurationWhenMaskIsZeroOrAlreadySent) {
  const std::pair<const char*, std::function<void(vlox::Client&)>> cases[] = {
      {"mask 0", [](vlox::Client&) {}},
      {"sent on change", [](vlox::Client& c) { c.enableAudio(true); }},
      {"sent, then switched off",
       [](vlox::Client& c) {
         c.enableVideo(true);
         c.enableVideo(false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    vlox::Client client;
    c.second(client);
    // Clearing after the case has run matters: enabling audio or video on a live handle sends
    // vlox_config at once, and that entry would otherwise be taken for one sent by the join.
    vloxsim::clearCalls();
    joinQuietly(client);
    EXPECT_TRUE(callsOf("vlox_config").empty());
    EXPECT_EQ(callsOf("vlox_join").size(), 1u);
  }
}

// A mask changed while the client has no handle is only sent by a join, and
// then the library refuses the null handle: first the table, so nothing else
// is sent.
TEST_F(JoinTest, AfterReleaseTheRefusedTableStopsTheJoin) {
  vlox::Client client;
  client.release();
  client.enableVideo(true);
  EXPECT_EQ(client.mediaTypes(), 2);
  // Without a handle enableVideo records the mask, 2 for video, but sends nothing, so the
  // configuration still counts as unsent and is left to the join.
  EXPECT_FALSE(client.mediaConfigured());
  vloxsim::clearCalls();
  EXPECT_VLOX_THROW(client.join("u", "s", "sig", "wss://quiet.example", 0), 2,
                    "set_callbacks failed: Resource does not exist");
  EXPECT_EQ(calledFunctions(), Names{"vlox_set_callbacks"});
  EXPECT_EQ(callsOf("vlox_set_callbacks")[0].handle, 0u);
  EXPECT_FALSE(client.mediaConfigured());
}

TEST_F(JoinTest, PreJoinConfigurationIsSentBeforeTheJoinAndAFailureOnlyWarns) {
  struct Case {
    const char* name;
    bool accept;  // else the library answers the null handle itself
    const char* warning;
  };
  const Case cases[] = {
      {"refused", false,
       "Warning: Failed to configure media types before join: configure failed: "
       "Resource does not exist\n"},
      {"accepted", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vlox::Client client;
    client.release();
    client.enableVideo(true);
    vloxsim::clearCalls();
    // Makes the null handle pass the table step; without this the join would stop there, as in the
    // test above, and not reach the configuration.
    vloxsim::inject("vlox_set_callbacks", 0);
    // An injected 0 is success. With no injection the library answers 2, which the join turns into
    // a warning before it goes on.
    if (c.accept) vloxsim::inject("vlox_config", 0);

    testing::internal::CaptureStderr();
    // Nothing is injected for vlox_join, so the null handle is refused there and both cases end in
    // the same exception, whatever became of the configuration.
    EXPECT_VLOX_THROW(client.join("u", "s", "sig", "wss://quiet.example", 0), 2,
                      "join failed: Resource does not exist");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_EQ(calledFunctions(), (Names{"vlox_set_callbacks", "vlox_config", "vlox_join"}));
    auto configs = callsOf("vlox_config");
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].handle, 0u);
    EXPECT_EQ(configs[0].ints, (std::vector<int64_t>{2, 0}));
    EXPECT_TRUE(configs[0].has_video);  // default record filled in
    EXPECT_FALSE(configs[0].has_audio);
    EXPECT_TRUE(client.mediaConfigured());  // also when refused: no second try
    // The identifiers are taken over once vlox_join succeeds, so a failed one leaves them empty.
    EXPECT_EQ(client.uuid(), "");
  }
}

TEST_F(JoinTest, RefusedTableThrowsAndJoinsNothing) {
  vlox::Client::initialize("", 1, "");
  vlox::Client client;
  vloxsim::clearCalls();
  vloxsim::inject("vlox_set_callbacks", 5);
  EXPECT_VLOX_THROW(client.join("u", "s", "sig", "wss://quiet.example", 0), 5,
                    "set_callbacks failed: Invalid arguments");
  // The list ends at the table: the exception leaves join before vlox_join, and the identifiers
  // stay empty.
  EXPECT_EQ(calledFunctions(), Names{"vlox_set_callbacks"});
  EXPECT_EQ(client.uuid(), "");
  EXPECT_EQ(client.streamId(), "");
}

TEST_F(JoinTest, RefusedJoinKeepsIdentifiersAndLeavesTheTableRegistered) {
  // This client has joined before, so the refused second join must leave uuid-1 and stream-1
  // rather than u-2 and s-2 or empty strings.
  vlox::Client client;
  joinQuietly(client);
  vloxsim::inject("vlox_join", 1);
  EXPECT_VLOX_THROW(client.join("u-2", "s-2", "sig", "wss://quiet.example", 0), 1,
                    "join failed: Operation timed out");
  EXPECT_EQ(client.uuid(), "uuid-1");
  EXPECT_EQ(client.streamId(), "stream-1");

  vlox::Client fresh;
  std::vector<int> codes;
  fresh.setOnJoinConfirm([&codes](int code) { codes.push_back(code); });
  vloxsim::inject("vlox_join", 1);
  EXPECT_VLOX_THROW(fresh.join("u", "s", "sig", "wss://quiet.example", 0), 1,
                    "join failed: Operation timed out");
  EXPECT_EQ(fresh.uuid(), "");
  vloxsim::Event confirm;
  confirm.kind = vloxsim::Kind::JoinConfirm;
  confirm.code = 6;
  // The event reaches the callback although this client never joined successfully: the table was
  // registered before vlox_join was refused and is not withdrawn. Code 6 arrives unchanged.
  ASSERT_TRUE(vloxsim::fire(fresh.sdkHandle(), confirm));
  EXPECT_EQ(codes, std::vector<int>{6});
}

}  // namespace
