// GetPluginInfo through the loaded module: which bytes of the host's buffer
// it writes, for every information number and buffer length.
#include <cstring>
#include <string>
#include <vector>

#include "plugin_module.h"

namespace qtltest {
namespace {

// Fills the memory before each call, so a byte that still holds it afterwards counts as not
// written.
constexpr uint8_t kGuard = 0xCC;
constexpr int kSlack = 64;  // guard bytes on both sides of the buffer

// The identity string of each information number; null for a number without one.
const char* ExpectedString(int infono) {
  // Null stands for a number without a string, for which GetPluginInfo must return 0 and write
  // nothing.
  switch (infono) {
    case 0:
      return "00IN";
    case 1:
      return "QTL to DIB filter ver 0.03 (qtlimp)";
    case 2:
      return "*.QTL";
    case 3:
      return "Q-Tessel Image";
    default:
      return nullptr;
  }
}

using PluginInfoTest = PluginTest;

TEST_F(PluginInfoTest, StringLengths) {
  // Checks the table of this test itself, so that a typing slip there is not mistaken for a fault
  // of the module.
  EXPECT_EQ(std::strlen(ExpectedString(1)), 35u);
  char buf[256];
  EXPECT_EQ(plugin_.GetPluginInfo(0, buf, 256), 4);
  EXPECT_EQ(plugin_.GetPluginInfo(1, buf, 256), 35);
  EXPECT_EQ(plugin_.GetPluginInfo(2, buf, 256), 5);
  EXPECT_EQ(plugin_.GetPluginInfo(3, buf, 256), 14);
}

TEST_F(PluginInfoTest, WritesAtMostBuflenBytesAndNothingOutsideThem) {
  const int kNumbers[] = {0, 1, 2, 3, 4, 5, -1, -2, 0x7FFFFFFF, static_cast<int>(0x80000000u)};
  // Lengths sit just around those of the strings: 36, 35 and 34 for the one of 35 characters, 15
  // and 14 for the one of 14.
  const int kLengths[] = {256, 36, 35, 34, 15, 14, 6, 5, 4, 10, 3, 1, 0, -1, -256};
  for (const int infono : kNumbers) {
    for (const int buflen : kLengths) {
      SCOPED_TRACE("infono " + std::to_string(infono) + ", buflen " + std::to_string(buflen));
      std::vector<uint8_t> memory(kSlack + 256 + kSlack, kGuard);
      char* buf = reinterpret_cast<char*>(memory.data() + kSlack);

      const int result = plugin_.GetPluginInfo(infono, buf, buflen);

      // The whole area is compared, so bytes inside the buffer but after the terminator must be
      // left alone too.
      std::vector<uint8_t> expected(memory.size(), kGuard);
      const char* text = ExpectedString(infono);
      const int length = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
      if (text != nullptr && buflen > 0) {
        const int copied = length < buflen ? length : buflen;
        std::memcpy(expected.data() + kSlack, text, static_cast<size_t>(copied));
        // The terminator is written only if room is left: number 1 with buflen 36 gets a NUL at
        // index 35, with 35 or less none.
        if (copied < buflen) expected[kSlack + copied] = '\0';
      }
      // The result is the full length even when the text was cut.
      EXPECT_EQ(result, length);
      EXPECT_EQ(memory, expected);
    }
  }
}

TEST_F(PluginInfoTest, NullBufferWithNoRoomIsNeverTouched) {
  EXPECT_EQ(plugin_.GetPluginInfo(1, nullptr, 0), 35);
  EXPECT_EQ(plugin_.GetPluginInfo(0, nullptr, -1), 4);
  // Number 4 has no string, so the null pointer must go unused although buflen claims 256 bytes.
  EXPECT_EQ(plugin_.GetPluginInfo(4, nullptr, 256), 0);
  EXPECT_EQ(plugin_.GetPluginInfo(-1, nullptr, 256), 0);
}

TEST_F(PluginInfoTest, CutShortWithoutNul) {
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(plugin_.GetPluginInfo(1, buf, 10), 35);
  // Reads one byte more than buflen, so the untouched 'x' proves that no NUL was added.
  EXPECT_EQ(std::string(buf, 11), "QTL to DIBx");
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(plugin_.GetPluginInfo(0, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 5), "00INx");
}

TEST_F(PluginInfoTest, PreviewIsNotProvided) {
  HLOCAL hInfo = reinterpret_cast<HLOCAL>(0x1234);
  HLOCAL hBm = reinterpret_cast<HLOCAL>(0x5678);
  static const char kName[] = "picture.qtl";
  for (const unsigned flag : {0u, 1u, 2u, 0xFFFFFFFFu}) {
    EXPECT_EQ(plugin_.GetPreview(kName, 0, flag, &hInfo, &hBm, nullptr, 0), -1);
  }
  EXPECT_EQ(plugin_.GetPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), -1);
  // Checked after all the calls, so a write under any of the flags would show.
  EXPECT_EQ(hInfo, reinterpret_cast<HLOCAL>(0x1234));
  EXPECT_EQ(hBm, reinterpret_cast<HLOCAL>(0x5678));
}

}  // namespace
}  // namespace qtltest
