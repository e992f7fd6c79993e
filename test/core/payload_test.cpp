// A media callback receives a vector of its own, moved in: it may keep it past
// the handler without a copy, and what it keeps does not change with the
// library's bytes.
#include <algorithm>
#include <numeric>
#include <vector>

#include "fixture.h"

class PayloadTest : public CoreTest {};

TEST_F(PayloadTest, ACallbackKeepsTheVectorItReceives) {
  using Bytes = std::vector<unsigned char>;
  vlox::Client client;
  joinQuietly(client);
  std::vector<Bytes> kept;
  std::vector<const unsigned char*> received;
  client.setOnVideoData([&](Bytes payload, unsigned long, const vlox::Metadata&) {
    received.push_back(payload.data());
    kept.push_back(std::move(payload));
  });
  vlox_metadata meta{"ann", 1};
  Bytes frame(1382400);  // one 1280 x 720 I420 frame
  std::iota(frame.begin(), frame.end(), static_cast<unsigned char>(9));
  const Bytes sent = frame;
  for (unsigned long ts : {1ul, 2ul}) {
    vlox::Client::handleVideoData(client.sdkHandle(), frame.data(), static_cast<int>(frame.size()),
                                  ts, &meta);
    frame[0] ^= 0xff;  // the library's bytes change after each call
  }
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], sent);
  EXPECT_EQ(kept[0].data(), received[0]);  // kept without a copy
  EXPECT_EQ(kept[1].data(), received[1]);
  EXPECT_EQ(kept[1][0], static_cast<unsigned char>(sent[0] ^ 0xff));
  EXPECT_TRUE(std::equal(kept[1].begin() + 1, kept[1].end(), sent.begin() + 1));
  client.release();
}
