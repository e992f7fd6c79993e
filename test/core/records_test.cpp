// Session, participant and metadata records read from the library's C records.
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

using RecordsTest = CoreTest;

// The result is only a number in pointer form. It may be passed along and compared, but reading
// through it is valid only if that address is mapped.
const char* fromValue(uintptr_t value) { return reinterpret_cast<const char*>(value); }

// Holds bytes above 0x7F, some of which are not valid UTF-8, and a control byte. A record that
// validated, converted or cut the text would fail the comparison.
const char kNonAscii[] = "Zo\xC3\xAB \xE2\x82\xAC \x80\xFF\x01";

// Zeroing leaves both id pointers null and meeting_id empty, so a test sets only the fields it is
// about.
session_info emptySession() {
  session_info s;
  std::memset(&s, 0, sizeof s);
  return s;
}

TEST_F(RecordsTest, PlainNamesReadNullAsEmpty) {
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {{nullptr, ""}, {"", ""}, {"Ada", "Ada"}, {kNonAscii, kNonAscii}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const vlox::Metadata meta(vlox_metadata{c.name, -7});
    EXPECT_EQ(meta.userName(), c.expected);
    EXPECT_EQ(meta.userId(), -7);
    const vlox::Participant participant(participant_info{INT_MIN, c.name});
    EXPECT_EQ(participant.name(), c.expected);
    EXPECT_EQ(participant.id(), INT_MIN);
  }
}

TEST_F(RecordsTest, SessionAndStreamIdsIgnoreGuardValues) {
  struct Case {
    const char* label;
    const char* pointer;
    std::string expected;
  };
  // The guard values point at nothing: reading them would crash the test.
  const Case cases[] = {
      {"null", nullptr, ""},  {"1", fromValue(1), ""},        {"0xFFFF", fromValue(0xFFFF), ""},
      {"empty text", "", ""}, {"text", "sess-42", "sess-42"}, {"non-ASCII", kNonAscii, kNonAscii}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The pointer under test goes through each id field in turn while the other holds "other", so
    // swapped fields, or a guard value that blanks both ids, would show.
    session_info s = emptySession();
    s.session_id = c.pointer;
    s.stream_id = "other";
    EXPECT_EQ(vlox::Session(s).sessionId(), c.expected);
    EXPECT_EQ(vlox::Session(s).streamId(), "other");
    s.session_id = "other";
    s.stream_id = c.pointer;
    EXPECT_EQ(vlox::Session(s).sessionId(), "other");
    EXPECT_EQ(vlox::Session(s).streamId(), c.expected);
  }
}

// 0x10000 is the lowest address that is read. Mapping it needs the kernel to
// allow that address (vm.mmap_min_addr), so the test skips where it cannot.
TEST_F(RecordsTest, FirstAddressAboveTheGuardIsRead) {
  void* want = reinterpret_cast<void*>(uintptr_t{0x10000});
  // Without MAP_FIXED the address is only a hint: the kernel may place the page elsewhere, but it
  // never replaces an existing mapping. Hence the comparison with want below.
  void* page = mmap(want, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) GTEST_SKIP() << "cannot map a page";
  if (page != want) {
    // GTEST_SKIP returns from the test, so the page has to be unmapped first.
    munmap(page, 4096);
    GTEST_SKIP() << "address 0x10000 is not available here";
  }
  std::strcpy(static_cast<char*>(page), "low");
  session_info s = emptySession();
  s.session_id = static_cast<const char*>(page);
  s.stream_id = static_cast<const char*>(page);
  const vlox::Session session(s);
  // Unmapping before the checks also shows that the session copied both texts: a kept pointer
  // would now fault.
  munmap(page, 4096);
  EXPECT_EQ(session.sessionId(), "low");
  EXPECT_EQ(session.streamId(), "low");
}

TEST_F(RecordsTest, MeetingIdEndsAtNulOrAfter128Bytes) {
  // The record is followed by non-NUL bytes, and stat_time and status (right
  // after the array) hold none either, so a read past the array would show.
  struct Padded {
    session_info info;
    char after[64];
  };
  struct Case {
    const char* label;
    int nul_at;  // -1: no NUL in the array
    size_t expected_length;
  };
  const Case cases[] = {{"full", -1, 128}, {"empty", 0, 0}, {"short", 5, 5}, {"127", 127, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Padded p;
    std::memset(&p, 'm', sizeof p);
    // The fill also turned both id pointers into 0x6D bytes, an address above the guard range that
    // would be read, so they must be null before a Session is built.
    p.info.session_id = nullptr;
    p.info.stream_id = nullptr;
    // A NUL at index n leaves n leading letters: 5 gives "mmmmm", while -1 writes none and all 128
    // remain.
    if (c.nul_at >= 0) p.info.meeting_id[c.nul_at] = '\0';
    const vlox::Session session(p.info);
    EXPECT_EQ(session.meetingId(), std::string(c.expected_length, 'm'));
    // Four fill bytes of 0x6D read as one int, the same in either byte order. This confirms that
    // no NUL follows the array.
    EXPECT_EQ(session.statTime(), 0x6D6D6D6D);
  }

  session_info s = emptySession();
  // sizeof counts the terminating NUL, so the copy ends the text itself.
  std::memcpy(s.meeting_id, kNonAscii, sizeof kNonAscii);
  EXPECT_EQ(vlox::Session(s).meetingId(), kNonAscii);
}

TEST_F(RecordsTest, StatusPredicatesFollowTheStatus) {
  struct Case {
    int status;
    bool active;
    bool paused;
  };
  // Only 0 is active and only 1 is paused; other values, negative ones included, are neither, yet
  // status() returns them unchanged.
  const Case cases[] = {{0, true, false},
                        {1, false, true},
                        {2, false, false},
                        {-1, false, false},
                        {INT_MIN, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    session_info s = emptySession();
    s.status = c.status;
    s.stat_time = -123456;
    const vlox::Session session(s);
    EXPECT_EQ(session.status(), c.status);
    EXPECT_EQ(session.isActive(), c.active);
    EXPECT_EQ(session.isPaused(), c.paused);
    EXPECT_EQ(session.statTime(), -123456);
  }
}

TEST_F(RecordsTest, RecordsHoldNoPointerIntoTheSource) {
  std::string session_id = "s-1";
  std::string name = "Grace";
  session_info s = emptySession();
  s.session_id = session_id.c_str();
  std::strcpy(s.meeting_id, "m-1");
  const vlox::Session session(s);
  const vlox::Participant participant(participant_info{3, name.c_str()});
  // The new texts are as long as the old ones, so they fit the existing buffers, and a kept
  // pointer would read x's instead of the original text.
  session_id.assign("xxx");
  name.assign("xxxxx");
  std::memset(&s, 'x', sizeof s);
  EXPECT_EQ(session.sessionId(), "s-1");
  EXPECT_EQ(session.meetingId(), "m-1");
  EXPECT_EQ(participant.name(), "Grace");
}

}  // namespace
