// Raw pictures of a gigabyte and more from a file, through the loaded module.
// They take gigabytes of memory: ctest runs this program alone (resource
// lock qtl_gigabytes), and each case in a process of its own, since the
// second measures the process's peak working set.
#include <string>
#include <vector>

#include "plugin_module.h"
#include "writer/qtl_writer.h"

// After windows.h, which plugin_module.h brings in.
#include <psapi.h>

namespace qtltest {
namespace {

// The header, palette and block header of a raw 1 x `height` picture, whose
// pixel bytes (4 per row) follow in a file of `fileSize` bytes: sparse, all
// zero but for `tail` at its very end.
bool WriteRawPicture(const char* path, uint32_t height, uint64_t fileSize,
                     const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> bytes = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(1, 1, false));
  qtl::writer::PutLE32(bytes, qtl::writer::kHeightOffset, height);
  qtl::writer::PutLE32(bytes, qtl::writer::kDataSizeOffset, 4 * height);
  bytes.resize(qtl::writer::kPixelDataOffset);
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(fileSize - tail.size());
  ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
       (tail.empty() || WriteFile(file, tail.data(), DWORD(tail.size()), &written, nullptr));
  at.QuadPart = LONGLONG(fileSize);
  ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

SIZE_T PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
}

class LargeFileTest : public PluginTest {
 protected:
  void TearDown() override { DeleteFileA(path_.c_str()); }
  std::string path_ = TempFileName("large");
};

// A file of 1.3 KB that declares a raw picture of 1 GiB (512 MiB in a 32-bit
// process, which has no gigabyte in one piece): the read fails (6), and the
// module must not have written to the block first.
TEST_F(LargeFileTest, AShortFileClaimingAGigabyteCommitsNoneOfIt) {
  constexpr uint32_t kHeight = sizeof(void*) == 8 ? 0x10000000 : 0x08000000;
  ASSERT_TRUE(WriteRawPicture(path_.c_str(), kHeight, qtl::writer::kPixelDataOffset + 16, {}));
  const SIZE_T before = PeakWorkingSet();
  HLOCAL info = nullptr;
  HLOCAL bits = nullptr;
  EXPECT_EQ(plugin_.GetPicture(path_.c_str(), 0, 0, &info, &bits, nullptr, 0), 6);
  const SIZE_T grown = PeakWorkingSet() - before;
  EXPECT_LT(grown, SIZE_T{64} << 20) << "the peak working set grew by " << (grown >> 20) << " MiB";
}

// A picture at offset 0 or 512 of a file of 2 GiB + 1 and of 5 GiB (sparse:
// the rest is zero): a 32-bit host can name no offset past 2 GiB, but the file
// it points into may be larger, and the picture decodes as in a small one.
TEST_F(LargeFileTest, APictureInsideAFileOf2GiBAndMore) {
  for (const bool coded : {false, true}) {
    const qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(13, 7, coded);
    const std::vector<uint8_t> bytes = qtl::writer::WriteQtl(picture);
    for (const uint64_t fileSize : {(uint64_t{2} << 30) + 1, uint64_t{5} << 30}) {
      for (const LONG offset : {0L, 512L}) {
        SCOPED_TRACE(std::to_string(fileSize) + " bytes, picture at " + std::to_string(offset) +
                     (coded ? ", coded" : ", raw"));
        const HANDLE file =
            CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER at;
        at.QuadPart = offset;
        DWORD written = 0;
        bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                  WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        at.QuadPart = LONGLONG(fileSize);
        ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
        CloseHandle(file);
        ASSERT_TRUE(ok);

        HLOCAL info = nullptr;
        HLOCAL bits = nullptr;
        ASSERT_EQ(plugin_.GetPicture(path_.c_str(), offset, 0, &info, &bits, nullptr, 0), 0);
        EXPECT_EQ(BlockBytes(bits), picture.pixels);
        LocalFree(info);
        LocalFree(bits);
        PictureInfo pictureInfo{};
        ASSERT_EQ(plugin_.GetPictureInfo(path_.c_str(), offset, 0, &pictureInfo), 0);
        EXPECT_EQ(pictureInfo.width, 13);
        LocalFree(pictureInfo.hInfo);
      }
    }
  }
}

#if defined(_WIN64)
// 0x7FFFFFFC pixel bytes: the largest raw picture, read in one piece. (A
// 32-bit process cannot have a block of 2 GiB.)
TEST_F(LargeFileTest, TheLargestRawPictureDecodes) {
  constexpr uint32_t kHeight = 0x1FFFFFFF;
  constexpr uint64_t kPixelBytes = uint64_t{4} * kHeight;
  const std::vector<uint8_t> lastRow = {0x11, 0x22, 0x33, 0x44};
  ASSERT_TRUE(WriteRawPicture(path_.c_str(), kHeight, qtl::writer::kPixelDataOffset + kPixelBytes,
                              lastRow));
  HLOCAL info = nullptr;
  HLOCAL bits = nullptr;
  ASSERT_EQ(plugin_.GetPicture(path_.c_str(), 0, 0, &info, &bits, nullptr, 0), 0);
  EXPECT_EQ(LocalSize(bits), kPixelBytes);
  const auto* pixels = static_cast<const uint8_t*>(LocalLock(bits));
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(pixels + kPixelBytes - 4, pixels + kPixelBytes), lastRow);
  LocalUnlock(bits);
  LocalFree(info);
  LocalFree(bits);
}
#endif

}  // namespace
}  // namespace qtltest
