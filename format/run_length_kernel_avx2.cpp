// The AVX2 kernel. It looks at the stream a block at a time (as many bytes
// as a machine word has bits) through the block's equality mask, bit i set
// where byte i equals byte i + 1, and takes each block the way its mask
// suggests:
//
// - no bit set: a block of literals, one copy;
// - runs after runs, with few literals between: unit by unit for a few
//   blocks, as the SSE2 kernel goes, where the branch on each unit's kind is
//   predicted well and carries the position without waiting on the data;
// - anything else (literal stretches and runs in turn, as pixel art has
//   them) by its run starts: the bits of the mask that start a run are
//   found for the whole block at once (a bit starts one unless its byte is
//   the second byte or the count of a run begun one or two bytes before),
//   and then a round per run takes the literals before it and the run. Only
//   the set bits carry the rounds from one to the next, so that they do not
//   wait on each other, and no branch waits on the data.
//
// Literals are copied 32 bytes at a time, a run stored as a 64-byte pattern
// (256 bytes for a longer run). Only unaligned loads and stores, and no
// vector kept on the stack: the buffers have no alignment, and neither has
// the stack of a 32-bit host that calls with 4-byte alignment (the i686
// build realigns this file's frames where it needs to; on Windows every
// aligned move is assembled as an unaligned one besides). The units too near
// the limits for a whole block are taken one by one.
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
// Where a block's mask suggests runs after runs, the units are taken one by
// one for this many bytes of the stream before a mask is looked at again:
// long enough that a stretch of runs alone stays in the unit walk, which
// suits it, and short enough that the sprite sheets' flat ground gives way
// to their detail soon.
constexpr ptrdiff_t kUnitSpan = 512;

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

// Runs followed by another run three bytes on are what the unit walk
// predicts; it takes the block when fewer than one run in ten is followed by
// anything else (a literal, or the block's end).
bool RunsMostly(TMask equal) {
  return Bits(equal & ~(equal >> 3)) * 10 < Bits(equal);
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

// The run starts of a block whose close bits do not settle by iteration
// (long chains of equal bytes), followed from unit to unit: from a unit
// start p, the lowest set bit q of the mask shifted down by p starts a run,
// and the next unit starts at q + 3. Rare, and kept out of line.
__attribute__((noinline)) TMask FollowRunStarts(TMask equal) {
  TMask starts = 0;
  for (size_t p = 0; p < kBlock && (equal >> p) != 0;) {
    const size_t q = p + LowestBit(equal >> p);
    starts |= TMask{1} << q;
    p = q + 3;
  }
  return starts;
}

// The block's run starts: a bit of `equal` starts a run unless a run begun
// one or two bytes before takes that byte (as its second byte or its count).
// Iterated from `equal` itself, which is the answer at once where no two bits
// lie within two bytes; each step settles at least one more bit of a chain of
// close bits, and a chain that a few steps do not settle is followed.
TMask RunStarts(TMask equal) {
  TMask starts = equal;
  for (int step = 0; step < 4; ++step) {
    const TMask next = equal & ~(starts << 1 | starts << 2);
    if (next == starts) return starts;
    starts = next;
  }
  return FollowRunStarts(equal);
}

// One block by its run starts: the literals up to each run, then the run.
// Only the set bits carry the loop, so the rounds do not wait on each other.
// Gives the first unit start after the block.
TKernelPosition WalkRuns(const uint8_t* block, TMask runs, uint8_t* out) {
  size_t p = 0;
  while (runs != 0) {
    const size_t q = LowestBit(runs);
    runs &= runs - 1;
    CopyLiterals(out, block + p, q - p);
    out += q - p;
    const unsigned n = block[q + 2];
    StoreRun(out, block[q], n);
    out += n;
    p = q + 3;
  }
  if (p < kBlock) {
    CopyLiterals(out, block + p, kBlock - p);
    out += kBlock - p;
    p = kBlock;
  }
  return {block + p, out};
}

// Unit by unit, as the SSE2 kernel goes (a stretch of literals when one
// begins there, and the run after it, the position carried by predicted
// branches), while at.in < inLimit and at.out < outLimit: within the limits
// of run_length_kernel.h, and so also at the end of the kernel's part. Kept
// out of line: inlined, it is a fifth slower on streams of runs.
__attribute__((noinline)) TKernelPosition WalkUnits(TKernelPosition at, const uint8_t* inLimit,
                                                    uint8_t* outLimit) {
  const uint8_t* in = at.in;
  uint8_t* out = at.out;
  while (in < inLimit && out < outLimit) {
    if (in[0] != in[1]) {
      uint32_t equal;
      for (;;) {
        equal = EqualBits32(in);
        Store32(out, Load32(in));
        if (equal != 0) break;
        in += 32;
        out += 32;
        if (in >= inLimit || out >= outLimit) return {in, out};
      }
      const auto literals = static_cast<unsigned>(__builtin_ctz(equal));
      in += literals;
      out += literals;
    }
    const unsigned n = in[2];
    StoreRun(out, in[0], n);
    out += n;
    in += 3;
  }
  return {in, out};
}

}  // namespace

TKernelPosition DecodeUnitsAvx2(TKernelPosition at, const uint8_t* inLimit, uint8_t* outLimit) {
  while (inLimit + kKernelInSlack - at.in >= kBlockIn && outLimit - at.out >= kBlockOut) {
    const TMask equal = EqualMask(at.in);
    if (equal == 0) {
      // A block of literals.
      CopyLiterals(at.out, at.in, kBlock);
      at = {at.in + kBlock, at.out + kBlock};
    } else if (RunsMostly(equal)) {
      const uint8_t* stop = inLimit - at.in > kUnitSpan ? at.in + kUnitSpan : inLimit;
      at = WalkUnits(at, stop, outLimit);
    } else {
      at = WalkRuns(at.in, RunStarts(equal), at.out);
    }
  }
  return WalkUnits(at, inLimit, outLimit);
}

}  // namespace qtl
