// qtlwic.dll as a loader and an installer see it: a DLL of the test's width
// with exactly the four entry points of an in-process COM server, importing
// only system DLLs, with a version resource that says what it is.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "wic_client.h"

namespace qtltest {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class WicImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module_, nullptr); }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  const uint8_t* Base() const { return reinterpret_cast<const uint8_t*>(module_); }
  template <typename T>
  const T* At(DWORD rva) const {
    return reinterpret_cast<const T*>(Base() + rva);
  }
  const IMAGE_NT_HEADERS* Nt() const {
    return At<IMAGE_NT_HEADERS>(static_cast<DWORD>(At<IMAGE_DOS_HEADER>(0)->e_lfanew));
  }
  IMAGE_DATA_DIRECTORY Directory(int index) const {
    return Nt()->OptionalHeader.DataDirectory[index];
  }

  std::string path_ = ProgramFolder() + "qtlwic.dll";
  HMODULE module_ = LoadLibraryA(path_.c_str());
};

TEST_F(WicImageTest, IsADllOfTheClientsWidth) {
#if defined(_WIN64)
  EXPECT_EQ(Nt()->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_NE(Directory(IMAGE_DIRECTORY_ENTRY_EXCEPTION).VirtualAddress, 0u) << "no unwind data";
#else
  EXPECT_EQ(Nt()->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
#endif
  EXPECT_NE(Nt()->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
}

#if defined(_WIN64)
// The system finds the unwind data of every entry point, so that a client's
// exception can be dispatched through the codec's frames.
TEST_F(WicImageTest, EveryEntryPointHasUnwindData) {
  for (const char* name :
       {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}) {
    const auto address = reinterpret_cast<DWORD64>(GetProcAddress(module_, name));
    ASSERT_NE(address, 0u) << name;
    DWORD64 imageBase = 0;
    EXPECT_NE(RtlLookupFunctionEntry(address, &imageBase, nullptr), nullptr) << name;
    EXPECT_EQ(imageBase, reinterpret_cast<DWORD64>(module_)) << name;
  }
}
#endif

TEST_F(WicImageTest, ExportsTheFourEntryPointsUndecorated) {
  const IMAGE_DATA_DIRECTORY dir = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
  EXPECT_EQ(Lower(At<char>(exports->Name)), "qtlwic.dll");
  std::set<std::string> names;
  const auto* nameTable = At<DWORD>(exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(At<char>(nameTable[i]));
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                          "DllRegisterServer", "DllUnregisterServer"}));
  EXPECT_EQ(exports->NumberOfFunctions, 4u);
}

// KERNEL32 and msvcrt like the plug-in; ADVAPI32 for the registration; ole32
// for CoCreateInstance of WIC's factory (GetDecoderInfo). No run-time DLL of
// the compiler, and not even windowscodecs: WIC is reached through COM.
TEST_F(WicImageTest, ImportsOnlySystemDlls) {
  std::set<std::string> dlls;
  const IMAGE_DATA_DIRECTORY dir = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  ASSERT_NE(dir.VirtualAddress, 0u);
  for (const auto* entry = At<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); entry->Name != 0;
       ++entry) {
    dlls.insert(Lower(At<char>(entry->Name)));
  }
  EXPECT_EQ(dlls,
            (std::set<std::string>{"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll"}));
}

TEST_F(WicImageTest, VersionResourceDescribesTheCodec) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path_.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::string data(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(path_.c_str(), 0, size, &data[0]));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(&data[0], "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030000u);
  EXPECT_EQ(fixed->dwFileType, DWORD{VFT_DLL});
  EXPECT_EQ(fixed->dwFileOS, DWORD{VOS_NT_WINDOWS32});
  const auto text = [&](const char* name) {
    char* value = nullptr;
    UINT chars = 0;
    const std::string key = std::string("\\StringFileInfo\\041104B0\\") + name;
    if (!VerQueryValueA(&data[0], key.c_str(), reinterpret_cast<void**>(&value), &chars)) {
      return std::string("(none)");
    }
    return std::string(value);
  };
  EXPECT_EQ(text("OriginalFilename"), "qtlwic.dll");
  EXPECT_EQ(text("InternalName"), "qtlwic");
  EXPECT_EQ(text("FileVersion"), "0.0.4.0");
  EXPECT_EQ(text("FileDescription"), "Q-Tessel Image decoder for the Windows Imaging Component");
}

}  // namespace
}  // namespace qtltest
