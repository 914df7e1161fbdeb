// The vector classifiers of the log scan's pass (see pair_classify.h): the
// mask layer of each instruction set, SSE2 and AVX2 with BMI1 and PCLMUL,
// under the ways of pair_ways.inl and the rules of pair_rules.h.  Each
// layer is compiled for its own instruction set, so the ways and rules it
// takes in are too.
#include "files/input/pair_classify.h"

#if TAVIK_SCAN_SIMD

#include <immintrin.h>

#include <algorithm>
#include <array>

#include "files/input/pair_rules.h"

namespace tavik::pairs {

// SSE2, the x86-64 baseline: a word is four 16-byte vectors.
namespace sse2 {
namespace {

struct Bytes {
  __m128i v[4];
};

inline Bytes load(const unsigned char* p) {
  Bytes b;
  for (unsigned k = 0; k < 4; ++k) {
    b.v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  }
  return b;
}

inline Bytes matches(const Bytes& b, unsigned char c) {
  const __m128i splat = _mm_set1_epi8(static_cast<char>(c));
  Bytes r;
  for (unsigned k = 0; k < 4; ++k) r.v[k] = _mm_cmpeq_epi8(b.v[k], splat);
  return r;
}

inline Bytes either(const Bytes& a, const Bytes& b) {
  Bytes r;
  for (unsigned k = 0; k < 4; ++k) r.v[k] = _mm_or_si128(a.v[k], b.v[k]);
  return r;
}

inline Bytes both(const Bytes& a, const Bytes& b) {
  Bytes r;
  for (unsigned k = 0; k < 4; ++k) r.v[k] = _mm_and_si128(a.v[k], b.v[k]);
  return r;
}

inline Bytes butNot(const Bytes& a, const Bytes& b) {
  Bytes r;
  for (unsigned k = 0; k < 4; ++k) r.v[k] = _mm_andnot_si128(b.v[k], a.v[k]);
  return r;
}

inline bool any(const Bytes& b) {
  const __m128i all = _mm_or_si128(_mm_or_si128(b.v[0], b.v[1]), _mm_or_si128(b.v[2], b.v[3]));
  return _mm_movemask_epi8(all) != 0;
}

inline std::uint64_t bits(const Bytes& b) {
  std::uint64_t m = 0;
  for (unsigned k = 0; k < 4; ++k) {
    m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(b.v[k]))} << (16 * k);
  }
  return m;
}

inline std::uint64_t prefixXor(std::uint64_t x) {
  return rules::prefixXorByShifts(x);
}

// A truth value of bytes seen, folded into one vector.
struct Seen {
  __m128i v;
};

inline Seen noneSeen() {
  return {_mm_setzero_si128()};
}

inline Seen seen(const Seen& s, const Bytes& b) {
  return {
      _mm_or_si128(_mm_or_si128(s.v, _mm_or_si128(b.v[0], b.v[1])), _mm_or_si128(b.v[2], b.v[3]))};
}

inline bool any(const Seen& s) {
  return _mm_movemask_epi8(s.v) != 0;
}

inline Bytes stopsOf(const Bytes& b) {
  return either(matches(b, rules::NUL), matches(b, rules::MARK));
}

// The NULs and 0x1As (with stopsOrCrsSeen, the CRs too) seen over words:
// the least of each lane over the bytes and the bytes xor-ed with 0x1A (and
// 0x0D), which is 0 where one of them was such a byte: three steps a vector
// where compares and ors take four (five for the CRs too, against six).
struct Stops {
  __m128i least;
};

inline Stops noStops() {
  return {_mm_set1_epi8(-1)};
}

inline Stops stopsSeen(const Stops& s, const Bytes& b) {
  const __m128i mark = _mm_set1_epi8(static_cast<char>(rules::MARK));
  __m128i least = s.least;
  for (const __m128i& v : b.v) least = _mm_min_epu8(least, _mm_min_epu8(v, _mm_xor_si128(v, mark)));
  return {least};
}

inline Stops stopsOrCrsSeen(const Stops& s, const Bytes& b) {
  const __m128i mark = _mm_set1_epi8(static_cast<char>(rules::MARK));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(rules::CR));
  __m128i least = s.least;
  for (const __m128i& v : b.v) {
    least = _mm_min_epu8(
        least, _mm_min_epu8(_mm_min_epu8(v, _mm_xor_si128(v, mark)), _mm_xor_si128(v, cr)));
  }
  return {least};
}

inline bool any(const Stops& s) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(s.least, _mm_setzero_si128())) != 0;
}

inline Bytes commasOrCrs(const Bytes& b) {
  return either(matches(b, rules::COMMA), matches(b, rules::CR));
}

inline Bytes endsOrBlanks(const Bytes& b) {
  return either(either(commasOrCrs(b), matches(b, rules::LF)), matches(b, rules::SP));
}

// Out of line: inlined, GCC spills more in their loops (paired runs, 100 MB).
#define TAVIK_WAY [[gnu::noinline]]
#include "files/input/pair_ways.inl"

}  // namespace
}  // namespace sse2

// clang-format off
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,pclmul"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,pclmul")
#endif
// clang-format on

