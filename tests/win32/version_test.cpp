// The module's version resource, read the way file property pages read it.
#include <string>
#include <vector>

#include "plugin_module.h"

namespace qtltest {
namespace {

class VersionResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(PluginPath().c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource (error " << GetLastError() << ")";
    data_.assign(size, 0);
    ASSERT_TRUE(GetFileVersionInfoA(PluginPath().c_str(), 0, size, data_.data()));
  }

  // The value at `path`, or false when there is none.
  bool Query(const std::string& path, const void*& value, UINT& length) {
    void* found = nullptr;
    length = 0;
    if (!VerQueryValueA(data_.data(), path.c_str(), &found, &length)) return false;
    value = found;
    return true;
  }

  std::vector<uint8_t> data_;
};

TEST_F(VersionResourceTest, FixedPart) {
  const void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(Query("\\", value, length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00000000u);  // 0.0
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00030000u);  // .3.0
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00000000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0x00030000u);
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, 4u);    // 32-bit Windows
  EXPECT_EQ(fixed.dwFileType, 1u);  // application, as hosts have always seen it
  EXPECT_EQ(fixed.dwFileSubtype, 0u);
  EXPECT_EQ(fixed.dwFileDateMS, 0u);
  EXPECT_EQ(fixed.dwFileDateLS, 0u);
}

TEST_F(VersionResourceTest, OneTranslationJapaneseCodePage932) {
  const void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(Query("\\VarFileInfo\\Translation", value, length));
  ASSERT_EQ(length, 4u);
  const auto* words = static_cast<const WORD*>(value);
  EXPECT_EQ(words[0], 0x0411);
  EXPECT_EQ(words[1], 932);
}

TEST_F(VersionResourceTest, Strings) {
  const struct {
    const char* name;
    const char* value;
  } kCases[] = {
      {"FileDescription", "QTL to DIB filter"},
      {"FileVersion", "0.0.3.0"},
      {"ProductVersion", "003"},
      {"InternalName", "qtlimp"},
      {"OriginalFilename", kPluginFile},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(Query(std::string("\\StringFileInfo\\041103A4\\") + c.name, value, length));
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(static_cast<const char*>(value), c.value);
  }
}

TEST_F(VersionResourceTest, EmptyStringsAreEmpty) {
  // The resource compiler keeps them as values of a lone NUL; absent would
  // show the same, nothing.
  for (const char* name : {"CompanyName", "LegalTrademarks", "ProductName", "Comments"}) {
    SCOPED_TRACE(name);
    const void* value = nullptr;
    UINT length = 0;
    if (!Query(std::string("\\StringFileInfo\\041103A4\\") + name, value, length)) continue;
    if (length == 0 || value == nullptr) continue;
    EXPECT_STREQ(static_cast<const char*>(value), "");
  }
}

// Property pages and hosts that look the resource up by language find it under
// Japanese, the language its strings are marked with, and under no other.
TEST(VersionResourceLanguage, StoredUnderJapaneseOnly) {
  HMODULE module = LoadLibraryExA(PluginPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  const struct {
    WORD language;
    bool found;
  } kCases[] = {
      {MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), true},
      {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.language);
    const HRSRC found = FindResourceExA(module, RT_VERSION, MAKEINTRESOURCEA(1), c.language);
    EXPECT_EQ(found != nullptr, c.found);
  }
  FreeLibrary(module);
}

TEST_F(VersionResourceTest, NoOtherStringTable) {
  const void* value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(Query("\\StringFileInfo\\040904E4\\FileDescription", value, length));
  EXPECT_FALSE(Query("\\StringFileInfo\\040904B0\\FileDescription", value, length));
}

}  // namespace
}  // namespace qtltest
