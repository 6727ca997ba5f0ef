// What only the 64-bit module has: UTF-16 entry points, and arguments as wide
// as a pointer (offsets past 4 GiB, buffers above 4 GiB, 64-bit lData).
#include <cstring>
#include <string>
#include <vector>

#include "plugin_module.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

#if defined(_WIN64)

using TBytes = std::vector<uint8_t>;

// A missing entry point fails here in SetUp, and googletest then skips the test body, so the tests
// below call through these five pointers without checking them.
class WideTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_NE(plugin_.GetPictureW, nullptr);
    ASSERT_NE(plugin_.GetPictureInfoW, nullptr);
    ASSERT_NE(plugin_.GetPluginInfoW, nullptr);
    ASSERT_NE(plugin_.IsSupportedW, nullptr);
    ASSERT_NE(plugin_.GetPreviewW, nullptr);
  }
};

// A file whose name holds characters that no ANSI code page has.
class TWideNamedFile {
 public:
  // A constructor cannot use ASSERT, so a failure is kept in `ok_` and each test has to check Ok()
  // before it relies on the file.
  explicit TWideNamedFile(const TBytes& bytes) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // GetTempPathW ends its answer with a backslash, so none is added. The process id keeps
    // parallel runs apart, but two of these objects alive at once in one process would share a
    // path.
    path_ = std::wstring(folder) + L"\u5915\u713c\u3051-\U0001F305-" +
            std::to_wstring(GetCurrentProcessId()) + L".qtl";
    const HANDLE file =
        CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    // A short write counts as a failure too; a cut-off picture would otherwise look like a
    // decoding error.
    ok_ = file != INVALID_HANDLE_VALUE &&
          WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
          written == bytes.size();
    // The file was opened with share mode 0, so until this handle is closed nobody else can open
    // it, the plug-in included.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  // Handles that a test opens without FILE_SHARE_DELETE must be closed before this runs, or the
  // file stays behind.
  ~TWideNamedFile() { DeleteFileW(path_.c_str()); }
  const wchar_t* Path() const { return path_.c_str(); }
  bool Ok() const { return ok_; }

 private:
  std::wstring path_;
  bool ok_ = false;
};

struct TBlocks {
  int result;
  TBytes info;
  TBytes bits;
};

// Serves both GetPicture and GetPictureW. With `flag` 0, `buf` is a path and `len` an offset in
// the file; with 1, `buf` is the data and `len` its size in bytes. After a nonzero result the
// handles are not touched and both vectors stay empty.
template <typename TFn, typename TName>
TBlocks Decode(TFn getPicture, const TName* buf, LONG_PTR len, unsigned flag) {
  HLOCAL info = nullptr, bits = nullptr;
  TBlocks blocks{getPicture(buf, len, flag, &info, &bits, nullptr, 0), {}, {}};
  if (blocks.result == 0) {
    blocks.info = BlockBytes(info);
    blocks.bits = BlockBytes(bits);
    // LocalFree returns null on success, so this also checks that the caller was given blocks it
    // may free.
    EXPECT_EQ(LocalFree(info), nullptr);
    EXPECT_EQ(LocalFree(bits), nullptr);
  }
  return blocks;
}

TEST_F(WideTest, UnicodeFileNamesOpenThroughTheWideEntryPoints) {
  qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(23, 9, true);
  picture.comment = "wide";
  const TBytes bytes = qtl::writer::WriteQtl(picture);
  TWideNamedFile file(bytes);
  ASSERT_TRUE(file.Ok());

  // The ANSI memory form, which involves no file name, gives the reference result.
  const TBlocks fromMemory = Decode(plugin_.GetPicture, reinterpret_cast<const char*>(bytes.data()),
                                    LONG_PTR(bytes.size()), 1);
  ASSERT_EQ(fromMemory.result, 0);
  const TBlocks fromFile = Decode(plugin_.GetPictureW, file.Path(), 0, 0);
  EXPECT_EQ(fromFile.result, 0);
  EXPECT_EQ(fromFile.info, fromMemory.info);
  EXPECT_EQ(fromFile.bits, fromMemory.bits);
  // Comparing with the source pixels as well catches an error that both entry points would share.
  EXPECT_EQ(fromFile.bits, picture.pixels);
  // The memory form of the wide entry point takes the block as bytes.
  const TBlocks wideMemory =
      Decode(plugin_.GetPictureW, reinterpret_cast<const wchar_t*>(bytes.data()),
             LONG_PTR(bytes.size()), 1);
  EXPECT_EQ(wideMemory.bits, fromMemory.bits);

  PictureInfo info{};
  ASSERT_EQ(plugin_.GetPictureInfoW(file.Path(), 0, 0, &info), 0);
  EXPECT_EQ(info.width, 23);
  EXPECT_EQ(info.height, 9);
  // Exactly four bytes: the block holds no terminating NUL.
  EXPECT_EQ(BlockBytes(info.hInfo), TBytes({'w', 'i', 'd', 'e'}));
  EXPECT_EQ(LocalFree(info.hInfo), nullptr);
}