// AVX2: a word is two 32-byte vectors; the prefix xor is a carry-less
// multiply.
namespace avx2 {
namespace {

struct Bytes {
  __m256i low, high;
};

inline Bytes load(const unsigned char* p) {
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
}

inline Bytes matches(const Bytes& b, unsigned char c) {
  const __m256i splat = _mm256_set1_epi8(static_cast<char>(c));
  return {_mm256_cmpeq_epi8(b.low, splat), _mm256_cmpeq_epi8(b.high, splat)};
}

inline Bytes either(const Bytes& a, const Bytes& b) {
  return {_mm256_or_si256(a.low, b.low), _mm256_or_si256(a.high, b.high)};
}

inline Bytes both(const Bytes& a, const Bytes& b) {
  return {_mm256_and_si256(a.low, b.low), _mm256_and_si256(a.high, b.high)};
}

inline Bytes butNot(const Bytes& a, const Bytes& b) {
  return {_mm256_andnot_si256(b.low, a.low), _mm256_andnot_si256(b.high, a.high)};
}

inline bool any(const Bytes& b) {
  const __m256i all = _mm256_or_si256(b.low, b.high);
  return !_mm256_testz_si256(all, all);
}

inline std::uint64_t bits(const Bytes& b) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b.low))} |
         (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b.high))} << 32);
}

// The carry-less product with all ones is the prefix xor.
inline std::uint64_t prefixXor(std::uint64_t x) {
  const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)),
                                               _mm_set1_epi8(static_cast<char>(0xFF)), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

struct Seen {
  __m256i v;
};

inline Seen noneSeen() {
  return {_mm256_setzero_si256()};
}

inline Seen seen(const Seen& s, const Bytes& b) {
  return {_mm256_or_si256(s.v, _mm256_or_si256(b.low, b.high))};
}

inline bool any(const Seen& s) {
  return !_mm256_testz_si256(s.v, s.v);
}

// The bytes of `table`, one for each value of the low four bits, that the
// bytes of b are: a byte below 0x80 picks the entry of its low four bits,
// one from 0x80 up picks 0, which it is not.  An entry of 0x80 is no byte
// below 0x80.  (Each 128-bit lane looks up in its own copy of the table.)
inline Bytes lookedUp(const Bytes& b, const std::array<char, 16>& t) {
  const __m256i both =
      _mm256_setr_epi8(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11],
                       t[12], t[13], t[14], t[15], t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7],
                       t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15]);
  return {_mm256_cmpeq_epi8(_mm256_shuffle_epi8(both, b.low), b.low),
          _mm256_cmpeq_epi8(_mm256_shuffle_epi8(both, b.high), b.high)};
}

// The NULs and 0x1As in one lookup a vector.
inline Bytes stopsOf(const Bytes& b) {
  return lookedUp(b, {0x00, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, 0x1A,
                      -0x80, -0x80, -0x80, -0x80, -0x80});
}

// The NULs, 0x1As and CRs in one lookup a vector.
inline Bytes stopsOrCrs(const Bytes& b) {
  return lookedUp(b, {0x00, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, 0x1A,
                      -0x80, -0x80, 0x0D, -0x80, -0x80});
}

// The NULs and 0x1As (with stopsOrCrsSeen, the CRs too) seen over words,
// their lookups or-ed into one vector.
struct Stops {
  __m256i v;
};

inline Stops noStops() {
  return {_mm256_setzero_si256()};
}

inline Stops stopsSeen(const Stops& s, const Bytes& b) {
  const Bytes found = stopsOf(b);
  return {_mm256_or_si256(s.v, _mm256_or_si256(found.low, found.high))};
}

inline Stops stopsOrCrsSeen(const Stops& s, const Bytes& b) {
  const Bytes found = stopsOrCrs(b);
  return {_mm256_or_si256(s.v, _mm256_or_si256(found.low, found.high))};
}

inline bool any(const Stops& s) {
  return !_mm256_testz_si256(s.v, s.v);
}

// The commas and CRs in one lookup a vector.
inline Bytes commasOrCrs(const Bytes& b) {
  return lookedUp(b, {-0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80,
                      -0x80, 0x2C, 0x0D, -0x80, -0x80});
}

// The commas, CRs, LFs and spaces in one lookup a vector.
inline Bytes endsOrBlanks(const Bytes& b) {
  return lookedUp(b, {0x20, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, -0x80, 0x0A,
                      -0x80, 0x2C, 0x0D, -0x80, -0x80});
}

#undef TAVIK_WAY
#define TAVIK_WAY inline
#include "files/input/pair_ways.inl"

}  // namespace

#undef TAVIK_WAY

void classify(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
              Found& found) {
  classifyHere(data, from, count, carry, found);
}

bool holdsMark(const unsigned char* data) {
  return holdsMarkHere(data);
}

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

void classifySse2(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
                  Found& found) {
  sse2::classifyHere(data, from, count, carry, found);
}

void classifyAvx2(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
                  Found& found) {
  avx2::classify(data, from, count, carry, found);
}

bool holdsMarkSse2(const unsigned char* data) {
  return sse2::holdsMarkHere(data);
}

bool holdsMarkAvx2(const unsigned char* data) {
  return avx2::holdsMark(data);
}

}  // namespace tavik::pairs

#endif
