// Files past what one system call reads, and file names that are no regular
// file. The large picture takes 2 GiB of memory: ctest runs this program
// alone (resource lock qtl_gigabytes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "io/stream.h"
#include "plugin/susie.h"
#include "test_support.h"
#include "writer/qtl_writer.h"

namespace qtl {
namespace {

using testing::TTempFile;

// A raw picture of 1 x 0x1FFFFFFF pixels: 0x7FFFFFFC pixel bytes, more than
// Linux's read() delivers at once (0x7FFFF000). The file is sparse; only its
// last row holds anything but zero.
TEST(LargeFile, ARawPictureLargerThanOneReadDecodes) {
  std::vector<uint8_t> bytes = writer::WriteQtl(writer::MakeTestPicture(1, 1, false));
  constexpr uint32_t kHeight = 0x1FFFFFFF;
  constexpr uint64_t kPixelBytes = uint64_t{4} * kHeight;
  writer::PutLE32(bytes, writer::kHeightOffset, kHeight);
  writer::PutLE32(bytes, writer::kDataSizeOffset, uint32_t(kPixelBytes));
  bytes.resize(writer::kPixelDataOffset);
  TTempFile file(bytes);
  const uint8_t lastRow[4] = {0x11, 0x22, 0x33, 0x44};
  {
    const int fd = open(file.Path(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const off_t end = off_t(writer::kPixelDataOffset + kPixelBytes);
    ASSERT_EQ(pwrite(fd, lastRow, 4, end - 4), 4);
    close(fd);
  }

  THLocal info = nullptr;
  THLocal bits = nullptr;
  ASSERT_EQ(GetPicture(file.Path(), 0, kSourceFile, &info, &bits, nullptr, 0), 0);
  EXPECT_EQ(heap::Size(bits), kPixelBytes);
  const auto* pixels = static_cast<const uint8_t*>(heap::Lock(bits));
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(std::memcmp(pixels + kPixelBytes - 4, lastRow, 4), 0);
  EXPECT_EQ(pixels[0x7FFFF000], 0);
  heap::Unlock(bits);
  heap::Free(info);
  heap::Free(bits);
}

// A picture at offset 0 or 512 of a file of 2 GiB + 1 and of 5 GiB (sparse:
// all zero past the picture) decodes as in a small file.
TEST(LargeFile, APictureInsideAFileOf2GiBAndMore) {
  for (const bool coded : {false, true}) {
    const writer::TQtlPicture picture = writer::MakeTestPicture(13, 7, coded);
    const std::vector<uint8_t> bytes = writer::WriteQtl(picture);
    for (const off_t fileSize : {(off_t{2} << 30) + 1, off_t{5} << 30}) {
      for (const TLongPtr offset : {0, 512}) {
        SCOPED_TRACE(std::to_string(fileSize) + " bytes, picture at " + std::to_string(offset) +
                     (coded ? ", coded" : ", raw"));
        TTempFile file({});
        const int fd = open(file.Path(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
        ASSERT_EQ(ftruncate(fd, fileSize), 0);
        close(fd);

        THLocal info = nullptr;
        THLocal bits = nullptr;
        ASSERT_EQ(GetPicture(file.Path(), offset, kSourceFile, &info, &bits, nullptr, 0), 0);
        EXPECT_EQ(testing::BlockBytes(bits), picture.pixels);
        heap::Free(info);
        heap::Free(bits);
        PictureInfo pictureInfo{};
        ASSERT_EQ(GetPictureInfo(file.Path(), offset, kSourceFile, &pictureInfo), 0);
        EXPECT_EQ(pictureInfo.width, 13);
        heap::Free(pictureInfo.hInfo);
      }
    }
  }
}

// A file name that names no regular file fails to open, at once, as it does
// on Windows: GetPicture gives 8 and touches nothing.
TEST(NotARegularFile, FifoAndDirectoryDoNotOpen) {
  char folder[] = "/tmp/qtlimp-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/fifo.qtl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Lets any blocked open of the FIFO go on after a while, so that an open
  // that waits for a writer shows as a failure rather than as a hang.
  std::atomic<bool> done{false};
  std::thread writer([&fifo, &done] {
    for (int i = 0; i < 20 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (!done) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  for (const std::string& path : {fifo, std::string(folder)}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    TFileStream file;
    EXPECT_EQ(file.Open(path.c_str()).Raised(), &kFOpenError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
        << "the open waited";
    THLocal info = reinterpret_cast<THLocal>(0x1234);
    THLocal bits = reinterpret_cast<THLocal>(0x5678);
    EXPECT_EQ(GetPicture(path.c_str(), 0, kSourceFile, &info, &bits, nullptr, 0), 8);
    EXPECT_EQ(info, reinterpret_cast<THLocal>(0x1234));
    EXPECT_EQ(bits, reinterpret_cast<THLocal>(0x5678));
    PictureInfo pictureInfo{};
    EXPECT_EQ(GetPictureInfo(path.c_str(), 0, kSourceFile, &pictureInfo), 8);
  }
  done = true;
  writer.join();
  unlink(fifo.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace qtl
