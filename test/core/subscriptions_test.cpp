// Event subscriptions: deferred until the join is confirmed, then sent at once.
#include "fixture.h"

namespace {

using Events = std::vector<int>;

// Each test fires the join confirmation by hand, so it decides whether a request falls before it,
// where subscriptions wait in the client, or after it, where they go straight to the library. The
// recorded calls show what reached the library, and the client's two lists show what it remembers.
class SubscriptionsTest : public CoreTest {
 protected:
  // Needs a client that has already joined, since the event is fired at its SDK handle. A failed
  // ASSERT here ends only this helper, not the test that called it.
  static void confirm(vlox::Client& client, int code = 0) {
    vloxsim::Event e;
    e.kind = vloxsim::Kind::JoinConfirm;
    e.code = code;
    ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), e));
  }
  // A joined client whose join the library has confirmed.
  static void joinAndConfirm(vlox::Client& client) {
    joinQuietly(client);
    confirm(client);
    // Drops the calls made by the join itself, so that a test's own calls start at index 0.
    vloxsim::clearCalls();
  }
};

TEST_F(SubscriptionsTest, PendingRequestsAreDeduplicatedAndFlushedInOneCall) {
  vlox::Client client;
  joinQuietly(client);
  vloxsim::clearCalls();
  client.subscribeEvent({5, 5, 6});
  // The repeated 5 collapses within one request, and below the 6 collapses across two: {5, 5, 6}
  // and then {6, 7} leave 5, 6, 7.
  EXPECT_EQ(client.pendingSubscriptions(), (Events{5, 6}));
  client.subscribeEvent({6, 7});
  EXPECT_EQ(client.pendingSubscriptions(), (Events{5, 6, 7}));
  EXPECT_TRUE(callsOf("vlox_subscribe_event").empty());
  EXPECT_TRUE(client.subscribedEvents().empty());

  confirm(client);
  auto subscribes = callsOf("vlox_subscribe_event");
  ASSERT_EQ(subscribes.size(), 1u);
  EXPECT_EQ(subscribes[0].handle, vloxsim::handleId(client.sdkHandle()));
  EXPECT_EQ(subscribes[0].events, (Events{5, 6, 7}));
  // The count passed along with the list is taken after deduplication: 3, though five numbers were
  // requested.
  EXPECT_EQ(subscribes[0].ints[0], 3);
  EXPECT_TRUE(client.joinConfirmed());
  EXPECT_EQ(client.subscribedEvents(), (Events{5, 6, 7}));
  EXPECT_TRUE(client.pendingSubscriptions().empty());

  confirm(client);  // a second confirmation finds nothing to send
  // The record was not cleared in between, so 1 is still the first flush.
  EXPECT_EQ(callsOf("vlox_subscribe_event").size(), 1u);
}

TEST_F(SubscriptionsTest, RefusedFlushWarnsForgetsTheRequestsAndStillConfirms) {
  vlox::Client client;
  joinQuietly(client);
  std::vector<int> codes;
  client.setOnJoinConfirm([&codes](int code) { codes.push_back(code); });
  client.subscribeEvent({5, 6, 7});
  vloxsim::inject("vlox_subscribe_event", 2);
  // Clears only the record of calls; the injected refusal stays armed for the flush.
  vloxsim::clearCalls();

  testing::internal::CaptureStderr();
  confirm(client);
  // The flush runs inside the confirmation, where no caller of subscribeEvent could catch an
  // exception, so the refusal comes out as a warning instead.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Failed to subscribe pending events: subscribe_event failed\n");
  EXPECT_EQ(callsOf("vlox_subscribe_event").size(), 1u);
  EXPECT_TRUE(client.pendingSubscriptions().empty());
  EXPECT_TRUE(client.subscribedEvents().empty());
  EXPECT_TRUE(client.joinConfirmed());
  EXPECT_EQ(codes, std::vector<int>{0});

  confirm(client);  // no retry
  EXPECT_EQ(callsOf("vlox_subscribe_event").size(), 1u);
}

// The code does not decide whether the client counts as confirmed. Each code gets a fresh client,
// because a flush empties the pending list.
TEST_F(SubscriptionsTest, NonZeroConfirmationCodeStillFlushes) {
  for (int code : {1, -1, 4, 99}) {
    SCOPED_TRACE(code);
    vlox::Client client;
    joinQuietly(client);
    client.subscribeEvent({8});
    vloxsim::clearCalls();
    confirm(client, code);
    EXPECT_TRUE(client.joinConfirmed());
    EXPECT_EQ(callsOf("vlox_subscribe_event").size(), 1u);
    EXPECT_EQ(client.subscribedEvents(), Events{8});
  }
}

TEST_F(SubscriptionsTest, ImmediatePathPassesTheListUnchanged) {
  vlox::Client client;
  joinAndConfirm(client);
  // After the confirmation nothing is filtered on the way out: the duplicate and the repeated
  // request both reach the library, while the client's own list holds 5 once.
  client.subscribeEvent({5, 5});
  client.subscribeEvent({5});
  auto subscribes = callsOf("vlox_subscribe_event");
  ASSERT_EQ(subscribes.size(), 2u);
  EXPECT_EQ(subscribes[0].events, (Events{5, 5}));
  EXPECT_EQ(subscribes[0].ints[0], 2);
  EXPECT_EQ(subscribes[1].events, Events{5});
  EXPECT_EQ(client.subscribedEvents(), Events{5});
  EXPECT_TRUE(client.pendingSubscriptions().empty());
}

