// Linked into the stand-in with spandsp's static archive. The archive's
// vec_circular_dot_prodi16 calls its MMX vec_dot_prodi16, whose inline
// assembly changes registers that the caller, compiled for a call that cannot
// be interposed, keeps its values in: linked from the archive, G.722 encoding
// crashes. The G.722 encoder needs nothing else of that file, so the stand-in
// defines this one function, in plain C++, and the file is never linked.
#include <cstdint>

// x[pos..n) with y[0..n-pos), then x[0..pos) with y[n-pos..n); sums wrap
// around as the archive's do.
extern "C" __attribute__((visibility("hidden"))) int32_t vec_circular_dot_prodi16(const int16_t x[],
                                                                                  const int16_t y[],
                                                                                  int n, int pos) {
  uint32_t sum = 0;
  for (int i = pos; i < n; ++i) sum += static_cast<uint32_t>(int32_t{x[i]} * y[i - pos]);
  for (int i = 0; i < pos; ++i) sum += static_cast<uint32_t>(int32_t{x[i]} * y[n - pos + i]);
  return static_cast<int32_t>(sum);
}
