// IsSupported with the host's open file handles and with its buffers.
#include <cstring>
#include <string>
#include <vector>

#include "plugin_module.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

// Checks IsSupported of the plug-in through both readings of its second argument: a value below
// 0x10000 is a file handle, a larger one the address of the picture's first bytes. The handle
// tests write a small temporary file, open it as a host would and compare the answer; the
// table-driven one also checks where the file position ends up. The buffer tests pass string
// literals, or bytes placed right before an unreadable page. Contents are built with an explicit
// length, so no terminator gets into the files.
std::vector<uint8_t> Bytes(const char* text, size_t length) {
  return std::vector<uint8_t>(text, text + length);
}

class IsSupportedTest : public PluginTest {
 protected:
  // A handle of the host on `file`, opened the way hosts open pictures.
  static HANDLE OpenShared(const TTempFile& file) {
    return CreateFileA(file.Path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // A move by 0 from the current position leaves the pointer alone and returns where it is.
  static DWORD PositionOf(HANDLE file) { return SetFilePointer(file, 0, nullptr, FILE_CURRENT); }
  static DWORD_PTR AsDw(HANDLE file) { return reinterpret_cast<DWORD_PTR>(file); }
};

TEST_F(IsSupportedTest, ByHandleFromItsCurrentPosition) {
  const std::vector<uint8_t> qtl = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(4, 2, false));
  const struct {
    const char* name;
    std::vector<uint8_t> content;
    LONG start;
    int expected;
    // The start plus the bytes that could be read, at most three, since the position is not put
    // back: from 2 it goes to 5, while a file of two bytes stops at 2.
    DWORD positionAfter;
  } kCases[] = {
      {"QTL file at 0", qtl, 0, 1, 3},
      {"QTL and three more", Bytes("QTL...", 6), 0, 1, 3},
      {"exactly QTL", Bytes("QTL", 3), 0, 1, 3},
      {"QTL file at 1", qtl, 1, 0, 4},
      {"QTL at 2 of a file", Bytes("..QTL.", 6), 2, 1, 5},
      {"QTM", Bytes("QTM...", 6), 0, 0, 3},
      {"qtl", Bytes("qtl...", 6), 0, 0, 3},
      {"empty file", {}, 0, 0, 0},
      {"two bytes", Bytes("QT", 2), 0, 0, 2},
      {"QTL with the handle at its end", Bytes("QTL", 3), 3, 0, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TTempFile file(c.content, "probe");
    ASSERT_TRUE(file.Written());
    const HANDLE handle = OpenShared(file);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Only a value below 0x10000 is taken for a handle.
    ASSERT_EQ(AsDw(handle) >> 16, 0u);
    // SetFilePointer returns the new position, so a failed move shows up here as a mismatch.
    ASSERT_EQ(SetFilePointer(handle, c.start, nullptr, FILE_BEGIN), static_cast<DWORD>(c.start));

    EXPECT_EQ(plugin_.IsSupported(nullptr, AsDw(handle)), c.expected);
    EXPECT_EQ(PositionOf(handle), c.positionAfter);
    // The handle is still the host's, open and usable.
    char next = 0;
    DWORD read = 0;
    // Comes after the position check because it moves the pointer. At the end of a file ReadFile
    // still succeeds, with 0 bytes read, so this holds for the empty file too.
    EXPECT_TRUE(ReadFile(handle, &next, 1, &read, nullptr));
    EXPECT_TRUE(CloseHandle(handle));
  }
}

TEST_F(IsSupportedTest, FileNameIsNotUsed) {
  TTempFile file(Bytes("QTL...", 6), "probe");
  ASSERT_TRUE(file.Written());
  const HANDLE handle = OpenShared(file);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const std::string missing = MissingFileName();
  // The name leads to no file, so the 1 can only come from the handle's content.
  EXPECT_EQ(plugin_.IsSupported(missing.c_str(), AsDw(handle)), 1);
  EXPECT_TRUE(CloseHandle(handle));
  // The reverse: the named file begins with QTL, the buffer does not, and the buffer decides.
  EXPECT_EQ(plugin_.IsSupported(file.Path(), reinterpret_cast<DWORD_PTR>("qtl...")), 0);
}

TEST_F(IsSupportedTest, HandleValuesWithoutAnOpenHandle) {
  // 0x7f and 0xFFFF are below 0x10000, so they are handles; none is open.
  for (const DWORD_PTR dw : {DWORD_PTR{0x7F}, DWORD_PTR{0xFFFF}, DWORD_PTR{0x1235}}) {
    SCOPED_TRACE(dw);
    DWORD flags = 0;
    ASSERT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(dw), &flags))
        << "the test needs a value that is no open handle";
    EXPECT_EQ(plugin_.IsSupported(nullptr, dw), 0);
  }
}

TEST_F(IsSupportedTest, ClosedHandle) {
  TTempFile file(Bytes("QTL...", 6), "probe");
  ASSERT_TRUE(file.Written());
  const HANDLE handle = OpenShared(file);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(handle));
  // Nothing is opened between the close and this call, as Windows may give a new handle the same
  // value.
  EXPECT_EQ(plugin_.IsSupported(nullptr, AsDw(handle)), 0);
}

TEST_F(IsSupportedTest, ByBuffer) {
  const struct {
    const char* name;
    // At least three bytes before the terminator, as no length is passed along.
    const char* bytes;
    int expected;
  } kCases[] = {
      {"QTL", "QTL", 1},        {"QTL and more", "QTL\x1a\0\0\0", 1},
      {"lower case", "qtl", 0}, {"QT NUL", "QT\0", 0},
      {"QTM", "QTM", 0},        {"QTl", "QTl", 0},
      {"space QTL", " QTL", 0}, {"NUL bytes", "\0\0\0", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin_.IsSupported(nullptr, reinterpret_cast<DWORD_PTR>(c.bytes)), c.expected);
  }
}

TEST_F(IsSupportedTest, ReadsOnlyThreeBytesOfTheBuffer) {
  // "QTL" in the last three bytes of a page that is followed by a page no one
  // may read: a fourth byte read would fault.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const DWORD page = system.dwPageSize;
  // One allocation for both pages, so that they are adjacent.
  auto* pages = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD previous = 0;
  ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &previous));
  // With pages of 4096 bytes this fills offsets 4093 to 4095.
  std::memcpy(pages + page - 3, "QTL", 3);
  EXPECT_EQ(plugin_.IsSupported(nullptr, reinterpret_cast<DWORD_PTR>(pages + page - 3)), 1);
  // Differs only in the third byte, so the refusal too needs all three bytes and no fourth.
  std::memcpy(pages + page - 3, "QTM", 3);
  EXPECT_EQ(plugin_.IsSupported(nullptr, reinterpret_cast<DWORD_PTR>(pages + page - 3)), 0);
  // MEM_RELEASE requires a size of 0 and frees both pages at once.
  EXPECT_TRUE(VirtualFree(pages, 0, MEM_RELEASE));
}

}  // namespace
}  // namespace qtltest
