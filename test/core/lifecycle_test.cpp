// Client lifecycle, result codes and the handle registry.
#include "fixture.h"

namespace {

using LifecycleTest = CoreTest;

TEST_F(LifecycleTest, ThrowIfErrorMapsEveryCode) {
  struct Case {
    int code;
    const char* message;
  };
  // Codes without a text of their own, such as 7 and -2, share one message, but the exception
  // still carries the number itself: 7 gives code 7 with "poll failed: Unknown error".
  const Case cases[] = {
      {-1, "poll failed: Operation failed"},       {1, "poll failed: Operation timed out"},
      {2, "poll failed: Resource does not exist"}, {3, "poll failed: Wrong type"},
      {4, "poll failed: Invalid status"},          {5, "poll failed: Invalid arguments"},
      {7, "poll failed: Unknown error"},           {-2, "poll failed: Unknown error"}};
  vlox::Client client;
  EXPECT_NO_THROW(client.throwIfError(0, "anything"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_VLOX_THROW(client.throwIfError(c.code, "poll"), c.code, c.message);
  }
}

TEST_F(LifecycleTest, ConstructionWithoutHandleThrows) {
  vloxsim::inject("vlox_alloc", -1);
  EXPECT_VLOX_THROW(vlox::Client(), -1, "Failed to allocate VLOX SDK instance");
}

TEST_F(LifecycleTest, InitializeHandsEmptyAsNullAndNullAsEmpty) {
  vlox::Client::initialize("", 1, nullptr);
  vlox::Client::initialize("key", 7, "x");
  auto calls = callsOf("vlox_init");
  ASSERT_EQ(calls.size(), 2u);
  // The two kinds of empty value swap on the way: an empty first string reaches the library as
  // null, a null third one as an empty string.
  EXPECT_TRUE(calls[0].null_strings[0]);
  EXPECT_FALSE(calls[0].null_strings[1]);
  EXPECT_EQ(calls[0].strings[1], "");
  EXPECT_EQ(calls[0].ints[0], 1);
  EXPECT_EQ(calls[1].strings[0], "key");
  EXPECT_EQ(calls[1].ints[0], 7);
  vloxsim::inject("vlox_init", 4);
  EXPECT_VLOX_THROW(vlox::Client::initialize("", 1, ""), 4, "Failed to initialize VLOX SDK");
}

TEST_F(LifecycleTest, RegistryFollowsTheHandle) {
  vlox::Client a;
  vlox::Client b;
  // Read before the release, because afterwards sdkHandle() gives null and the old handle could
  // not be looked up.
  vlox_csdk* ha = a.sdkHandle();
  vlox_csdk* hb = b.sdkHandle();
  ASSERT_NE(ha, hb);
  EXPECT_EQ(vlox::Client::getClient(ha), &a);
  EXPECT_EQ(vlox::Client::getClient(hb), &b);
  a.release();
  EXPECT_EQ(vlox::Client::getClient(ha), nullptr);
  EXPECT_EQ(vlox::Client::getClient(hb), &b);
  EXPECT_EQ(a.sdkHandle(), nullptr);
}

TEST_F(LifecycleTest, ReleaseAcceptsNotExistAndReportsOtherCodesAfterReleasing) {
  vlox::Client a;
  // Code 2 says that the handle does not exist, so release takes it as done.
  vloxsim::inject("vlox_release", 2);
  EXPECT_NO_THROW(a.release());
  EXPECT_EQ(a.sdkHandle(), nullptr);

  vlox::Client b;
  vlox_csdk* hb = b.sdkHandle();
  // No join is confirmed, so this subscription waits in the client, and the last check can show
  // that a failed release clears it too.
  b.subscribeEvent({5});
  vloxsim::inject("vlox_release", 1);
  // The exception comes last: by then the handle, the registry entry and the waiting subscription
  // are gone.
  EXPECT_VLOX_THROW(b.release(), 1, "release failed: Operation timed out");
  EXPECT_EQ(b.sdkHandle(), nullptr);
  EXPECT_EQ(vlox::Client::getClient(hb), nullptr);
  EXPECT_TRUE(b.pendingSubscriptions().empty());
}

TEST_F(LifecycleTest, SecondReleaseHandsNullAndDestructionAfterReleaseCallsNothing) {
  {
    vlox::Client client;
    client.release();
    EXPECT_NO_THROW(client.release());  // the library answers 2 for null
    auto releases = callsOf("vlox_release");
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[1].handle, 0u);
    // Leaves the log to the destructor alone, which must not hand over a null handle as the second
    // release did.
    vloxsim::clearCalls();
  }
  EXPECT_TRUE(vloxsim::calls().empty());
}

TEST_F(LifecycleTest, DestructionGivesTheHandleBack) {
  vlox_csdk* handle;
  {
    vlox::Client client;
    handle = client.sdkHandle();
  }
  // The registry entry goes with the client; a leftover one would lead a lookup to a destroyed
  // object.
  EXPECT_EQ(vlox::Client::getClient(handle), nullptr);
  EXPECT_EQ(callsOf("vlox_release").size(), 1u);
  EXPECT_EQ(vloxsim::handleId(handle), 0u);
}

TEST_F(LifecycleTest, PollReportsTheLibrarysCode) {
  vlox::Client client;
  EXPECT_NO_THROW(client.poll());
  vloxsim::inject("vlox_poll", 4);
  EXPECT_VLOX_THROW(client.poll(), 4, "poll failed: Invalid status");
}

TEST_F(LifecycleTest, IdentifiersKeepTheLastSuccessfulJoin) {
  vlox::Client client;
  EXPECT_EQ(client.uuid(), "");
  EXPECT_EQ(client.streamId(), "");
  joinQuietly(client);
  EXPECT_EQ(client.uuid(), "uuid-1");
  EXPECT_EQ(client.streamId(), "stream-1");
  vloxsim::inject("vlox_join", 1);
  EXPECT_VLOX_THROW(client.join("u2", "s2", "x", "y", 0), 1, "join failed: Operation timed out");
  EXPECT_EQ(client.uuid(), "uuid-1");
  // Releasing clears the handle but not the identifiers, which belong to the last join that
  // succeeded and can still be read.
  client.release();
  EXPECT_EQ(client.streamId(), "stream-1");
}

}  // namespace
