// GetPluginInfo, IsSupported and GetPreview.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "plugin/susie.h"
#include "test_support.h"

namespace {

// `result` is the length of the whole text without its NUL, whatever `buflen` allows, so a copy of
// "00IN" cut to one byte still returns 4.
struct TInfoCase {
  int infono;
  int buflen;
  int result;
  std::string written;  // the bytes written, NUL included where one is written
};

TEST(GetPluginInfo, CopiesAtMostBuflenBytes) {
  const std::string description = "QTL to DIB filter ver 0.03 (qtlimp)";
  // A NUL is written only when it fits: "00IN" gets one with `buflen` 5 but not with 4. Zero and
  // negative lengths copy nothing yet keep the result, and the tested numbers outside 0 to 3 give
  // 0.
  const TInfoCase cases[] = {
      {0, 256, 4, std::string("00IN", 5)},
      {0, 5, 4, std::string("00IN", 5)},
      {0, 4, 4, "00IN"},
      {0, 1, 4, "0"},
      {0, 0, 4, ""},
      {0, -1, 4, ""},
      {0, INT32_MIN, 4, ""},
      {1, 256, 35, std::string(description.c_str(), 36)},
      {1, 10, 35, "QTL to DIB"},
      {1, 35, 35, description},
      {2, 256, 5, std::string("*.QTL", 6)},
      {3, 256, 14, std::string("Q-Tessel Image", 15)},
      {3, 14, 14, "Q-Tessel Image"},
      {4, 256, 0, ""},
      {-1, 256, 0, ""},
      {INT32_MIN, 256, 0, ""},
      {1000, 256, 0, ""},
  };
  for (const TInfoCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "infono " << c.infono << ", buflen " << c.buflen);
    // A guard area after buflen bytes shows any byte written where it must not be.
    std::string buffer(300, '\x7e');
    EXPECT_EQ(GetPluginInfo(c.infono, buffer.data(), c.buflen), c.result);
    EXPECT_EQ(buffer.substr(0, c.written.size()), c.written);
    // The scan starts right after the expected bytes, so it also proves that the unused part of
    // `buflen` isn't padded.
    EXPECT_EQ(buffer.find_first_not_of('\x7e', c.written.size()), std::string::npos);
  }
}

TEST(GetPluginInfo, TheDescriptionIs35Characters) {
  char buffer[64];
  EXPECT_EQ(GetPluginInfo(1, buffer, sizeof buffer), 35);
  EXPECT_EQ(std::strlen(buffer), 35u);
}

TEST(IsSupported, LooksAtTheFirstThreeBytesOfABuffer) {
  struct {
    const char* bytes;
    int result;
  } const cases[] = {
      {"QTL", 1}, {"QTLxyz", 1}, {"qtl", 0}, {"QT\0", 0}, {"QTM", 0}, {"\0\0\0", 0}, {"XQTL", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // `strlen` stops at the first NUL, so "QT\0" copies two bytes and the third byte examined is a
    // zero set here.
    char buffer[8] = {};
    std::memcpy(buffer, c.bytes, std::strlen(c.bytes));
    EXPECT_EQ(IsSupported("any.qtl", reinterpret_cast<uintptr_t>(buffer)), c.result);
  }
}

TEST(IsSupported, ReadsThreeBytesThroughAHandle) {
  struct {
    std::string bytes;
    int result;
    // At most 3, and less for a shorter file: the function neither reads ahead nor rewinds.
    off_t positionAfter;
  } const cases[] = {
      {"QTL and more", 1, 3},
      {"QTX and more", 0, 3},
      {"QT", 0, 2},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    qtl::testing::TTempFile file(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    const int fd = open(file.Path(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A descriptor is a small integer, which tells it apart from a buffer address in the same
    // parameter.
    EXPECT_EQ(IsSupported(nullptr, static_cast<uintptr_t>(fd)), c.result);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.positionAfter);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the handle stays open";
    close(fd);
  }
}

TEST(IsSupported, ValuesBelow0x10000AreHandles) {
  // Read as an address, either value would most likely crash the test; as a descriptor that isn't
  // open it just gives 0.
  EXPECT_EQ(IsSupported(nullptr, 0x7f), 0);
  EXPECT_EQ(IsSupported(nullptr, 0xFFFF), 0);
}

TEST(GetPreview, IsNotProvided) {
  // Marker values that are compared but never dereferenced; they show that the outputs aren't even
  // cleared.
  qtl::THLocal a = reinterpret_cast<qtl::THLocal>(0x1111);
  qtl::THLocal b = reinterpret_cast<qtl::THLocal>(0x2222);
  EXPECT_EQ(GetPreview("x.qtl", 0, 0, &a, &b, nullptr, 0), -1);
  EXPECT_EQ(GetPreview(nullptr, -5, 7, nullptr, nullptr, nullptr, 99), -1);
  EXPECT_EQ(a, reinterpret_cast<qtl::THLocal>(0x1111));
  EXPECT_EQ(b, reinterpret_cast<qtl::THLocal>(0x2222));
}

}  // namespace
