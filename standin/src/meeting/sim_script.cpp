/*
 * Works out a whole meeting before it is played: the cast first, then timed cues for arrivals,
 * speaker turns, transcript lines, sharing, pauses and the end. One seeded generator makes all the
 * random choices, so adding, dropping or moving a draw changes everything drawn after it. Cues are
 * added topic by topic and put into playing order by the sort at the end.
 */
#include "sim_script.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace vloxsim {

namespace {

const char* const kNames[] = {"Ada Lindqvist",   "Bruno Matos",  "Chiara Bellini", "Dev Raman",
                              "Élodie Marchand", "Farid Haddad", "Grace Okoye",    "Hiro Tanaka",
                              "Ingrid Solberg",  "Jonas Weber",  "Keiko Mori",     "Luis Ortega"};

// Eight entries here and in kPitches, as makeCast takes the index modulo 8.
const Rgb kColours[] = {{230, 80, 60},  {60, 140, 230}, {70, 190, 110},  {240, 180, 40},
                        {170, 90, 210}, {40, 190, 200}, {235, 110, 170}, {150, 150, 60}};

const double kPitches[] = {110, 196, 131, 220, 98, 175, 147, 247};

const char* const kLines[] = {
    "Good morning, everyone. Let's get started.",
    "Can you all see my screen?",
    "The numbers for the last quarter look better than expected.",
    "I think we should revisit the timeline before we commit.",
    "Zoë from the design team will join us later.",
    "Let me share the draft with you after the call.",
    "That's a fair point — what does the data say?",
    "We moved the launch to the café on the second floor.",
    "Could you repeat that? The audio cut out for a second.",
    "I'll take that action item.",
    "Our first estimate was a bit naïve, to be honest.",
    "Let's park that and come back to it at the end.",
    "The build is green again since this morning.",
    "Does anyone have questions before we move on?",
    "Thanks, that's all from my side.",
    "Great work, everyone. See you next week.",
};

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // Uniform in [low, high], the same on every platform for a seed.
  int64_t between(int64_t low, int64_t high) {
    // Nothing is drawn in this case, so picking from a single candidate does not advance the
    // generator.
    if (high <= low) return low;
    // The standard fixes the output of mt19937 but not of its distributions, hence the remainder:
    // for 1500 to 4000 it is taken by 2501, which adds 0 to 2500.
    return low + static_cast<int64_t>(engine_() % static_cast<uint64_t>(high - low + 1));
  }
  uint32_t next() { return engine_(); }

 private:
  std::mt19937 engine_;
};

std::vector<Person> makeCast(int count) {
  std::vector<Person> cast;
  const int names = static_cast<int>(sizeof kNames / sizeof kNames[0]);
  for (int i = 0; i < count; ++i) {
    Person p;
    p.id = 101 + i;
    p.name = i < names ? kNames[i] : "Guest " + std::to_string(i + 1);
    p.colour = kColours[i % 8];
    const int round = i / 8;  // each further eight voices a little higher
    // Person 9, for example, is in round 1 and gets 196 * 1.04 = 203.84 Hz.
    p.pitch = kPitches[i % 8] * (1 + 0.04 * round);
    // Spreads the voices evenly: three people sit at -0.6, 0 and 0.6. One person alone is centred,
    // which also avoids dividing by zero.
    p.pan = count == 1 ? 0 : -0.6 + 1.2 * i / (count - 1);
    cast.push_back(std::move(p));
  }
  return cast;
}

// The rank is the declaration order of CueKind, so reordering that enum changes what is played
// first at equal times.
int cueRank(CueKind k) { return static_cast<int>(k); }

}  // namespace

