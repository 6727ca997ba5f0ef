// The coded streams that hold the decoder's kernels (tests/common/kernel_list.h)
// to the same results, and the check of a kernel's limits: shared
// by the native tests and the Windows test program, which runs them with
// each width's own kernels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <vector>

#include "format/run_length_kernel.h"
#include "fuzz/model.h"
#include "tests/common/kernel_list.h"

namespace qtl::testing {

using TBytes = std::vector<uint8_t>;

// The pieces the streams are made of.
inline void Literals(TBytes& s, size_t n, std::mt19937& random) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t v;
    do {
      v = static_cast<uint8_t>(random());
    } while (!s.empty() && v == s.back());
    s.push_back(v);
  }
}
inline void Run(TBytes& s, uint8_t count, std::mt19937& random) {
  uint8_t v;
  do {
    v = static_cast<uint8_t>(random());
  } while (!s.empty() && v == s.back());
  s.insert(s.end(), {v, v, count});
}

// A stream that keeps the kernels busy for most of its length: literal
// stretches of every length around their word widths, runs of every length
// around their store widths, and bytes of a tiny alphabet (runs of odd
// counts, literals that equal the run after them).
inline TBytes MixedStream(uint32_t seed, size_t units) {
  std::mt19937 random(seed);
  TBytes s;
  const size_t stretches[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65, 100};
  const uint8_t runs[] = {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200, 254, 255};
  for (size_t u = 0; u < units; ++u) {
    switch (random() % 4) {
      case 0:
        Literals(s, stretches[random() % std::size(stretches)], random);
        break;
      case 1:
        Run(s, runs[random() % std::size(runs)], random);
        break;
      case 2:
        for (int i = 0; i < 12; ++i) s.push_back(static_cast<uint8_t>(random() % 3));
        break;
      default:
        Literals(s, 1, random);
        Run(s, static_cast<uint8_t>(random() % 9), random);
        break;
    }
  }
  return s;
}

// A stream long enough for the kernels that work a block at a time, made of
// segments that steer them each way: runs after runs, literals and runs in
// turn, a two-value alphabet (runs whose count equals the byte after them,
// literals that equal the run after them), long stretches and long runs; it
// begins with `lead` literals, so that the blocks fall on every offset.
inline TBytes BlockStream(uint32_t seed, size_t lead, size_t segments) {
  std::mt19937 random(seed);
  TBytes s;
  Literals(s, lead, random);
  for (size_t i = 0; i < segments; ++i) {
    const size_t length = 1 + random() % 40;
    switch (random() % 5) {
      case 0:
        for (size_t j = 0; j < length; ++j) Run(s, static_cast<uint8_t>(random() % 5), random);
        break;
      case 1:
        for (size_t j = 0; j < length; ++j) {
          Literals(s, 1 + random() % 3, random);
          Run(s, static_cast<uint8_t>(random() % 40), random);
        }
        break;
      case 2:
        for (size_t j = 0; j < 4 * length; ++j) s.push_back(static_cast<uint8_t>(random() % 2));
        break;
      case 3:
        Literals(s, 3 * length, random);
        break;
      default:
        Run(s, static_cast<uint8_t>(230 + random() % 26), random);
        break;
    }
  }
  return s;
}

// The kernels called on their own, their limits anywhere: the buffers end
// exactly at the slack past each limit, so that the sanitizers see a read or
// a write beyond it. The kernel must hand back a unit start after whole
// units, with the pixels of the units before it, having met a limit.
struct TLimitShape {
  const char* name;
  TBytes (*make)();
};

inline TBytes RepeatUnits(size_t times, void (*unit)(TBytes&, std::mt19937&)) {
  std::mt19937 random(5);
  TBytes s;
  for (size_t i = 0; i < times; ++i) unit(s, random);
  return s;
}

inline const TLimitShape kLimitShapes[] = {
    {"runs of 255 one after another",
     [] { return RepeatUnits(400, [](TBytes& s, std::mt19937& r) { Run(s, 255, r); }); }},
    {"a literal and a run of 255 in turn",
     [] {
       return RepeatUnits(400, [](TBytes& s, std::mt19937& r) {
         Literals(s, 1, r);
         Run(s, 255, r);
       });
     }},
    {"short runs one after another",
     [] {
       return RepeatUnits(
           600, [](TBytes& s, std::mt19937& r) { Run(s, static_cast<uint8_t>(r() % 5), r); });
     }},
    {"literals only",
     [] { return RepeatUnits(1, [](TBytes& s, std::mt19937& r) { Literals(s, 2000, r); }); }},
    {"two values",
     [] {
       return RepeatUnits(
           2000, [](TBytes& s, std::mt19937& r) { s.push_back(static_cast<uint8_t>(r() % 2)); });
     }},
    {"the block streams", [] { return BlockStream(3, 5, 60); }},
};

// Where each unit of `s` begins, in the stream and in the pixels.
struct TUnitStart {
  size_t in, out;
};
inline std::vector<TUnitStart> UnitStarts(const TBytes& s) {
  std::vector<TUnitStart> starts;
  size_t in = 0, out = 0;
  while (in + 2 < s.size()) {
    starts.push_back({in, out});
    if (s[in] == s[in + 1]) {
      out += s[in + 2];
      in += 3;
    } else {
      out += 1;
      in += 1;
    }
  }
  return starts;
}

inline void ExpectLimitsAnywhere(TRunLengthKernel kernel) {
  const size_t outLimits[] = {1,    100,  319,  320,  321,  1000, 2911,
                              2912, 5759, 5760, 5761, 8191, 12000};
  for (const TLimitShape& shape : kLimitShapes) {
    const TBytes s = shape.make();
    const std::vector<TUnitStart> starts = UnitStarts(s);
    const auto model = fuzz::ModelDecodeRunLength(s.data(), s.size(), INT32_MAX, {});
    for (size_t inLimit = 1; inLimit <= 320 && inLimit + kKernelInSlack <= s.size(); ++inLimit) {
      const TBytes in(s.begin(), s.begin() + static_cast<ptrdiff_t>(inLimit + kKernelInSlack));
      for (const size_t outLimit : outLimits) {
        SCOPED_TRACE(::testing::Message()
                     << shape.name << ", limits " << inLimit << " and " << outLimit);
        TBytes out(outLimit + kKernelOutSlack);
        const TKernelPosition at =
            kernel({in.data(), out.data()}, in.data() + inLimit, out.data() + outLimit);
        const size_t gotIn = static_cast<size_t>(at.in - in.data());
        const size_t gotOut = static_cast<size_t>(at.out - out.data());
        const auto unit = std::find_if(starts.begin(), starts.end(),
                                       [&](const TUnitStart& u) { return u.in == gotIn; });
        ASSERT_NE(unit, starts.end()) << "stopped at " << gotIn << ", inside a unit";
        ASSERT_EQ(unit->out, gotOut);
        ASSERT_TRUE(gotIn >= inLimit || gotOut >= outLimit)
            << "stopped at " << gotIn << ", " << gotOut;
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(gotOut),
                               model.written.begin()));
      }
    }
  }
}

}  // namespace qtl::testing
