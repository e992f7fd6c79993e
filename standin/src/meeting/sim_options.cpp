/*
 * Turns a "sim:" URL into settings, strictly: one unknown key or bad value rejects the whole URL.
 * The query is cut into pairs, and each value goes through a reader that checks its form and range
 * before it is stored. Absent keys keep their defaults, and a repeated key replaces the earlier
 * value.
 */
#include "sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vloxsim {

namespace {

constexpr char kScheme[] = "sim:";

// Leaves `out` alone on failure. errno is cleared first because strtod sets it just on errors, the
// check of `end` rejects trailing text such as "10s", and isfinite rejects "nan", which would pass
// both range comparisons.
bool readDouble(const std::string& text, double low, double high, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
  out = v;
  return true;
}

bool readInt(const std::string& text, long long low, long long high, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

// Rounds, so that a product slightly below a whole millisecond isn't cut to the one before.
int64_t toMs(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1000)); }

// "S[,S...]": meeting times in seconds, each after 0, in increasing order.
bool readTimes(const std::string& text, std::vector<int64_t>& out) {
  out.clear();
  size_t pos = 0;
  // `<=` lets the loop see an empty last item, so "5," is rejected like "5,,6".
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    double v = 0;
    if (!readDouble(text.substr(pos, comma - pos), 0.001, 86400, v)) return false;
    const int64_t ms = toMs(v);
    // Compared after rounding: "1.0001,1.0002" fails, as both are 1000 ms.
    if (!out.empty() && ms <= out.back()) return false;
    out.push_back(ms);
    if (out.size() > 1000) return false;
    pos = comma + 1;
  }
  return !out.empty();
}

// "FROM-TO" in seconds, FROM < TO.
bool readSpan(const std::string& text, int64_t& from, int64_t& to) {
  // Splits at the first dash: "3-7.5" gives 3000 and 7500, while a negative FROM leaves an empty
  // first part and fails.
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  double a = 0, b = 0;
  if (!readDouble(text.substr(0, dash), 0, 86400, a) ||
      !readDouble(text.substr(dash + 1), 0, 86400, b) || toMs(a) >= toMs(b))
    return false;
  from = toMs(a);
  to = toMs(b);
  return true;
}

// The ranges given to readInt fit the target types, so the casts lose nothing.
bool apply(const std::string& key, const std::string& value, SimOptions& o) {
  long long n = 0;
  if (key == "participants") {
    if (!readInt(value, 1, 32, n)) return false;
    o.participants = static_cast<int>(n);
  } else if (key == "seconds") {
    if (!readDouble(value, 0.001, 86400, o.seconds)) return false;
  } else if (key == "mode") {
    if (value != "thread" && value != "poll") return false;
    o.poll = value == "poll";
  } else if (key == "pace") {
    if (!readDouble(value, 0, 1e6, o.pace)) return false;
  } else if (key == "seed") {
    if (!readInt(value, 0, UINT32_MAX, n)) return false;
    o.seed = static_cast<uint32_t>(n);
  } else if (key == "reason") {
    if (!readInt(value, INT32_MIN, INT32_MAX, n)) return false;
    o.reason = static_cast<int>(n);
  } else if (key == "start") {
    if (!readDouble(value, 0, 1e15, o.start_ms)) return false;
  } else if (key == "share") {
    if (value != "0" && value != "1") return false;
    o.share = value == "1";
  } else if (key == "interrupt") {
    if (!readTimes(value, o.interrupts)) return false;
  } else if (key == "refuse") {
    if (!readInt(value, 0, 1000000, n)) return false;
    o.refuse = static_cast<int>(n);
  } else if (key == "pause") {
    if (!readSpan(value, o.pause_from, o.pause_to)) return false;
    o.has_pause = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool isSimUrl(const std::string& url) { return url.rfind(kScheme, 0) == 0; }

std::optional<SimOptions> parseSimUrl(const std::string& url) {
  if (!isSimUrl(url)) return std::nullopt;
  // sizeof counts the terminating zero, hence the 1 taken off.
  std::string query = url.substr(sizeof kScheme - 1);
  if (!query.empty() && query[0] == '?') query.erase(0, 1);
  SimOptions options;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(pos, amp - pos);
    pos = amp + 1;
    // Empty pairs are skipped, so a bare "sim:" gives the defaults and a doubled "&" does no harm.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return std::nullopt;
    if (!apply(pair.substr(0, eq), pair.substr(eq + 1), options)) return std::nullopt;
  }
  return options;
}

}  // namespace vloxsim