TEST_F(SubscriptionsTest, RefusedSubscriptionThrowsTheLibrarysCode) {
  vlox::Client client;
  joinAndConfirm(client);
  client.subscribeEvent({5});
  // Injected after the first subscription succeeded, so the refusal hits only event 6, which must
  // then stay out of the list.
  vloxsim::inject("vlox_subscribe_event", 2);
  EXPECT_VLOX_THROW(client.subscribeEvent({6}), 2, "subscribe_event failed");
  EXPECT_EQ(client.subscribedEvents(), Events{5});
}

TEST_F(SubscriptionsTest, UnsubscribeAlwaysAsksTheLibrary) {
  vlox::Client client;
  joinAndConfirm(client);
  client.subscribeEvent({5, 6, 7});
  // Event 9 was never subscribed, yet the library is still asked; the client's list does not
  // filter the request.
  client.unsubscribeEvent({9});
  EXPECT_EQ(client.subscribedEvents(), (Events{5, 6, 7}));
  client.unsubscribeEvent({6, 5});
  EXPECT_EQ(client.subscribedEvents(), Events{7});
  auto unsubscribes = callsOf("vlox_unsubscribe_event");
  ASSERT_EQ(unsubscribes.size(), 2u);
  EXPECT_EQ(unsubscribes[0].events, Events{9});
  EXPECT_EQ(unsubscribes[1].events, (Events{6, 5}));
  EXPECT_EQ(unsubscribes[1].ints[0], 2);
}

TEST_F(SubscriptionsTest, UnsubscribeBeforeConfirmationKeepsThePendingRequest) {
  vlox::Client client;
  joinQuietly(client);
  client.subscribeEvent({5});
  vloxsim::clearCalls();
  // Unsubscribing does not wait for the confirmation and leaves the pending list alone, so 5 is
  // still sent by the flush and ends up subscribed.
  client.unsubscribeEvent({5});
  auto unsubscribes = callsOf("vlox_unsubscribe_event");
  ASSERT_EQ(unsubscribes.size(), 1u);
  EXPECT_EQ(unsubscribes[0].events, Events{5});
  EXPECT_EQ(client.pendingSubscriptions(), Events{5});

  confirm(client);
  auto subscribes = callsOf("vlox_subscribe_event");
  ASSERT_EQ(subscribes.size(), 1u);
  EXPECT_EQ(subscribes[0].events, Events{5});
  EXPECT_EQ(client.subscribedEvents(), Events{5});
}

TEST_F(SubscriptionsTest, RefusedUnsubscriptionThrowsAndChangesNothing) {
  vlox::Client client;
  joinAndConfirm(client);
  client.subscribeEvent({5});
  vloxsim::inject("vlox_unsubscribe_event", 4);
  EXPECT_VLOX_THROW(client.unsubscribeEvent({5}), 4, "unsubscribe_event failed: Invalid status");
  EXPECT_EQ(client.subscribedEvents(), Events{5});

  // The same refusal before the confirmation, where the pending list is what must survive.
  vlox::Client early;
  joinQuietly(early);
  early.subscribeEvent({6});
  vloxsim::inject("vlox_unsubscribe_event", 4);
  EXPECT_VLOX_THROW(early.unsubscribeEvent({6}), 4, "unsubscribe_event failed: Invalid status");
  EXPECT_EQ(early.pendingSubscriptions(), Events{6});
}

TEST_F(SubscriptionsTest, ReleasedClientRefusesRequestsButIgnoresEmptyLists) {
  vlox::Client client;
  joinAndConfirm(client);
  client.subscribeEvent({5});
  client.release();
  EXPECT_FALSE(client.joinConfirmed());
  EXPECT_TRUE(client.subscribedEvents().empty());
  vloxsim::clearCalls();

  // The client itself raises code 4 here: the call record stays empty to the end of the test.
  EXPECT_VLOX_THROW(client.subscribeEvent({1}), 4, "SDK not initialized");
  EXPECT_VLOX_THROW(client.unsubscribeEvent({1}), 4, "SDK not initialized");
  // An empty list returns before the check for a released client, hence no exception.
  EXPECT_NO_THROW(client.subscribeEvent({}));
  EXPECT_NO_THROW(client.unsubscribeEvent({}));
  EXPECT_TRUE(vloxsim::calls().empty());
  EXPECT_TRUE(client.pendingSubscriptions().empty());
  EXPECT_TRUE(client.subscribedEvents().empty());
}

// On a confirmed client a request would go out at once, so the empty record shows that empty lists
// stop short of the library.
TEST_F(SubscriptionsTest, EmptyListsOnALiveClientDoNothing) {
  vlox::Client client;
  joinAndConfirm(client);
  client.subscribeEvent({});
  client.unsubscribeEvent({});
  EXPECT_TRUE(vloxsim::calls().empty());
}

}  // namespace