TEST_F(WideTest, WideEntryPointsShareTheFailuresOfTheAnsiOnes) {
  const TBytes bytes = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(4, 4, false));
  TWideNamedFile file(bytes);
  ASSERT_TRUE(file.Ok());
  // Made-up values that are never dereferenced; finding them unchanged below shows that a failed
  // call does not write to its output handles.
  HLOCAL info = reinterpret_cast<HLOCAL>(0x1234), bits = reinterpret_cast<HLOCAL>(0x5678);
  // Held open by the host: the plug-in grants no sharing and cannot open it.
  const HANDLE held = CreateFileW(file.Path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The holder shares reading and writing, so it is the plug-in's own refusal to share that makes
  // the open fail with 8.
  EXPECT_EQ(plugin_.GetPictureW(file.Path(), 0, 0, &info, &bits, nullptr, 0), 8);
  CloseHandle(held);
  EXPECT_EQ(info, reinterpret_cast<HLOCAL>(0x1234));
  EXPECT_EQ(bits, reinterpret_cast<HLOCAL>(0x5678));
  EXPECT_EQ(plugin_.GetPictureW(L"missing-\U0001F305.qtl", 0, 0, &info, &bits, nullptr, 0), 8);
  // Flag 2 is neither file (0) nor memory (1), and is answered with -1 although the file could now
  // be opened; so is 7 below.
  EXPECT_EQ(plugin_.GetPictureW(file.Path(), 0, 2, &info, &bits, nullptr, 0), -1);
  EXPECT_EQ(plugin_.GetPreviewW(file.Path(), 0, 0, &info, &bits, nullptr, 0), -1);
  PictureInfo pictureInfo{};
  EXPECT_EQ(plugin_.GetPictureInfoW(file.Path(), 0, 7, &pictureInfo), -1);
}

TEST_F(WideTest, GetPluginInfoWCountsWideCharacters) {
  // `result` is the full length without the NUL, however little fits: with room for 10, the
  // 35-character description still returns 35 and only "QTL to DIB" is written. Strings built with
  // an explicit length include the NUL, which is expected only when there is room: a buffer of 4
  // gets "00IN" and no terminator.
  const struct {
    int infono;
    int buflen;
    int result;
    std::wstring written;
  } cases[] = {
      {0, 256, 4, std::wstring(L"00IN", 5)},
      {0, 4, 4, L"00IN"},
      {1, 10, 35, L"QTL to DIB"},
      {1, 256, 35, std::wstring(L"QTL to DIB filter ver 0.03 (qtlimp)", 36)},
      {2, 256, 5, std::wstring(L"*.QTL", 6)},
      {3, 256, 14, std::wstring(L"Q-Tessel Image", 15)},
      {0, 0, 4, L""},
      {0, -1, 4, L""},
      {4, 256, 0, L""},
      {-1, 256, 0, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.infono << ", " << c.buflen);
    // Longer than the largest `buflen`, so that a write past the stated size lands in the filler
    // and is seen.
    std::wstring buffer(300, L'\x7e');
    EXPECT_EQ(plugin_.GetPluginInfoW(c.infono, buffer.data(), c.buflen), c.result);
    EXPECT_EQ(buffer.substr(0, c.written.size()), c.written);
    EXPECT_EQ(buffer.find_first_not_of(L'\x7e', c.written.size()), std::wstring::npos);
  }
}

