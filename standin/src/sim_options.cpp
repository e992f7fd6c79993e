/*
 * Turns a "sim:" URL into a SimOptions, all or nothing. parseSimUrl cuts the text after the scheme
 * into key=value pairs and hands each to apply, which checks the value through readDouble or
 * readInt before storing it. The first pair that fails ends the parse with no result, so a caller
 * never sees half-read settings; keys not given keep the defaults of SimOptions.
 */
#include "sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vloxsim {

namespace {

constexpr char kScheme[] = "sim:";

// Accepts the text only when strtod consumes it whole: "10s" stops at the "s" and fails. "nan" and
// "inf" do parse, so isfinite turns them away. `out` is written on success only.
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
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool isSimUrl(const std::string& url) { return url.rfind(kScheme, 0) == 0; }

std::optional<SimOptions> parseSimUrl(const std::string& url) {
  if (!isSimUrl(url)) return std::nullopt;
  std::string query = url.substr(sizeof kScheme - 1);
  if (!query.empty() && query[0] == '?') query.erase(0, 1);
  SimOptions options;
  size_t pos = 0;
  // `<=` lets an empty query through once, as an empty pair that is skipped. With "seed=1&" the
  // last round has pos 7, equal to the size, and ends the same way.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return std::nullopt;
    if (!apply(pair.substr(0, eq), pair.substr(eq + 1), options)) return std::nullopt;
  }
  return options;
}

}  // namespace vloxsim
