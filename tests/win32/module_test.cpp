// The module as a host's loader sees it: the export table, the DLLs it
// imports, and the calling convention of the five exports.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugin_module.h"

namespace qtltest {
namespace {

#if defined(__i386__)
// Calls `fn` with the `count` 32-bit arguments args[0..count-1], pushed right
// to left as the standard calling convention does, and stores in *removed how
// many bytes of the stack the callee took away. The stack pointer is put back
// afterwards whatever the callee did, so a wrong convention is measured
// instead of crashing the test.
extern "C" int CallMeasuringStack(const void* fn, const uint32_t* args, int count,
                                  int* removed) __asm__("qtltest_call_measuring_stack");

// The helper itself is cdecl and finds fn at 8(%ebp), args at 12, count at 16 and removed at 20.
// The two stack pointers stay in edi and ebx because a callee must preserve those registers under
// either convention. Nothing writes eax after the call, so fn's result becomes the helper's own.
// With three arguments esp drops by 12: a stdcall callee returns with esp 12 above ebx, a cdecl
// one with a difference of 0. esp must be restored from edi before the pops.
__asm__(
    ".text\n"
    ".globl qtltest_call_measuring_stack\n"
    "qtltest_call_measuring_stack:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %esi\n"  // args
    "  movl 16(%ebp), %ecx\n"  // count
    "  movl %esp, %edi\n"      // the stack pointer before the arguments
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %ebx\n"  // the stack pointer at the call
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %ebx, %ecx\n"  // bytes the callee removed
    "  movl %edi, %esp\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

// Pointers have 32 bits in this branch, so the narrowing loses nothing and each argument fills one
// stack slot.
uint32_t Arg(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
#endif

// A module handle is the address at which the image is mapped, so the headers are read in place.
// The result points into the module and is good only while it stays loaded; it is null if either
// signature is wrong.
const IMAGE_NT_HEADERS* NtHeaders(HMODULE module) {
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  return nt;
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Reads the tables of the loaded image rather than of the file on disk, so an RVA becomes an
// address by adding the base, with no translation through the section table.
class ModuleTest : public PluginTest {
 protected:
  const uint8_t* Base() const { return reinterpret_cast<const uint8_t*>(plugin_.Handle()); }
  template <typename T>
  const T* At(DWORD rva) const {
    return reinterpret_cast<const T*>(Base() + rva);
  }
  // Needs an image whose signatures NtHeaders accepts. A directory the module lacks has
  // VirtualAddress 0, which callers must test before passing it to At, since RVA 0 would give the
  // DOS header.
  IMAGE_DATA_DIRECTORY Directory(int index) const {
    return NtHeaders(plugin_.Handle())->OptionalHeader.DataDirectory[index];
  }

  // The names of the DLLs in the import directory, as stored.
  std::vector<std::string> ImportedDlls() const {
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY dir = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (dir.VirtualAddress == 0) return names;
    // The import table stores no count; a descriptor of zeros ends it, recognised here by its
    // Name.
    for (const auto* entry = At<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); entry->Name != 0;
         ++entry) {
      names.emplace_back(At<char>(entry->Name));
    }
    return names;
  }
};

TEST_F(ModuleTest, IsADllOfTheHostsWidth) {
  const IMAGE_NT_HEADERS* nt = NtHeaders(plugin_.Handle());
  ASSERT_NE(nt, nullptr);
#if defined(_WIN64)
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
#else
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
#endif
  EXPECT_NE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
}

// The five functions of the interface; the 64-bit module adds their UTF-16 forms.
const std::map<std::string, DWORD> kExpectedExports = {
    {"GetPreview", 1},     {"GetPicture", 2},    {"GetPictureInfo", 3},
    {"IsSupported", 4},    {"GetPluginInfo", 5},
#if defined(_WIN64)
    {"GetPluginInfoW", 6}, {"IsSupportedW", 7},  {"GetPictureInfoW", 8},
    {"GetPictureW", 9},    {"GetPreviewW", 10},
#endif
};

// The names and their ordinals are parallel arrays, while the functions are indexed by ordinal
// minus Base. For GetPicture the stored index is 1, which gives the ordinal 1 + 1 = 2 and the
// address functions[1]. Names are sorted for the loader's search, so the loop index i says nothing
// about the ordinal.
TEST_F(ModuleTest, ExportsExactlyTheInterfaceWithItsOrdinals) {
  const IMAGE_DATA_DIRECTORY dir = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
  EXPECT_EQ(Lower(At<char>(exports->Name)), kPluginFile);
  EXPECT_EQ(exports->Base, 1u);
  // Equal counts leave no room for an export without a name or for a gap in the ordinals.
  ASSERT_EQ(exports->NumberOfFunctions, kExpectedExports.size());
  ASSERT_EQ(exports->NumberOfNames, kExpectedExports.size());

  const auto* functions = At<DWORD>(exports->AddressOfFunctions);
  const auto* names = At<DWORD>(exports->AddressOfNames);
  const auto* nameOrdinals = At<WORD>(exports->AddressOfNameOrdinals);
  std::map<std::string, DWORD> found;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const DWORD ordinal = exports->Base + nameOrdinals[i];
    const DWORD rva = functions[nameOrdinals[i]];
    EXPECT_NE(rva, 0u) << At<char>(names[i]);
    // Code, not a forwarder string inside the export directory.
    EXPECT_FALSE(rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size)
        << At<char>(names[i]);
    found[At<char>(names[i])] = ordinal;
  }
  // Comparing whole maps catches a missing name, an extra one and a changed ordinal alike.
  EXPECT_EQ(found, kExpectedExports);
}

TEST_F(ModuleTest, ExportsByOrdinalAreTheExportsByName) {
  for (const auto& [name, ordinal] : kExpectedExports) {
    SCOPED_TRACE(name);
    const FARPROC byName = GetProcAddress(plugin_.Handle(), name.c_str());
    const FARPROC byOrdinal =
        GetProcAddress(plugin_.Handle(), MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName, byOrdinal);
  }
  // Nothing else answers: neither the next ordinal nor the decorated names.
  EXPECT_EQ(GetProcAddress(plugin_.Handle(),
                           MAKEINTRESOURCEA(static_cast<WORD>(kExpectedExports.size() + 1))),
            nullptr);
  EXPECT_EQ(GetProcAddress(plugin_.Handle(), MAKEINTRESOURCEA(0)), nullptr);
  // The number after @ is the size of the arguments in 32-bit stdcall: 7 * 4 = 28 for GetPicture,
  // 3 * 4 = 12 for GetPluginInfo and 2 * 4 = 8 for IsSupported.
  for (const char* decorated : {"GetPicture@28", "_GetPicture@28", "GetPluginInfo@12",
                                "_GetPluginInfo@12", "IsSupported@8"}) {
    EXPECT_EQ(GetProcAddress(plugin_.Handle(), decorated), nullptr) << decorated;
  }
}

TEST_F(ModuleTest, ImportsOnlyFromDllsEveryWindowsHas) {
  static const char* const kSystemDlls[] = {
      "kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll",
  };
  const std::vector<std::string> dlls = ImportedDlls();
  // Without this, an empty list would pass the loop below with nothing checked.
  EXPECT_FALSE(dlls.empty());
  for (const std::string& dll : dlls) {
    const std::string name = Lower(dll);
    EXPECT_NE(std::find_if(std::begin(kSystemDlls), std::end(kSystemDlls),
                           [&](const char* system) { return name == system; }),
              std::end(kSystemDlls))
        << "imports from " << dll;
    // rfind with position 0 can match only at the start, so the result 0 means that the name
    // begins with the prefix, whatever version suffix follows.
    EXPECT_NE(name.rfind("libgcc", 0), 0u) << dll;
    EXPECT_NE(name.rfind("libstdc++", 0), 0u) << dll;
    EXPECT_NE(name.rfind("libwinpthread", 0), 0u) << dll;
  }
  EXPECT_NE(std::find_if(dlls.begin(), dlls.end(),
                         [](const std::string& dll) { return Lower(dll) == "kernel32.dll"; }),
            dlls.end());
  // Nor is anything loaded later behind the loader's back.
  EXPECT_EQ(Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress, 0u);
}

#if defined(__i386__)
// The arguments are chosen so that each call returns at once with a known result, the last three
// by being refused with -1. The bytes removed must be 4 per argument: 12, 8, 16, 28 and 28.
TEST_F(ModuleTest, EveryExportRemovesItsOwnArguments) {
  char info[256];
  static const char kHead[] = "QTL..";
  PictureInfo pictureInfo{};
  HLOCAL hInfo = nullptr;
  HLOCAL hBm = nullptr;
  static const char kName[] = "picture.qtl";
  const struct {
    const char* name;
    std::vector<uint32_t> args;
    int expected;
  } kCases[] = {
      {"GetPluginInfo", {0, Arg(info), 256}, 4},
      {"IsSupported", {0, Arg(kHead)}, 1},
      {"GetPictureInfo", {Arg(kName), 0, 2, Arg(&pictureInfo)}, -1},
      {"GetPicture", {Arg(kName), 0, 3, Arg(&hInfo), Arg(&hBm), 0, 0}, -1},
      {"GetPreview", {Arg(kName), 0, 0, Arg(&hInfo), Arg(&hBm), 0, 0}, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto fn = reinterpret_cast<const void*>(GetProcAddress(plugin_.Handle(), c.name));
    ASSERT_NE(fn, nullptr);
    // Starts at a value no correct call yields, so a result that was never stored cannot pass.
    int removed = -1;
    const int result =
        CallMeasuringStack(fn, c.args.data(), static_cast<int>(c.args.size()), &removed);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(removed, static_cast<int>(4 * c.args.size()));
  }
  // The first case wrote this text, and its return value 4 is the length.
  EXPECT_STREQ(info, "00IN");
  EXPECT_EQ(hInfo, nullptr);
  EXPECT_EQ(hBm, nullptr);
}

// The measuring helper itself tells the two conventions apart.
int __stdcall StdcallProbe(int a, int b, int c) {
  return a + b + c;
}
int __cdecl CdeclProbe(int a, int b, int c) {
  return a + b + c;
}

// Checks the helper without the module: both probes must return 1 + 2 + 3 = 6, but only the
// stdcall one takes its 12 bytes away.
TEST(CallMeasuringStackTest, TellsStdcallFromCdecl) {
  const uint32_t args[] = {1, 2, 3};
  int removed = -1;
  EXPECT_EQ(CallMeasuringStack(reinterpret_cast<const void*>(&StdcallProbe), args, 3, &removed), 6);
  EXPECT_EQ(removed, 12);
  EXPECT_EQ(CallMeasuringStack(reinterpret_cast<const void*>(&CdeclProbe), args, 3, &removed), 6);
  EXPECT_EQ(removed, 0);
}
#endif

}  // namespace
}  // namespace qtltest
