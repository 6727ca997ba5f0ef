// Registration and removal, key by key, in a Wine prefix of the tests' own:
// DllRegisterServer writes what WIC needs and what makes the shell treat .qtl
// as a picture, adding to another program's association of .qtl only what
// is missing; DllUnregisterServer removes exactly what was added, and the
// shared entries only once the other width is not registered.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "plugin_module.h"
#include "wic/qtlwic_guids.h"

namespace qtltest {
namespace {

using TLines = std::vector<std::string>;

// The codec's keys are in the module's own view; the shell's entries in the
// 64-bit view, which both widths share.
constexpr REGSAM kOwnView = 0;
// Seen from a 64-bit build this is the same view as kOwnView; a 32-bit build needs the flag, or
// its paths under Software\Classes\CLSID and the like could be redirected to the 32-bit side.
constexpr REGSAM kSharedView = KEY_WOW64_64KEY;
#if defined(_WIN64)
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
// In a 32-bit build the other width's view and the shared view are the same flag, so kOtherView
// and kSharedView differ just in 64-bit builds.
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

// The strings below are built from one another at start-up, in the order they are written, so
// kClsid has to stay ahead of the keys that end in it.
const std::wstring kClsid = qtl::wic::kDecoderClsidText;
const std::wstring kCodecKey = L"Software\\Classes\\CLSID\\" + kClsid;
const std::wstring kInstanceKey =
    L"Software\\Classes\\CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\" + kClsid;
const std::wstring kExtensionKey = L"Software\\Classes\\.qtl";
const std::wstring kMimeTypesKey = L"Software\\Classes\\MIME\\Database\\Content Type";
const std::wstring kMimeKey = kMimeTypesKey + L"\\image/x-qtl";
const std::wstring kKindMapKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";
const std::wstring kRecordKey = L"Software\\qtlimp";
// This and kPreviewKey are tails, not paths: they begin with a backslash and are appended to
// kExtensionKey.
const std::wstring kThumbnailKey = L"\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
const std::wstring kPreviewKey = L"\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";

// Turns registry text into something gtest can print. Each character outside ASCII becomes '?', so
// lines can be told apart by their ASCII part alone.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
  return narrow;
}

// Writes a value with its type in front, so that the same data stored under another type does not
// compare equal.
std::string ValueText(DWORD type, const BYTE* data, DWORD size) {
  char buffer[16];
  switch (type) {
    case REG_SZ:
    case REG_MULTI_SZ: {
      // `size` counts bytes and may or may not include terminators, so the text is taken by length
      // and the trailing nulls are dropped afterwards.
      std::wstring text(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
      while (!text.empty() && text.back() == 0) text.pop_back();
      // With the end already stripped, the nulls left are the separators of a REG_MULTI_SZ:
      // "a\0b\0\0" comes out as "multi:a|b", with no bar after the last string.
      std::replace(text.begin(), text.end(), L'\0', L'|');
      return (type == REG_SZ ? "sz:" : "multi:") + Narrow(text);
    }
    case REG_DWORD:
      std::snprintf(buffer, sizeof buffer, "dword:%lu", *reinterpret_cast<const DWORD*>(data));
      return buffer;
    default: {
      // Other types show their number and raw bytes: three REG_BINARY bytes 51 54 4c read
      // "type3:51544c".
      std::string hex = "type" + std::to_string(type) + ":";
      for (DWORD i = 0; i < size; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", data[i]);
        hex += buffer;
      }
      return hex;
    }
  }
}

// Every key and value under `path`, one line each, sorted: "path" for a key,
// "path | name = type:data" for a value ("@" is the default value).
void Collect(HKEY parent, const std::wstring& path, const std::wstring& name, REGSAM view,
             TLines& lines) {
  // `name` is what gets opened below `parent`, `path` the full label for the lines; at the top
  // both are the same. A key that cannot be opened adds nothing, while an empty key still adds its
  // own line, which is how the tests tell an absent key from an empty one.
  HKEY key;
  if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
  lines.push_back(Narrow(path));
  for (DWORD i = 0;; ++i) {
    wchar_t valueName[256];
    // The call overwrites both lengths with the actual ones, so they are set to the full capacity
    // again for each value.
    DWORD nameLength = 256;
    BYTE data[4096];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, data, &size) !=
        ERROR_SUCCESS) {
      break;
    }
    lines.push_back(Narrow(path) + " | " + (nameLength == 0 ? "@" : Narrow(valueName)) + " = " +
                    ValueText(type, data, size));
  }
  for (DWORD i = 0;; ++i) {
    wchar_t subkey[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, subkey, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    // The key stays open during the recursion, since the subkey is opened relative to it, and the
    // view is handed down so the whole walk stays on one side.
    Collect(key, path + L"\\" + subkey, subkey, view, lines);
  }
  RegCloseKey(key);
}

// Sorting makes the result independent of the registry's enumeration order. A key's line is a
// prefix of its values' lines and so comes before them, which the tests rely on when they index
// into a snapshot.
TLines Snapshot(const std::wstring& path, REGSAM view) {
  TLines lines;
  Collect(HKEY_LOCAL_MACHINE, path, path, view, lines);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Everything the shell's entries touch, in the shared view.
TLines SharedSnapshot() {
  // The four parts come in a fixed order, each sorted, so two snapshots compare with ==. Whole
  // keys are taken, other programs' entries included, so damage to those shows as well.
  TLines lines;
  for (const std::wstring& path : {kExtensionKey, kMimeTypesKey, kKindMapKey, kRecordKey}) {
    const TLines part = Snapshot(path, kSharedView);
    lines.insert(lines.end(), part.begin(), part.end());
  }
  return lines;
}

// Opens the parent and deletes the last component with everything below it: for
// Software\Classes\.qtl it opens Software\Classes and deletes .qtl. `path` must contain a
// backslash. A missing parent or key is no error, as the aim is that it be gone.
void DeleteTree(const std::wstring& path, REGSAM view) {
  HKEY key;
  const size_t slash = path.rfind(L'\\');
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.substr(0, slash).c_str(), 0,
                    KEY_READ | KEY_WRITE | view, &key) != ERROR_SUCCESS) {
    return;
  }
  RegDeleteTreeW(key, path.substr(slash + 1).c_str());
  RegCloseKey(key);
}