// A buffer at a 4 GiB boundary: its low 32 bits are zero, yet it is an address.
TEST_F(WideTest, BuffersAbove4GiBAreNotTakenForHandles) {
  void* high = nullptr;
  // VirtualAlloc returns null when the requested address is taken, so the multiples of 4 GiB below
  // 1 TiB are tried in turn until one is free.
  for (uintptr_t at = uintptr_t{1} << 32; high == nullptr && at < (uintptr_t{1} << 40);
       at += uintptr_t{1} << 32) {
    high =
        VirtualAlloc(reinterpret_cast<void*>(at), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  ASSERT_NE(high, nullptr);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(high) & 0xFFFFFFFFu, 0u);
  std::memcpy(high, "QTL", 3);
  const DWORD_PTR address = reinterpret_cast<DWORD_PTR>(high);
  EXPECT_EQ(plugin_.IsSupported(nullptr, address), 1);
  EXPECT_EQ(plugin_.IsSupportedW(nullptr, address), 1);
  // The same address with one letter changed must be refused, which shows that the bytes there are
  // really read.
  std::memcpy(high, "QTM", 3);
  EXPECT_EQ(plugin_.IsSupported(nullptr, address), 0);
  VirtualFree(high, 0, MEM_RELEASE);

  // A real handle is still a handle.
  const TBytes bytes = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(4, 4, false));
  TWideNamedFile file(bytes);
  const HANDLE handle =
      CreateFileW(file.Path(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // A precondition of the check below: the value must fit in 16 bits, a range where Windows maps
  // no user memory, so it cannot be mistaken for a buffer.
  ASSERT_EQ(reinterpret_cast<DWORD_PTR>(handle) >> 16, 0u);
  EXPECT_EQ(plugin_.IsSupportedW(nullptr, reinterpret_cast<DWORD_PTR>(handle)), 1);
  // Moving by zero from the current position only reads it. It is 3 because the probe read the
  // signature through this handle and did not rewind it.
  LARGE_INTEGER zero{}, position{};
  SetFilePointerEx(handle, zero, &position, FILE_CURRENT);
  EXPECT_EQ(position.QuadPart, 3);
  CloseHandle(handle);
}

TEST_F(WideTest, OffsetsPast4GiBAreNotCut) {
  const TBytes bytes = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(5, 5, false));
  TTempFile file(bytes);
  ASSERT_TRUE(file.Written());
  // Cut to 32 bits, 4 GiB would be offset 0 and the picture would be found there.
  const LONG_PTR fourGiB = LONG_PTR{1} << 32;
  PictureInfo info{};
  // Past the end of the file the info call still succeeds, with a width of 0, while GetPicture
  // below reports 3.
  ASSERT_EQ(plugin_.GetPictureInfo(file.Path(), fourGiB, 0, &info), 0);
  EXPECT_EQ(info.width, 0);
  LocalFree(info.hInfo);
  HLOCAL hInfo = reinterpret_cast<HLOCAL>(0x1234), hBits = reinterpret_cast<HLOCAL>(0x5678);
  EXPECT_EQ(plugin_.GetPicture(file.Path(), fourGiB, 0, &hInfo, &hBits, nullptr, 0), 3);
  // The same file decodes at offset 0, so the failure above came from the offset alone.
  EXPECT_EQ(plugin_.GetPicture(file.Path(), 0, 0, &hInfo, &hBits, nullptr, 0), 0);
  LocalFree(hInfo);
  LocalFree(hBits);
}

// Stays 0 if the callback is never called, so the test below fails in that case too.
LONG_PTR seenLData = 0;
int __stdcall RememberLData(int, int, LONG_PTR lData) {
  seenLData = lData;
  return 0;
}

TEST_F(WideTest, LDataKeepsItsHigh32Bits) {
  const TBytes bytes = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(6, 2, true));
  // Both halves are nonzero and differ. Cut to 32 bits and sign-extended, it would arrive as
  // 0xFFFFFFFF9ABCDEF0.
  const LONG_PTR lData = LONG_PTR(0x123456789ABCDEF0ll);
  HLOCAL info = nullptr, bits = nullptr;
  ASSERT_EQ(plugin_.GetPicture(reinterpret_cast<const char*>(bytes.data()), LONG_PTR(bytes.size()),
                               1, &info, &bits, &RememberLData, lData),
            0);
  EXPECT_EQ(seenLData, lData);
  LocalFree(info);
  LocalFree(bits);
}

#else

// The 32-bit module has the five ANSI functions only.
TEST_F(PluginTest, HasNoWideEntryPoints) {
  // WideTest exists only in the 64-bit build, so this uses the base fixture, where null means that
  // the entry point was not found.
  EXPECT_EQ(plugin_.GetPluginInfoW, nullptr);
  EXPECT_EQ(plugin_.IsSupportedW, nullptr);
  EXPECT_EQ(plugin_.GetPictureInfoW, nullptr);
  EXPECT_EQ(plugin_.GetPictureW, nullptr);
  EXPECT_EQ(plugin_.GetPreviewW, nullptr);
}

#endif

}  // namespace
}  // namespace qtltest
