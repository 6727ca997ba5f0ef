// The portable kernel: machine words (4 or 8 bytes) of literals at a time,
// and runs as 16-byte pattern stores. Each round takes a stretch of literals
// (when one begins there) and the run after it. The branches, not the data,
// carry the position from unit to unit, so that the processor can run ahead
// on predicted ones: a run after a run costs a compare, a short stretch one
// word, and a long one a word per step with a test that only its end fails.
#include <cstring>

#include "format/run_length_kernel.h"

namespace qtl {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the pair search counts from the low byte");

// A pointer's width, but 64 bits in WebAssembly, whose 64-bit integers are
// native also where pointers have 32.
#if defined(__wasm__)
using TWord = uint64_t;
#else
using TWord = uintptr_t;
#endif
constexpr unsigned kWord = sizeof(TWord);
constexpr TWord kOnes = ~TWord{0} / 0xFF;
constexpr TWord kHighBits = kOnes << 7;

TWord LoadWord(const uint8_t* p) {
  TWord v;
  std::memcpy(&v, p, kWord);
  return v;
}
void StoreWord(uint8_t* p, TWord v) {
  std::memcpy(p, &v, kWord);
}

// How many of in[0 .. kWord) begin a literal: the index of the first byte
// equal to its successor, or kWord. The lowest zero byte of x ^ next is
// found exactly by the borrow trick (only bytes above it can be false marks).
unsigned LiteralsInWord(TWord x, const uint8_t* in) {
  const TWord same = x ^ LoadWord(in + 1);
  const TWord marks = (same - kOnes) & ~same & kHighBits;
  if (marks == 0) return kWord;
  if constexpr (kWord == 8) return static_cast<unsigned>(__builtin_ctzll(marks)) / 8;
  return static_cast<unsigned>(__builtin_ctzl(static_cast<unsigned long>(marks))) / 8;
}

void Store16(uint8_t* out, TWord pattern) {
  for (unsigned i = 0; i < 16; i += kWord) StoreWord(out + i, pattern);
}

}  // namespace

TKernelPosition DecodeUnitsPortable(TKernelPosition at, const uint8_t* inLimit, uint8_t* outLimit) {
  const uint8_t* in = at.in;
  uint8_t* out = at.out;
  while (in < inLimit && out < outLimit) {
    if (in[0] != in[1]) {
      // Literals up to the first byte equal to its successor, a word at a time.
      unsigned literals;
      for (;;) {
        const TWord here = LoadWord(in);
        literals = LiteralsInWord(here, in);
        StoreWord(out, here);
        if (literals != kWord) break;
        in += kWord;
        out += kWord;
        if (in >= inLimit || out >= outLimit) return {in, out};
      }
      in += literals;
      out += literals;
    }
    // A run: in[0] == in[1], in[2] copies.
    const TWord pattern = in[0] * kOnes;
    const unsigned n = in[2];
    Store16(out, pattern);
    for (unsigned i = 16; i < n; i += 16) Store16(out + i, pattern);
    out += n;
    in += 3;
  }
  return {in, out};
}

}  // namespace qtl