// Needs at least one participant, because the first turn reads leaves[0].
Script makeScript(const SimOptions& options) {
  Random random(options.seed);
  Script script;
  script.cast = makeCast(options.participants);
  const int n = options.participants;
  const int64_t end = std::max<int64_t>(1, std::llround(options.seconds * 1000));
  script.length_ms = end;
  char id[32];
  std::snprintf(id, sizeof id, "sim-%08x", random.next());
  script.session_id = id;

  // The host is there from the start; the others arrive in the first third, and
  // the last one to arrive leaves before the end.
  std::vector<int64_t> joins(n, 0), leaves(n, end);
  for (int i = 1; i < n; ++i) joins[i] = random.between(0, end * 3 / 10);
  // In a meeting of 60000 ms, arrivals fall by 18000 and this departure between 36000 and 54000,
  // so nobody leaves before joining.
  if (n >= 2) leaves[n - 1] = random.between(end * 6 / 10, end * 9 / 10);

  auto& cues = script.cues;
  auto add = [&cues](int64_t at, CueKind kind, int who, std::string text = {}) {
    cues.push_back(Cue{at, kind, who, std::move(text)});
  };
  add(0, CueKind::JoinConfirm, -1);
  add(0, CueKind::SessionAdd, -1);
  for (int i = 0; i < n; ++i) {
    add(joins[i], CueKind::UserJoin, i);
    if (leaves[i] < end) add(leaves[i], CueKind::UserLeave, i);
  }

  // Speaker turns of 1.5 to 4 s, cut short when the speaker leaves; a
  // transcript line every 3 s of a turn and at its end.
  const int64_t line_count = sizeof kLines / sizeof kLines[0];
  auto say = [&](int64_t at, int who) {
    add(at, CueKind::Transcript, who, kLines[random.between(0, line_count - 1)]);
  };
  int speaker = 0;
  int64_t t = 0;
  add(0, CueKind::Speaker, speaker);
  while (t < end) {
    int64_t turn_end = std::min({t + random.between(1500, 4000), end, leaves[speaker]});
    if (turn_end <= t) break;
    // Stops short of turn_end, which gets its own line below: a turn of exactly 3000 ms has one
    // line, one of 3500 ms has two.
    for (int64_t line = t + 3000; line < turn_end; line += 3000) say(line, speaker);
    // Transcript ranks before UserLeave and Speaker, so this line is still played while its
    // speaker is present and active.
    say(turn_end, speaker);
    if (turn_end >= end) break;
    // Someone arriving at this very moment may speak, as UserJoin ranks before Speaker. Someone
    // leaving now may not, since their turn would have no length.
    std::vector<int> candidates;
    for (int i = 0; i < n; ++i)
      if (i != speaker && joins[i] <= turn_end && leaves[i] > turn_end) candidates.push_back(i);
    // With nobody else present, the same speaker goes on with another turn and no new Speaker cue.
    if (!candidates.empty()) {
      speaker = candidates[random.between(0, static_cast<int64_t>(candidates.size()) - 1)];
      add(turn_end, CueKind::Speaker, speaker);
    }
    t = turn_end;
  }

  if (options.share) {
    // Person 0 shares for the middle half; they are present from start to end.
    add(end / 4, CueKind::ShareStart, 0);
    add(end * 3 / 4, CueKind::ShareStop, 0);
  }
  if (options.has_pause && options.pause_from < end) {
    add(options.pause_from, CueKind::Pause, -1);
    // A pause that lasts to the end or beyond gets no Resume.
    if (options.pause_to < end) add(options.pause_to, CueKind::Resume, -1);
  }
  for (int64_t at : options.interrupts)
    if (at < end) add(at, CueKind::Interrupt, -1);
  for (int i = 0; i < n; ++i)
    if (leaves[i] >= end) add(end, CueKind::UserLeave, i);
  add(end, CueKind::SessionStop, -1);
  add(end, CueKind::Leave, -1);

  // Stable, so cues equal in time and kind keep the order they were added in, such as the final
  // departures in cast order.
  std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) {
    if (a.at != b.at) return a.at < b.at;
    return cueRank(a.kind) < cueRank(b.kind);
  });
  return script;
}

}  // namespace vloxsim
