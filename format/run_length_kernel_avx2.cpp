// The AVX2 kernel: walks the stream a block at a time (as many bytes as a
// machine word has bits) over the block's equality mask, bit i set where
// byte i equals byte i + 1.
//
// From a unit start p, the units up to the next set bit q are literals and q
// starts a run: the lowest set bit of the mask shifted down by p finds the
// whole stretch of literals and its run at once, so a round (a stretch, then
// a run) costs one dependent step whatever the stretch's length, and no
// branch waits on the data. That suits blocks where literal stretches and
// runs alternate. Where runs follow runs with few literals between, a branch
// on the run's bit is predicted well and is shorter still; each block takes
// the walk its mask suggests.
//
// A stretch is copied 32 bytes at a time (two copies cover a block), a run
// stored as a 64-byte pattern (256 bytes for a longer run). Only unaligned loads
// and stores, and nothing on the stack: the buffers have no alignment, and
// neither has the stack of a 32-bit host that calls with 4-byte alignment.
// The units too near the limits for a whole block are left to the SSE2
// kernel, which the processors with AVX2 have.
#include <immintrin.h>

#include "format/run_length_kernel.h"

namespace qtl {

namespace {

// A block's mask: a bit of a machine word per byte.
using TMask = uintptr_t;
constexpr size_t kBlock = sizeof(TMask) * 8;

// A block reads at most this far from its start: its mask kBlock + 1 bytes
// (in 32-byte loads), a stretch of literals 64 bytes from below kBlock.
constexpr ptrdiff_t kBlockIn = kBlock + 64;
// ... and writes at most this far: kBlock / 3 + 1 runs of up to 255 bytes,
// stored in 32-byte steps, after stretches of kBlock literals in all, each
// copied with up to 64 bytes.
constexpr ptrdiff_t kBlockOut = (kBlock / 3 + 1) * 256 + kBlock + 64;

__m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

uint32_t EqualBits32(const uint8_t* p) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load32(p), Load32(p + 1))));
}

// Bit i: block[i] == block[i + 1].
TMask EqualMask(const uint8_t* block) {
  if constexpr (kBlock == 64) {
    const TMask low = EqualBits32(block);
    const TMask high = EqualBits32(block + 32);
    return low | high << (kBlock / 2);
  }
  return EqualBits32(block);
}

size_t LowestBit(TMask m) {
  if constexpr (kBlock == 64) return static_cast<size_t>(__builtin_ctzll(m));
  return static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
}

unsigned Bits(TMask m) {
  if constexpr (kBlock == 64) return static_cast<unsigned>(__builtin_popcountll(m));
  return static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(m)));
}

// Runs followed by another run three bytes on are the ones the branchy walk
// predicts; it takes the block when at most one run in five is followed by
// anything else (a literal, or the block's end).
bool RunsMostly(TMask equal) {
  return Bits(equal & ~(equal >> 3)) * 5 < Bits(equal);
}

// `stretch` (below kBlock) literals from `in`.
void CopyLiterals(uint8_t* out, const uint8_t* in, size_t stretch) {
  Store32(out, Load32(in));
  if (stretch > 32) Store32(out + 32, Load32(in + 32));
}

// A run of `n` copies of `value`.
void StoreRun(uint8_t* out, uint8_t value, unsigned n) {
  const __m256i pattern = _mm256_set1_epi8(static_cast<char>(value));
  Store32(out, pattern);
  Store32(out + 32, pattern);
  if (n > 64) {
    for (unsigned i = 64; i < 256; i += 32) Store32(out + i, pattern);
  }
}

// One block by rounds: the literals up to the next run, then the run. `p`,
// the block's first unit start (0..2), becomes that of the block after it.
uint8_t* WalkRounds(const uint8_t* block, TMask equal, size_t& p, uint8_t* out) {
  for (;;) {
    const TMask rest = equal >> p;
    if (rest == 0) {
      // Literals to the block's end.
      CopyLiterals(out, block + p, kBlock - p);
      out += kBlock - p;
      p = 0;
      return out;
    }
    const size_t q = p + LowestBit(rest);
    CopyLiterals(out, block + p, q - p);
    out += q - p;
    const unsigned n = block[q + 2];
    StoreRun(out, block[q], n);
    out += n;
    p = q + 3;
    if (p >= kBlock) {
      p -= kBlock;
      return out;
    }
  }
}

// One block unit by unit, a run taken on a predicted branch.
uint8_t* WalkRuns(const uint8_t* block, TMask equal, size_t& p, uint8_t* out) {
  while (p < kBlock) {
    if ((equal >> p & 1) != 0) {
      const unsigned n = block[p + 2];
      StoreRun(out, block[p], n);
      out += n;
      p += 3;
    } else {
      const TMask rest = equal >> p;
      const size_t q = rest == 0 ? kBlock : p + LowestBit(rest);
      CopyLiterals(out, block + p, q - p);
      out += q - p;
      p = q;
    }
  }
  p -= kBlock;
  return out;
}

}  // namespace

TKernelPosition DecodeUnitsAvx2(TKernelPosition at, const uint8_t* inLimit, uint8_t* outLimit) {
  const uint8_t* block = at.in;
  uint8_t* out = at.out;
  size_t p = 0;  // the first unit start in the block
  while (inLimit + kKernelInSlack - block >= kBlockIn && outLimit - out >= kBlockOut) {
    const TMask equal = EqualMask(block);
    out = RunsMostly(equal) ? WalkRuns(block, equal, p, out) : WalkRounds(block, equal, p, out);
    block += kBlock;
  }
  return DecodeUnitsSse2({block + p, out}, inLimit, outLimit);
}

}  // namespace qtl
