// Seeks, offsets, names and handles at their limits: a picture is read from
// where the host said, or not at all, and never from another place.
#include <string>
#include <vector>

#include "plugin_module.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

using TBytes = std::vector<uint8_t>;
using qtl::writer::PutLE32;

const HLOCAL kUntouched = reinterpret_cast<HLOCAL>(0x5e17);

// What one GetPicture gives the host; the blocks are read and freed.
struct TDecoded {
  int result = -2;
  HLOCAL info = kUntouched;
  HLOCAL bits = kUntouched;
  TBytes pixels;
};

template <typename TFn, typename TName>
TDecoded Decode(TFn getPicture, const TName* buf, LONG_PTR len, unsigned flag) {
  TDecoded d;
  d.result = getPicture(buf, len, flag, &d.info, &d.bits, nullptr, 0);
  if (d.result == 0) {
    d.pixels = BlockBytes(d.bits);
    LocalFree(d.info);
    LocalFree(d.bits);
  }
  return d;
}

// A raw 4 x 1 picture whose pixels are 01 02 03 04: the bytes right after its
// block header, which a block header that moves the data elsewhere must not
// give.
TBytes FourPixels(bool coded) {
  qtl::writer::TQtlPicture picture;
  picture.width = 4;
  picture.height = 1;
  picture.coded = coded;
  picture.pixels = {1, 2, 3, 4};
  return qtl::writer::WriteQtl(picture);
}

class LimitsTest : public PluginTest {};

// HeaderSize - 128 is formed in 32 bits: 0x7FFFFFFF, 0x80000000 and
// 0x8000007F all move forward past 2^31 - 1, where the file and the memory
// block have ended. Both widths, from memory and from a file at 0 and 512.
TEST_F(LimitsTest, ABlockHeaderThatSkipsPast2GiBEndsThePicture) {
  for (const uint32_t headerSize : {0x10000000u, 0x7FFFFFFFu, 0x80000000u, 0x8000007Fu}) {
    for (const bool coded : {false, true}) {
      SCOPED_TRACE(std::to_string(headerSize) + (coded ? ", coded" : ", raw"));
      TBytes bytes = FourPixels(coded);
      PutLE32(bytes, qtl::writer::kHeaderSizeOffset, headerSize);
      const TDecoded memory =
          Decode(plugin_.GetPicture, reinterpret_cast<const char*>(bytes.data()),
                 LONG_PTR(bytes.size()), 1);
      EXPECT_EQ(memory.result, 6);
      TTempFile atStart(bytes);
      TBytes embedded(512, 0x51);
      embedded.insert(embedded.end(), bytes.begin(), bytes.end());
      TTempFile at512(embedded);
      ASSERT_TRUE(atStart.Written() && at512.Written());
      for (const auto& [file, offset] : {std::pair{&atStart, 0}, std::pair{&at512, 512}}) {
        SCOPED_TRACE(offset);
        const TDecoded d = Decode(plugin_.GetPicture, file->Path(), offset, 0);
        EXPECT_EQ(d.result, 6);
        EXPECT_EQ(d.info, nullptr);
        EXPECT_EQ(d.bits, nullptr);
        EXPECT_EQ(d.pixels, TBytes{});
      }
    }
  }
}

// A start offset far past the end of a small file: no picture there (3), and
// nothing of the picture at the file's start described. 2^44 and more lie
// past the largest offset of some file systems, which then refuse the seek.
TEST_F(LimitsTest, AStartOffsetFarPastTheEnd) {
  const TBytes bytes = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(5, 3, true));
  TTempFile file(bytes);
  ASSERT_TRUE(file.Written());
  std::vector<LONG_PTR> offsets = {LONG_PTR(bytes.size()), 0x40000000, 0x7FFFFFFF};
#if defined(_WIN64)
  for (const int bits : {40, 43, 44, 48, 62}) offsets.push_back(LONG_PTR{1} << bits);
  offsets.push_back(INT64_MAX);
#endif
  for (const LONG_PTR offset : offsets) {
    SCOPED_TRACE(std::to_string(offset));
    const TDecoded d = Decode(plugin_.GetPicture, file.Path(), offset, 0);
    EXPECT_EQ(d.result, 3);
    EXPECT_EQ(d.info, kUntouched);
    EXPECT_EQ(d.bits, kUntouched);
    PictureInfo info{};
    info.width = 77;
    ASSERT_EQ(plugin_.GetPictureInfo(file.Path(), offset, 0, &info), 0);
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.height, 0);
    EXPECT_EQ(LocalSize(info.hInfo), 0u);
    LocalFree(info.hInfo);
  }
  // The file itself is still there to be read from its start.
  EXPECT_EQ(Decode(plugin_.GetPicture, file.Path(), 0, 0).result, 0);
}

// A null file name is a file that cannot be opened, not an empty memory
// block: 8, with the host's variables as they were and no comment block.
TEST_F(LimitsTest, ANullFileNameCannotBeOpened) {
  for (const LONG_PTR offset : {LONG_PTR{0}, LONG_PTR{512}}) {
    SCOPED_TRACE(offset);
    const TDecoded d = Decode(plugin_.GetPicture, static_cast<const char*>(nullptr), offset, 0);
    EXPECT_EQ(d.result, 8);
    EXPECT_EQ(d.info, kUntouched);
    EXPECT_EQ(d.bits, kUntouched);
    PictureInfo info{};
    info.hInfo = kUntouched;
    EXPECT_EQ(plugin_.GetPictureInfo(nullptr, offset, 0, &info), 8);
    EXPECT_EQ(info.hInfo, nullptr);
#if defined(_WIN64)
    ASSERT_NE(plugin_.GetPictureW, nullptr);
    const TDecoded w = Decode(plugin_.GetPictureW, static_cast<const wchar_t*>(nullptr), offset, 0);
    EXPECT_EQ(w.result, 8);
    EXPECT_EQ(w.info, kUntouched);
    EXPECT_EQ(w.bits, kUntouched);
    info.hInfo = kUntouched;
    EXPECT_EQ(plugin_.GetPictureInfoW(nullptr, offset, 0, &info), 8);
    EXPECT_EQ(info.hInfo, nullptr);
#endif
  }
  // A null memory block of no length is still an empty memory block.
  EXPECT_EQ(Decode(plugin_.GetPicture, static_cast<const char*>(nullptr), 0, 1).result, 3);
}

// INVALID_HANDLE_VALUE is what a host passes when its own open failed; it is
// no buffer's address. 0 from either entry point, and no fault.
TEST_F(LimitsTest, IsSupportedWithTheInvalidHandle) {
  std::vector<DWORD_PTR> values = {reinterpret_cast<DWORD_PTR>(INVALID_HANDLE_VALUE)};
#if defined(_WIN64)
  values.push_back(0xFFFFFFFFu);  // a 32-bit value widened without its sign
#endif
  for (const DWORD_PTR dw : values) {
    SCOPED_TRACE(dw);
    EXPECT_EQ(plugin_.IsSupported("a.qtl", dw), 0);
#if defined(_WIN64)
    EXPECT_EQ(plugin_.IsSupportedW(L"a.qtl", dw), 0);
#endif
  }
}

}  // namespace
}  // namespace qtltest
