// The decode that turns the rows over on the way (DecodeRunLengthTopDown,
// ReadPixelRowsTopDown) against the plain decode followed by turning the
// block's rows over: the same results and the same rows, for every kernel,
// rows of every width around the band's, streams cut anywhere, blocks that
// end early or late, and whole generated pictures raw and coded; the band
// is never written past the size it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/qtl_picture.h"
#include "format/run_length.h"
#include "fuzz/model.h"
#include "test_support.h"
#include "tests/common/generated_pictures.h"
#include "tests/common/kernel_streams.h"
#include "tests/common/trickle_stream.h"

namespace qtl {
namespace {

using TBytes = std::vector<uint8_t>;
using testing::Kernels;
using testing::MixedStream;
using testing::TKernel;

const std::vector<TKernel> kKernels = Kernels();
constexpr uint8_t kUntouched = 0xEE;

struct TResult {
  std::string end;  // "ok", "broken", "read error", ...
  TBytes rows;      // top row first
};

std::string EndOf(const TOutcome& outcome) {
  if (outcome.Raised() != nullptr) return outcome.Raised() == &kReadError ? "read error" : "raised";
  return outcome.Ok() ? "ok" : "code " + std::to_string(int(outcome.Code()));
}

TBytes Turned(const TBytes& block, size_t stride, size_t height) {
  TBytes rows(block.size());
  for (size_t r = 0; r < height; ++r) {
    std::memcpy(rows.data() + (height - 1 - r) * stride, block.data() + r * stride, stride);
  }
  return rows;
}

// The plain decode into a block, turned over when it succeeds.
TResult Reference(const TKernel& kernel, const TBytes& stream, size_t stride, int32_t height) {
  const size_t count = stride * static_cast<size_t>(height);
  TBytes block(count + kKernelOutSlack, 0);
  TBytes bytes = stream;
  TBufferStream source(bytes.data(), TStreamOffset(bytes.size()));
  const TOutcome outcome = DecodeRunLengthWith(kernel.kernel, source, block.data(),
                                               static_cast<int32_t>(count), nullptr, 0);
  block.resize(count);
  return {EndOf(outcome), outcome.Ok() ? Turned(block, stride, size_t(height)) : TBytes()};
}

// The turning decode, its band exactly TopDownBandSize long and watched past
// its end, from memory or a few bytes per read.
TResult TopDown(const TKernel& kernel, const TBytes& stream, size_t stride, int32_t height,
                size_t bytesPerRead) {
  const size_t count = stride * static_cast<size_t>(height);
  const size_t bandSize = TopDownBandSize(stride);
  TBytes band(bandSize + 64, kUntouched);
  TBytes rows(count, kUntouched);
  TBytes bytes = stream;
  TOutcome outcome = kOk;
  if (bytesPerRead == 0) {
    TBufferStream source(bytes.data(), TStreamOffset(bytes.size()));
    outcome =
        DecodeRunLengthTopDownWith(kernel.kernel, source, rows.data(), stride, height, band.data());
  } else {
    testing::TTrickleStream source(bytes, static_cast<int32_t>(bytesPerRead));
    outcome =
        DecodeRunLengthTopDownWith(kernel.kernel, source, rows.data(), stride, height, band.data());
  }
  for (size_t i = bandSize; i < band.size(); ++i) {
    EXPECT_EQ(band[i], kUntouched) << "the band is written at " << i << " of " << bandSize;
  }
  return {EndOf(outcome), outcome.Ok() ? rows : TBytes()};
}

void ExpectSame(const TKernel& kernel, const TBytes& stream, size_t stride, int32_t height,
                size_t bytesPerRead = 0) {
  SCOPED_TRACE(::testing::Message()
               << kernel.name << ", stride " << stride << ", height " << height << ", "
               << stream.size() << " bytes of stream, " << bytesPerRead << " a read");
  const TResult expected = Reference(kernel, stream, stride, height);
  const TResult got = TopDown(kernel, stream, stride, height, bytesPerRead);
  ASSERT_EQ(got.end, expected.end);
  ASSERT_TRUE(got.rows == expected.rows);
}

// The pixels the whole of a stream stands for (until it fails), by the model.
size_t Produced(const TBytes& stream) {
  return fuzz::ModelDecodeRunLength(stream.data(), stream.size(), INT32_MAX, {}).written.size();
}

class TopDownDecode : public ::testing::TestWithParam<TKernel> {};

TEST_P(TopDownDecode, RowsOfEveryWidthAroundTheBand) {
  // Widths that give many rows a band, a few, exactly one (64 KiB), and one
  // longer than the band; heights around the stream's own end.
  const TBytes stream = MixedStream(5, 40000);
  const size_t produced = Produced(stream);
  ASSERT_GT(produced, size_t{3} * 70000);
  for (size_t stride : {size_t{4}, size_t{12}, size_t{320}, size_t{1020}, size_t{1024},
                        size_t{4100}, size_t{65536}, size_t{70000}}) {
    const auto rows = static_cast<int32_t>(produced / stride);
    for (int32_t height : {1, 2, rows - 1, rows, rows + 1}) {
      if (height < 1) continue;
      ExpectSame(GetParam(), stream, stride, height);
    }
  }
}

TEST_P(TopDownDecode, ExactPicturesFromEverySource) {
  // A stream cut to a whole number of rows: success, from memory and from
  // sources that give a few bytes at a time.
  for (uint32_t seed : {1u, 2u}) {
    const TBytes stream = MixedStream(seed, 20000);
    const size_t produced = Produced(stream);
    for (size_t stride : {size_t{8}, size_t{260}, size_t{1028}, size_t{65540}}) {
      const auto height = static_cast<int32_t>(produced / stride);
      if (height < 1) continue;
      for (size_t perRead : {size_t{0}, size_t{7}, size_t{4096}}) {
        ExpectSame(GetParam(), stream, stride, height, perRead);
      }
    }
  }
}

TEST_P(TopDownDecode, StreamsCutAnywhere) {
  const TBytes whole = MixedStream(9, 3000);
  const size_t produced = Produced(whole);
  const size_t stride = 36;
  const auto height = static_cast<int32_t>(produced / stride);
  for (size_t length = 0; length <= whole.size(); length += 1 + length / 64) {
    const TBytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
    ExpectSame(GetParam(), cut, stride, height);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, TopDownDecode, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPixelRowsTopDown, GeneratedPicturesAsReadPixelData) {
  // Every generated file, raw and coded, whole and damaged: the same result
  // as the plain read, and on success its rows turned over.
  for (const testing::TGeneratedFile& file : testing::GeneratedFiles(17, 300)) {
    SCOPED_TRACE(file.name);
    TBytes bytes = file.bytes;
    TBufferStream headSource(bytes.data(), TStreamOffset(bytes.size()));
    TPictureHead head;
    if (!ReadPictureHead(headSource, head).Ok()) continue;
    const size_t count = static_cast<size_t>(head.byteCount);
    if (count > (size_t{1} << 26)) continue;
    uint8_t palette[kPaletteSize];

    TBufferStream plainSource(bytes.data(), TStreamOffset(bytes.size()));
    TBytes block(count);
    TOutcome plain = ReadPictureHead(plainSource, head);
    if (plain.Ok()) plain = ReadPalette(plainSource, palette);
    if (plain.Ok()) plain = ReadPixelData(plainSource, block.data(), head.byteCount, nullptr, 0);

    TBufferStream turnedSource(bytes.data(), TStreamOffset(bytes.size()));
    TBytes rows(count);
    TBytes band(TopDownBandSize(head.stride));
    TOutcome turned = ReadPictureHead(turnedSource, head);
    if (turned.Ok()) turned = ReadPalette(turnedSource, palette);
    if (turned.Ok()) turned = ReadPixelRowsTopDown(turnedSource, head, rows.data(), band.data());

    ASSERT_EQ(EndOf(turned), EndOf(plain));
    if (plain.Ok()) {
      ASSERT_TRUE(rows == Turned(block, head.stride, size_t(head.header.Height)));
    }
  }
}

}  // namespace
}  // namespace qtl