// Creates the keys on the way as needed; a null `name` sets the default value. A failed ASSERT
// leaves this helper alone, and the calling test runs on with the failure recorded.
void SetString(const std::wstring& path, const wchar_t* name, const std::wstring& text,
               REGSAM view) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | view,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminating null, so an empty text is stored as 2 bytes
  // and shows as "sz:".
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 DWORD((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// An association of .qtl by another program: its own default, content type,
// thumbnail handler and program list.
void AssociateWithAnotherProgram() {
  // PerceivedType and a preview handler are left out on purpose of the setup: they are the gaps in
  // .qtl that registration is then expected to fill.
  SetString(kExtensionKey, nullptr, L"OtherEditor.Picture", kSharedView);
  SetString(kExtensionKey, L"Content Type", L"image/vnd.other", kSharedView);
  SetString(kExtensionKey + kThumbnailKey, nullptr, L"{11111111-2222-3333-4444-555555555555}",
            kSharedView);
  SetString(kExtensionKey + L"\\OpenWithProgids", L"OtherEditor.Picture", L"", kSharedView);
}

using TRegisterFn = HRESULT(STDAPICALLTYPE*)();

// Loads the module into the test process and calls its two exports directly, so it registers in
// the width of this build. The tests change HKEY_LOCAL_MACHINE for real. Their usual course is
// snapshot, Register, compare, Unregister, compare with the first snapshot.
class WicRegistryTest : public ::testing::Test {
 protected:
  // Also called from within tests to start over. It resets the registry alone; the module and its
  // function pointers stay as the constructor got them.
  void SetUp() override {
    ASSERT_NE(module_, nullptr);
    ASSERT_NE(register_, nullptr);
    ASSERT_NE(unregister_, nullptr);
    // Nothing of the codec's in either view, and no .qtl.
    for (REGSAM view : {kOwnView, kOtherView}) {
      // The other view must be emptied too: a codec left registered there would make Unregister
      // keep the shared entries and upset the comparisons.
      DeleteTree(kCodecKey, view);
      DeleteTree(kInstanceKey, view);
    }
    DeleteTree(kExtensionKey, kSharedView);
    DeleteTree(kMimeKey, kSharedView);
    // As in a fresh Wine prefix: no MIME types key at all, where it is empty.
    if (Snapshot(kMimeTypesKey, kSharedView).size() == 1) {
      // One line in the snapshot is the key's own, so it has neither values nor subkeys.
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kMimeTypesKey.c_str(), kSharedView, 0);
    }
    DeleteTree(kRecordKey, kSharedView);
    HKEY kindMap;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKindMapKey.c_str(), 0, KEY_WRITE | kSharedView,
                      &kindMap) == ERROR_SUCCESS) {
      // Just the one value goes, because the rest of KindMap is not the codec's.
      RegDeleteValueW(kindMap, L".qtl");
      RegCloseKey(kindMap);
    }
  }
  void TearDown() override {
    // The registry stays as the test left it, for the next SetUp to clean. The null check matters
    // because gtest calls TearDown even after a fatal failure in SetUp.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // Runs `check` from a clean registry twice: without .qtl, and with .qtl
  // associated to another program.
  template <typename TCheck>
  void FromBothStartingPoints(TCheck check) {
    for (bool associated : {false, true}) {
      SCOPED_TRACE(associated ? ".qtl associated to another program" : "no .qtl before");
      // gtest runs SetUp once per test, so each starting point needs its own call, before the
      // association is written.
      SetUp();
      if (associated) AssociateWithAnotherProgram();
      // An ASSERT that fails inside `check` returns from the lambda alone, so the second starting
      // point is still tried.
      check();
    }
  }

  HRESULT Register() const { return register_(); }
  HRESULT Unregister() const { return unregister_(); }

  // What registration writes under the codec's own keys.
  TLines ExpectedCodecKeys() const {
    const std::string codec = Narrow(kCodecKey);
    const std::string instance = Narrow(kInstanceKey);
    // Compared as a whole, so a missing entry and an extra one both fail. Keys without values,
    // such as Formats, need a line of their own. In the pattern, Length must match the byte count
    // of Mask and Pattern, here 3 each.
    TLines lines = {
        codec,
        codec + " | @ = sz:Q-Tessel Image Decoder",
        codec + " | Author = sz:qtlimp",
        codec + " | ColorManagementVersion = sz:1.0.0.0",
        codec + " | ContainerFormat = sz:" + Narrow(qtl::wic::kContainerFormatQtlText),
        codec + " | Description = sz:Pictures of the Q-Tessel pixel editor (*.qtl)",
        codec + " | FileExtensions = sz:.qtl",
        codec + " | FriendlyName = sz:Q-Tessel Image Decoder",
        codec + " | MimeTypes = sz:image/x-qtl",
        codec + " | SpecVersion = sz:1.0.0.0",
        codec + " | SupportAnimation = dword:0",
        codec + " | SupportChromakey = dword:0",
        codec + " | SupportLossless = dword:1",
        codec + " | SupportMultiframe = dword:0",
        codec + " | Vendor = sz:" + Narrow(qtl::wic::kVendorQtlimpText),
        codec + " | Version = sz:0.0.4.0",
        codec + "\\Formats",
        codec + "\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC904}",
        codec + "\\InprocServer32",
        codec + "\\InprocServer32 | @ = sz:" + ModulePath(),
        codec + "\\InprocServer32 | ThreadingModel = sz:Both",
        codec + "\\Patterns",
        codec + "\\Patterns\\0",
        codec + "\\Patterns\\0 | Length = dword:3",
        codec + "\\Patterns\\0 | Mask = type3:ffffff",
        codec + "\\Patterns\\0 | Pattern = type3:51544c",
        codec + "\\Patterns\\0 | Position = dword:0",
        instance,
        instance + " | CLSID = sz:" + Narrow(kClsid),
        instance + " | FriendlyName = sz:Q-Tessel Image Decoder",
    };
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Merges both of the codec's keys and sorts again to match ExpectedCodecKeys. An empty result
  // means that neither key exists, not merely that they hold nothing.
  TLines CodecKeys() const {
    TLines lines = Snapshot(kCodecKey, kOwnView);
    const TLines instance = Snapshot(kInstanceKey, kOwnView);
    lines.insert(lines.end(), instance.begin(), instance.end());
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Absolute, because it is compared as text with the InprocServer32 value. Static, so the
  // regsvr32 test's lambda can call it without capturing the fixture.
  static std::string ModulePath() {
    char path[MAX_PATH];
    GetFullPathNameA((ProgramFolder() + "qtlwic.dll").c_str(), MAX_PATH, path, nullptr);
    return path;
  }

  // Must be declared before the two pointers below, whose initialisers use it.
  HMODULE module_ = LoadLibraryA((ProgramFolder() + "qtlwic.dll").c_str());
  TRegisterFn register_ = reinterpret_cast<TRegisterFn>(
      reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")));
  TRegisterFn unregister_ = reinterpret_cast<TRegisterFn>(
      reinterpret_cast<void*>(GetProcAddress(module_, "DllUnregisterServer")));
};

TEST_F(WicRegistryTest, WithoutAnAssociationAddsEverythingAndTakesItAway) {
  // Need not be empty: other content types and KindMap values in the prefix belong to it and have
  // to survive the round trip.
  const TLines before = SharedSnapshot();
  ASSERT_HRESULT_SUCCEEDED(Register());
  EXPECT_EQ(CodecKeys(), ExpectedCodecKeys());
  const std::string ext = Narrow(kExtensionKey);
  const std::string thumbnail = ext + Narrow(kThumbnailKey);
  const std::string preview = ext + Narrow(kPreviewKey);
  TLines extension = {
      ext,
      ext + " | Content Type = sz:image/x-qtl",
      ext + " | PerceivedType = sz:image",
      ext + "\\ShellEx",
      thumbnail,
      thumbnail + " | @ = sz:{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}",
      preview,
      preview + " | @ = sz:{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}",
  };
  std::sort(extension.begin(), extension.end());
  EXPECT_EQ(Snapshot(kExtensionKey, kSharedView), extension);
  EXPECT_EQ(Snapshot(kMimeKey, kSharedView),
            (TLines{Narrow(kMimeKey), Narrow(kMimeKey) + " | Extension = sz:.qtl"}));
  const TLines kindMap = Snapshot(kKindMapKey, kSharedView);
  // Searched rather than compared whole, since KindMap may hold values for other extensions.
  EXPECT_NE(std::find(kindMap.begin(), kindMap.end(), Narrow(kKindMapKey) + " | .qtl = sz:picture"),
            kindMap.end());
  const TLines record = Snapshot(kRecordKey + L"\\qtlwic", kSharedView);
  // The key and its single value; the key's line sorts first, so record[1] is the list of added
  // entries.
  ASSERT_EQ(record.size(), 2u);
  // Pins the order as well, each key ahead of what lies in it. As a list ends without a bar, the
  // final one here shows that at least one more name follows.
  EXPECT_NE(record[1].find("AddedShellEntries = multi:extension|extension-content-type|"
                           "extension-perceived-type|shellex|thumbnail-handler|"
                           "thumbnail-handler-class|preview-handler|preview-handler-class|"
                           "mime-database-types|mime-type|mime-type-extension|"),
            std::string::npos)
      << record[1];

  ASSERT_HRESULT_SUCCEEDED(Unregister());
  EXPECT_EQ(CodecKeys(), TLines{});
  EXPECT_EQ(SharedSnapshot(), before);
}

TEST_F(WicRegistryTest, AnotherProgramsAssociationGetsOnlyWhatIsMissing) {
  AssociateWithAnotherProgram();
  // Taken after the association is written, so the last comparison demands that the other
  // program's entries come back untouched.
  const TLines before = SharedSnapshot();
  ASSERT_HRESULT_SUCCEEDED(Register());
  EXPECT_EQ(CodecKeys(), ExpectedCodecKeys());
  const std::string ext = Narrow(kExtensionKey);
  const std::string thumbnail = ext + Narrow(kThumbnailKey);
  const std::string preview = ext + Narrow(kPreviewKey);
  TLines extension = {
      ext,
      ext + " | @ = sz:OtherEditor.Picture",
      ext + " | Content Type = sz:image/vnd.other",
      ext + " | PerceivedType = sz:image",
      ext + "\\OpenWithProgids",
      ext + "\\OpenWithProgids | OtherEditor.Picture = sz:",
      ext + "\\ShellEx",
      thumbnail,
      thumbnail + " | @ = sz:{11111111-2222-3333-4444-555555555555}",
      preview,
      preview + " | @ = sz:{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}",
  };
  std::sort(extension.begin(), extension.end());
  EXPECT_EQ(Snapshot(kExtensionKey, kSharedView), extension);
  const TLines record = Snapshot(kRecordKey + L"\\qtlwic", kSharedView);
  ASSERT_EQ(record.size(), 2u);
  // "multi:" anchors the first name. Neither the extension key, its content type, ShellEx nor the
  // thumbnail handler is listed, as the other program had made them; listing them would let
  // removal take what is not the codec's.
  EXPECT_NE(record[1].find("AddedShellEntries = multi:extension-perceived-type|preview-handler|"
                           "preview-handler-class|mime-database-types|mime-type|"),
            std::string::npos)
      << record[1];

  ASSERT_HRESULT_SUCCEEDED(Unregister());
  EXPECT_EQ(CodecKeys(), TLines{});
  EXPECT_EQ(SharedSnapshot(), before);
}

// The MIME database's key of content types: made by registration where there
// was none, and taken away with the type's key; where it was there before,
// with another program's type in it, it stays as it was.
TEST_F(WicRegistryTest, TheKeyOfContentTypesGoesOnlyWhereRegistrationMadeIt) {
  for (bool typesBefore : {false, true}) {
    SCOPED_TRACE(typesBefore ? "another type registered before" : "no content types before");
    SetUp();
    const std::wstring otherType = kMimeTypesKey + L"\\image/x-other";
    if (typesBefore) SetString(otherType, L"Extension", L".oth", kSharedView);
    const TLines before = Snapshot(kMimeTypesKey, kSharedView);
    // Holds where the prefix has no other content types: SetUp has then removed the empty key, and
    // the snapshot has no lines at all.
    EXPECT_EQ(before.empty(), !typesBefore);
    ASSERT_HRESULT_SUCCEEDED(Register());
    EXPECT_EQ(Snapshot(kMimeKey, kSharedView),
              (TLines{Narrow(kMimeKey), Narrow(kMimeKey) + " | Extension = sz:.qtl"}));
    const TLines record = Snapshot(kRecordKey + L"\\qtlwic", kSharedView);
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[1].find("mime-database-types|") != std::string::npos, !typesBefore)
        << record[1];
    ASSERT_HRESULT_SUCCEEDED(Unregister());
    EXPECT_EQ(Snapshot(kMimeTypesKey, kSharedView), before);
    // After the second round this leaves the types key behind, empty, which the next SetUp
    // removes.
    DeleteTree(otherType, kSharedView);
  }
}

// While the other width's codec is registered, the shared entries stay; the
// last width to go takes them.
TEST_F(WicRegistryTest, SharedEntriesStayWhileTheOtherWidthIsRegistered) {
  FromBothStartingPoints([&] {
    const TLines before = SharedSnapshot();
    ASSERT_HRESULT_SUCCEEDED(Register());
    const TLines registered = SharedSnapshot();
    // This one value stands in for a registration of the other width; no file has to exist at the
    // path.
    SetString(kCodecKey + L"\\InprocServer32", nullptr, L"C:\\other width\\qtlwic.dll", kOtherView);
    ASSERT_HRESULT_SUCCEEDED(Unregister());
    EXPECT_EQ(CodecKeys(), TLines{});
    // The snapshot includes the record under kRecordKey, so this also shows that the list of added
    // entries outlives the first removal. The last one needs it to know what to take.
    EXPECT_EQ(SharedSnapshot(), registered);
    DeleteTree(kCodecKey, kOtherView);
    // The other width's removal does what this one's does now.
    ASSERT_HRESULT_SUCCEEDED(Unregister());
    EXPECT_EQ(SharedSnapshot(), before);
  });
}

TEST_F(WicRegistryTest, RegisteringTwiceForgetsNothing) {
  FromBothStartingPoints([&] {
    const TLines before = SharedSnapshot();
    ASSERT_HRESULT_SUCCEEDED(Register());
    // Now every entry is already there. A record rebuilt from what was missing this time would be
    // empty, and Unregister would leave the first call's entries behind.
    ASSERT_HRESULT_SUCCEEDED(Register());
    EXPECT_EQ(CodecKeys(), ExpectedCodecKeys());
    ASSERT_HRESULT_SUCCEEDED(Unregister());
    EXPECT_EQ(SharedSnapshot(), before);
    // Removing what is not registered changes nothing.
    ASSERT_HRESULT_SUCCEEDED(Unregister());
    EXPECT_EQ(SharedSnapshot(), before);
  });
}

// What another program changed or added after registration is its own.
TEST_F(WicRegistryTest, WhatAnotherProgramChangedStays) {
  ASSERT_HRESULT_SUCCEEDED(Register());
  // Overwrites a value registration wrote as "image"; the next line adds one it never wrote.
  // Removal has to respect both cases.
  SetString(kExtensionKey, L"PerceivedType", L"text", kSharedView);
  SetString(kExtensionKey, nullptr, L"LaterEditor.Picture", kSharedView);
  ASSERT_HRESULT_SUCCEEDED(Unregister());
  const std::string ext = Narrow(kExtensionKey);
  // The .qtl key survives because it still holds these two values, while the content type and both
  // handler keys are gone.
  EXPECT_EQ(
      Snapshot(kExtensionKey, kSharedView),
      (TLines{ext, ext + " | @ = sz:LaterEditor.Picture", ext + " | PerceivedType = sz:text"}));
  // The record goes even though one listed entry was left in place, so a later removal does not
  // come back to it.
  EXPECT_EQ(Snapshot(kRecordKey, kSharedView), TLines{});
}

// The system's regsvr32, as a user runs it.
TEST_F(WicRegistryTest, Regsvr32RegistersAndRemoves) {
  const TLines before = SharedSnapshot();
  const auto run = [](const std::string& arguments) {
    std::string command = "regsvr32.exe /s " + arguments + " \"" + ModulePath() + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The command line parameter is a writable buffer, hence &command[0] instead of c_str().
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return DWORD(-1);
    }
    WaitForSingleObject(process.hProcess, 60000);
    // Stays if no exit code can be read. After a timeout the code is STILL_ACTIVE (259), so each
    // way of failing gives something other than 0 and trips the ASSERTs below.
    DWORD code = DWORD(-2);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
  };
  ASSERT_EQ(run(""), 0u);
  EXPECT_EQ(CodecKeys(), ExpectedCodecKeys());
  // A coarse check that the shared entries were written at all; the tests above compare them one
  // by one.
  EXPECT_NE(SharedSnapshot(), before);
  ASSERT_EQ(run("/u"), 0u);
  EXPECT_EQ(CodecKeys(), TLines{});
  EXPECT_EQ(SharedSnapshot(), before);
}

}  // namespace
}  // namespace qtltest
