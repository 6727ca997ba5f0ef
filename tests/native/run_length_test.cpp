// DecodeRunLength: every stream of the format's edge cases, over every kind of
// source, with and without a callback; the read-ahead must never show.
#include "format/run_length.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "writer/qtl_writer.h"

namespace qtl {
namespace {

using TBytes = std::vector<uint8_t>;

// Records every callback call; returns non-zero on the call numbered `stopAt` (1-based).
struct TRecorder {
  // One numerator and denominator pair per call, in call order. The first pair is the call made
  // before any decoding, so its numerator is 0.
  std::vector<std::pair<int, int>> calls;
  // Compared with the number of calls so far, which is at least 1 by then, so the default 0 never
  // asks for a stop.
  size_t stopAt = 0;
  TLongPtr seenUserValue = 0;

  static int QTL_STDCALL Callback(int num, int denom, TLongPtr userValue) {
    // The user value carries the recorder's address, so the recorder has to outlive the decode it
    // is passed to.
    auto* self = reinterpret_cast<TRecorder*>(userValue);
    self->seenUserValue = userValue;
    self->calls.emplace_back(num, denom);
    // The size is taken after the append, which makes the count 1-based: with stopAt 3 the third
    // call returns 1 and the others 0.
    return self->calls.size() == self->stopAt ? 1 : 0;
  }
};

// A new kind needs a branch in Decode, a string in Name and an entry in the instantiation of
// DecodeRunLengthTable, or it is not exercised.
enum class TSourceKind { Memory, File, OneBytePerRead, SevenBytesPerRead };

// The strings become suffixes of the parameterized tests' names. GoogleTest takes only letters,
// digits and underscores there, and each suffix must be unique within the suite.
const char* Name(TSourceKind kind) {
  switch (kind) {
    case TSourceKind::Memory:
      return "Memory";
    case TSourceKind::File:
      return "File";
    case TSourceKind::OneBytePerRead:
      return "OneBytePerRead";
    case TSourceKind::SevenBytesPerRead:
      return "SevenBytesPerRead";
  }
  return "?";
}

struct TDecodeResult {
  TOutcome outcome = kOk;
  TBytes pixels;
  std::vector<std::pair<int, int>> calls;
};

// Decodes `stream` into a block of `count` bytes (plus a guard) from the given kind of source.
TDecodeResult Decode(TSourceKind kind, TBytes stream, int32_t count, bool withCallback,
                     size_t stopAt = 0) {
  TDecodeResult r;
  TRecorder recorder;
  recorder.stopAt = stopAt;
  // Filled with 0xEE so that both kinds of stray write show: in the 16 guard bytes past the block,
  // checked below, and inside the block where decoding should have ended early, which the callers'
  // expected pixels catch.
  TBytes out(static_cast<size_t>(count) + 16, 0xEE);
  const ProgressCallback callback = withCallback ? &TRecorder::Callback : nullptr;
  const TLongPtr user = reinterpret_cast<TLongPtr>(&recorder);
  auto run = [&](TStream& source) {
    r.outcome = DecodeRunLength(source, out.data(), count, callback, user);
  };
  switch (kind) {
    case TSourceKind::Memory: {
      TBufferStream source(stream.data(), int32_t(stream.size()));
      run(source);
      break;
    }
    case TSourceKind::File: {
      // Declared before the source, so it is destroyed after it and the file outlives its reader.
      testing::TTempFile temp(stream);
      TFileStream source;
      // An EXPECT and not an ASSERT, because GoogleTest's fatal assertions return without a value
      // and this function has a result to return.
      EXPECT_TRUE(source.Open(temp.Path()).Ok());
      run(source);
      break;
    }
    case TSourceKind::OneBytePerRead:
    case TSourceKind::SevenBytesPerRead: {
      testing::TTrickleStream source(stream, kind == TSourceKind::OneBytePerRead ? 1 : 7);
      run(source);
      break;
    }
  }
  for (size_t i = static_cast<size_t>(count); i < out.size(); ++i) {
    EXPECT_EQ(out[i], 0xEE) << "written past the end at " << i;
  }
  // Drops the guard once it has been checked, so callers compare exactly `count` bytes.
  out.resize(static_cast<size_t>(count));
  r.pixels = out;
  r.calls = recorder.calls;
  // The recorder learns the user value only when it is called. A count that is refused before the
  // first call would leave nothing to compare.
  if (withCallback && !r.calls.empty()) {
    EXPECT_EQ(recorder.seenUserValue, user);
  }
  return r;
}

struct TStreamCase {
  const char* name;
  TBytes stream;
  int32_t count;
  TBytes pixels;                // the whole block afterwards; 0xEE marks a byte never written
  int result;                   // a result code, or 6 for the read error
  std::vector<int> numerators;  // of the callback calls, whose denominator is `count`
};

// Joins `times` copies of `unit` and then `tail`: ten of 0x33 with a tail of six 0xEE describes a
// 16-byte block whose last six bytes stay unwritten.
TBytes Repeat(TBytes unit, int times, TBytes tail) {
  TBytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// One zero for the call before decoding and one after each of the 1000 empty runs, since an empty
// run reports progress without advancing it. The closing run of four gives the final 4.
std::vector<int> ThousandEmptyRunsThenFour() {
  std::vector<int> numerators(1001, 0);
  numerators.push_back(4);
  return numerators;
}

// To trace a case by hand, take three bytes at a time. If the first two are equal, the third is a
// run's length and all three are used up; otherwise the first is a literal and the window moves on
// by one byte. So 1 2 3 4 yields only 1 and 2: the window starting at 3 lacks its third byte,
// which is the read error. In 1 1 2 3 0 0 the run gives two pixels, 3 is a literal, and the pair 0
// 0 has no length byte.
const TStreamCase kStreamCases[] = {
    {"Run", {5, 5, 4}, 4, {5, 5, 5, 5}, 0, {0, 4}},
    {"LiteralsWithLookAhead", {1, 2, 3, 4, 7, 7}, 4, {1, 2, 3, 4}, 0, {0, 1, 2, 3, 4}},
    {"LiteralsWithoutLookAhead", {1, 2, 3, 4}, 4, {1, 2, 0xEE, 0xEE}, 6, {0, 1, 2}},
    {"EmptyRun", {9, 9, 0, 5, 5, 4}, 4, {5, 5, 5, 5}, 0, {0, 0, 4}},
    {"RunPastTheEnd", {7, 7, 5}, 4, {0xEE, 0xEE, 0xEE, 0xEE}, 3, {0}},
    {"RunOfOneThenLiteral", {1, 1, 1, 1, 2, 0}, 2, {1, 1}, 0, {0, 1, 2}},
    {"RunOfOneThenShortLiteral", {1, 1, 1, 1, 2}, 2, {1, 0xEE}, 6, {0, 1}},
    {"PairReadAsRunOfOne", {1, 2, 3, 4, 4, 1}, 4, {1, 2, 3, 4}, 0, {0, 1, 2, 3, 4}},
    {"PairReadAsRunOfFive", {1, 2, 3, 4, 4, 5}, 4, {1, 2, 3, 0xEE}, 3, {0, 1, 2, 3}},
    {"EqualNeighboursAsLiterals", {1, 1, 2, 3, 0, 0}, 4, {1, 1, 3, 0xEE}, 6, {0, 2, 3}},
    {"RunAcrossRows", {0x33, 0x33, 16}, 16, TBytes(16, 0x33), 0, {0, 16}},
    {"RunShortOfTheRows", {0x33, 0x33, 10}, 16, Repeat({0x33}, 10, TBytes(6, 0xEE)), 6, {0, 10}},
    {"EmptyStream", {}, 4, TBytes(4, 0xEE), 6, {0}},
    {"TwoBytes", {1, 2}, 4, TBytes(4, 0xEE), 6, {0}},
    {"ThousandEmptyRuns",
     Repeat({9, 9, 0}, 1000, {2, 2, 4}),
     4,
     {2, 2, 2, 2},
     0,
     ThousandEmptyRunsThenFour()},
    {"MaximalRun", {0xAB, 0xAB, 255}, 255, TBytes(255, 0xAB), 0, {0, 255}},
    {"RunExactlyToTheEnd", {1, 2, 6, 6, 3}, 5, {1, 2, 6, 6, 6}, 0, {0, 1, 2, 5}},
};

class DecodeRunLengthTable : public ::testing::TestWithParam<TSourceKind> {};

TEST_P(DecodeRunLengthTable, EveryStream) {
  for (const TStreamCase& c : kStreamCases) {
    for (bool withCallback : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.name << (withCallback ? "" : ", no callback"));
      const TDecodeResult r = Decode(GetParam(), c.stream, c.count, withCallback);
      // The read error is told apart by the object the outcome raises, not by a result code, so 6
      // is only this table's marker. For the other cases nothing may be raised before the code is
      // compared.
      if (c.result == 6) {
        EXPECT_EQ(r.outcome.Raised(), &kReadError);
      } else {
        EXPECT_EQ(r.outcome.Raised(), nullptr);
        EXPECT_EQ(int(r.outcome.Code()), c.result);
      }
      EXPECT_EQ(r.pixels, c.pixels);
      // The pixels and the outcome must be the same without a callback; only the call list has
      // nothing to be checked against.
      if (!withCallback) continue;
      // Fatal, because the loop below indexes both lists by the same position.
      ASSERT_EQ(r.calls.size(), c.numerators.size());
      for (size_t i = 0; i < r.calls.size(); ++i) {
        EXPECT_EQ(r.calls[i].first, c.numerators[i]) << "call " << i;
        EXPECT_EQ(r.calls[i].second, c.count);
      }
    }
  }
}

TEST_P(DecodeRunLengthTable, StopRequests) {
  // Three literals then a run: 01 02 03 then 04 04 01.
  const TBytes stream = {1, 2, 3, 4, 4, 1};
  // Calls come with the numerators 0, 1, 2, 3 and 4. Stopping at the third therefore leaves two
  // pixels written, and stopping at the first leaves none.
  struct {
    size_t stopAt;
    TBytes pixels;
    size_t calls;
  } const cases[] = {
      {1, {0xEE, 0xEE, 0xEE, 0xEE}, 1},
      {3, {1, 2, 0xEE, 0xEE}, 3},
      {5, {1, 2, 3, 4}, 5},  // the stop on the last call still wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt);
    const TDecodeResult r = Decode(GetParam(), stream, 4, true, c.stopAt);
    EXPECT_TRUE(r.outcome.Raised() == nullptr && r.outcome.Code() == TResultCode::Stopped);
    EXPECT_EQ(r.pixels, c.pixels);
    EXPECT_EQ(r.calls.size(), c.calls);
  }
}

TEST_P(DecodeRunLengthTable, LongStreamsRoundTrip) {
  std::mt19937 random(1234);
  for (int shape = 0; shape < 4; ++shape) {
    SCOPED_TRACE(shape);
    // Pixels of runs of random lengths; shape 0 all literals, 3 long runs.
    TBytes pixels;
    uint8_t value = 0;
    while (pixels.size() < 100000) {
      const int maxRun = shape == 0 ? 1 : shape == 1 ? 4 : shape == 2 ? 40 : 700;
      const size_t run = 1 + random() % maxRun;
      // Adds 1 to 255 modulo 256, so the new value always differs from the previous one.
      // Neighbouring runs cannot merge, and shape 0 really has no equal neighbours.
      value = static_cast<uint8_t>(value + 1 + random() % 255);
      pixels.insert(pixels.end(), run, value);
    }
    // The last run may overshoot; cutting it back gives every shape the same size, which the final
    // callback numerator is checked against.
    pixels.resize(100000);
    const TBytes stream = writer::EncodeRunLength(pixels.data(), pixels.size());
    for (bool withCallback : {false, true}) {
      const TDecodeResult r = Decode(GetParam(), stream, int32_t(pixels.size()), withCallback);
      EXPECT_TRUE(r.outcome.Ok());
      EXPECT_TRUE(r.pixels == pixels);
      if (withCallback) {
        EXPECT_EQ(r.calls.back().first, 100000);
      }
    }
    // One byte short: the read error, whatever the source.
    const TBytes shortStream(stream.begin(), stream.end() - 1);
    EXPECT_EQ(Decode(GetParam(), shortStream, int32_t(pixels.size()), false).outcome.Raised(),
              &kReadError);
  }
}

// Each TEST_P above runs once per source, so a difference caused by how the bytes arrive fails
// under that source's name.
INSTANTIATE_TEST_SUITE_P(Sources, DecodeRunLengthTable,
                         ::testing::Values(TSourceKind::Memory, TSourceKind::File,
                                           TSourceKind::OneBytePerRead,
                                           TSourceKind::SevenBytesPerRead),
                         [](const auto& info) { return std::string(Name(info.param)); });

TEST(DecodeRunLength, StopOnTheFirstCallReadsNothing) {
  testing::TTrickleStream source({5, 5, 4}, 3);
  TRecorder recorder;
  recorder.stopAt = 1;
  uint8_t out[4];
  const TOutcome r =
      DecodeRunLength(source, out, 4, &TRecorder::Callback, reinterpret_cast<TLongPtr>(&recorder));
  EXPECT_EQ(r.Code(), TResultCode::Stopped);
  // The first callback call comes before the source is touched, so a stop there leaves its read
  // count at zero.
  EXPECT_EQ(source.Reads(), 0);
}

TEST(DecodeRunLength, NothingToProduceIsBrokenData) {
  TRecorder recorder;
  // Zero and negative counts are refused before the first callback call and before any write. The
  // recorder is shared by all three rounds and must still be empty after them.
  for (int32_t count : {0, -1, INT32_MIN}) {
    TBytes stream = {1, 2, 3, 4, 5};
    TBufferStream source(stream.data(), 5);
    uint8_t out[1] = {0xEE};
    const TOutcome r = DecodeRunLength(source, out, count, &TRecorder::Callback,
                                       reinterpret_cast<TLongPtr>(&recorder));
    EXPECT_EQ(r.Code(), TResultCode::BrokenData);
    EXPECT_EQ(out[0], 0xEE);
  }
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(DecodeRunLength, SourceFailingMidwayRaisesReadError) {
  TBytes pixels(50000);
  // Neighbours differ by 4 or 5, so the encoder finds no runs and emits 50000 literals and two
  // look-ahead bytes. At 4096 bytes a read that takes 13 reads, so each failing read in the list
  // comes before the stream's end.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 31 / 7);
  const TBytes stream = writer::EncodeRunLength(pixels.data(), pixels.size());
  for (int failFrom : {1, 2, 3, 5}) {
    SCOPED_TRACE(failFrom);
    testing::TTrickleStream source(stream, 4096, failFrom);
    TBytes out(pixels.size());
    const TOutcome r = DecodeRunLength(source, out.data(), int32_t(out.size()), nullptr, 0);
    EXPECT_EQ(r.Raised(), &kReadError);
  }
}

// A memory source that lends room for reading ahead, or forbids a heap
// buffer, and records where and how much each read was asked for.
class TRoomStream final : public TStream {
 public:
  // Keeps a view of the caller's bytes, not a copy, so the vector must outlive this stream. The
  // const_cast only satisfies the view's constructor: Write below stores nothing.
  TRoomStream(const TBytes& bytes, TReadAheadRoom room)
      : view_(const_cast<uint8_t*>(bytes.data()), TStreamOffset(bytes.size())), room_(room) {}

  int32_t Read(void* buffer, int32_t count) override {
    const auto* at = static_cast<const uint8_t*>(buffer);
    // Sticky: one read with any part outside the lent room turns it false for good, and so does
    // any read when no room is lent. It starts true, so it says something only after a read.
    allInRoom_ = allInRoom_ && room_.memory != nullptr && at >= room_.memory &&
                 at + count <= room_.memory + room_.size;
    // Records the size asked for, not the size delivered, so a short read at the end of the stream
    // does not hide how large a buffer the decoder used.
    largestAsk_ = std::max(largestAsk_, count);
    return view_.Read(buffer, count);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  TStreamOffset Seek(TStreamOffset offset, TSeekOrigin origin) override {
    return view_.Seek(offset, origin);
  }
  TReadAheadRoom ReadAheadRoom() override { return room_; }

  bool AllInRoom() const { return allInRoom_; }
  int32_t LargestAsk() const { return largestAsk_; }

 private:
  TBufferStream view_;
  TReadAheadRoom room_;
  bool allInRoom_ = true;
  int32_t largestAsk_ = 0;
};

// A source whose reads run a host's code gets no heap buffer of the decoder's
// own, which an exception of the host's would leave behind: it is read ahead
// in the room it lends, or a few bytes at a time. Either way the pixels are
// the same.
TEST(DecodeRunLength, ReadsAheadWhereTheSourceAllows) {
  TBytes pixels(300000);
  // Literal stretches with runs between: more than a few reads of 64 KiB.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 40 < 30 ? i * 7 : i / 40);
  const TBytes stream = writer::EncodeRunLength(pixels.data(), pixels.size());
  ASSERT_GT(stream.size(), size_t{3 * 65536});
  TBytes room(100000);
  struct TCase {
    const char* name;
    TStream::TReadAheadRoom room;
    bool inRoom;
    int32_t largestAsk;
  };
  // The room fields are the memory, its size and whether a heap buffer is allowed. A lent room is
  // used only if it is larger than the reader's own 256 bytes, hence the pair 257 and 256, and it
  // is then preferred even where the heap is allowed. Asks are capped at 64 KiB, so a room of
  // 100000 bytes is not filled in one read.
  const TCase cases[] = {
      {"heap of its own", {nullptr, 0, true}, false, 64 * 1024},
      {"room lent", {room.data(), room.size(), false}, true, 64 * 1024},
      {"room lent, heap allowed", {room.data(), room.size(), true}, true, 64 * 1024},
      {"a smaller room lent", {room.data(), 20000, false}, true, 20000},
      {"the smallest room taken", {room.data(), 257, false}, true, 257},
      {"neither: the reader's own few bytes", {nullptr, 0, false}, false, 256},
      {"a room no larger than the reader's own", {room.data(), 256, false}, false, 256},
      {"room too small for a read", {room.data(), 100, false}, false, 256},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRoomStream source(stream, c.room);
    TBytes out(pixels.size());
    const TOutcome r = DecodeRunLength(source, out.data(), int32_t(out.size()), nullptr, 0);
    // Fatal, so that a failed decode ends the test before the whole buffers are compared.
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(out, pixels);
    EXPECT_EQ(source.AllInRoom(), c.inRoom);
    EXPECT_EQ(source.LargestAsk(), c.largestAsk);
  }
}

}  // namespace
}  // namespace qtl
