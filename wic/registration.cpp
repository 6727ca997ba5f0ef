// DllRegisterServer and DllUnregisterServer: what WIC needs to find the
// decoder, and what makes Explorer treat .qtl files as pictures.
//
// The codec's own keys (its CLSID and its entry in the decoder category) are
// per registry view: the 64-bit view holds the x64 build's on x64 Windows and
// the ARM64 build's on Windows on ARM (where the x64 build refuses, see
// wic/machine_check.h), the 32-bit view the x86 build's; /u removes them
// whole. The shell's entries for .qtl are shared by the three builds and may
// belong in part to another program's association: registration adds only
// what is missing and records what it added; /u removes exactly that, once no
// build is registered in either view any more, and only what still holds the
// value written.
#include <olectl.h>
#include <windows.h>

#include <cwchar>

#include "wic/machine_check.h"
#include "wic/qtlwic_guids.h"
#include "wic/registry_key.h"
#include "wic/version.h"

namespace qtl::wic {

namespace {

constexpr wchar_t kClsidRoot[] = L"Software\\Classes\\CLSID\\";
constexpr wchar_t kDecoderCategory[] = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
constexpr wchar_t kPixelFormat8bppIndexed[] = L"{6FDDC324-4E03-4BFE-B185-3D77768DC904}";
constexpr wchar_t kFriendlyName[] = L"Q-Tessel Image Decoder";

// --- The codec's own keys -----------------------------------------------------------

TKeyPath CodecKey() {
  return TKeyPath(kClsidRoot).Append(kDecoderClsidText);
}

TKeyPath CategoryInstanceKey() {
  return TKeyPath(kClsidRoot)
      .Append(kDecoderCategory)
      .Append(L"\\Instance\\")
      .Append(kDecoderClsidText);
}

// Stops at the first failure, keeping its status.
class TWriteStatus {
 public:
  void operator+=(LSTATUS status) {
    if (status_ == ERROR_SUCCESS) status_ = status;
  }
  LSTATUS Status() const { return status_; }

 private:
  LSTATUS status_ = ERROR_SUCCESS;
};

LSTATUS WriteCodecKey(const wchar_t* modulePath) {
  TWriteStatus status;
  TRegistryKey codec;
  status += codec.Create(CodecKey(), 0);
  if (status.Status() != ERROR_SUCCESS) return status.Status();
  status += codec.SetString(nullptr, kFriendlyName);
  status += codec.SetString(L"FriendlyName", kFriendlyName);
  status += codec.SetString(L"Author", L"qtlimp");
  status += codec.SetString(L"Description", L"Pictures of the Q-Tessel pixel editor (*.qtl)");
  status += codec.SetString(L"Vendor", kVendorQtlimpText);
  status += codec.SetString(L"ContainerFormat", kContainerFormatQtlText);
  status += codec.SetString(L"Version", QTL_WIC_FILE_VERSION_WIDE);
  status += codec.SetString(L"SpecVersion", L"1.0.0.0");
  status += codec.SetString(L"ColorManagementVersion", L"1.0.0.0");
  status += codec.SetString(L"FileExtensions", L".qtl");
  status += codec.SetString(L"MimeTypes", L"image/x-qtl");
  status += codec.SetDword(L"SupportAnimation", 0);
  status += codec.SetDword(L"SupportChromakey", 0);
  status += codec.SetDword(L"SupportLossless", 1);
  status += codec.SetDword(L"SupportMultiframe", 0);

  TRegistryKey server;
  status += server.Create(TKeyPath(CodecKey()).Append(L"\\InprocServer32"), 0);
  if (status.Status() != ERROR_SUCCESS) return status.Status();
  status += server.SetString(nullptr, modulePath);
  status += server.SetString(L"ThreadingModel", L"Both");

  TRegistryKey format;
  status +=
      format.Create(TKeyPath(CodecKey()).Append(L"\\Formats\\").Append(kPixelFormat8bppIndexed), 0);

  // The three bytes "QTL" at the start of the file.
  static constexpr BYTE kMagic[] = {'Q', 'T', 'L'};
  static constexpr BYTE kMask[] = {0xFF, 0xFF, 0xFF};
  TRegistryKey pattern;
  status += pattern.Create(TKeyPath(CodecKey()).Append(L"\\Patterns\\0"), 0);
  if (status.Status() != ERROR_SUCCESS) return status.Status();
  status += pattern.SetDword(L"Position", 0);
  status += pattern.SetDword(L"Length", sizeof kMagic);
  status += pattern.SetBinary(L"Pattern", kMagic, sizeof kMagic);
  status += pattern.SetBinary(L"Mask", kMask, sizeof kMask);

  TRegistryKey instance;
  status += instance.Create(CategoryInstanceKey(), 0);
  if (status.Status() != ERROR_SUCCESS) return status.Status();
  status += instance.SetString(L"CLSID", kDecoderClsidText);
  status += instance.SetString(L"FriendlyName", kFriendlyName);
  return status.Status();
}

// A key that is not there counts as removed.
LSTATUS DeleteTree(const TKeyPath& path) {
  if (!path.Fits()) return ERROR_BUFFER_OVERFLOW;
  const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.Text());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LSTATUS RemoveCodecKeys() {
  TWriteStatus status;
  status += DeleteTree(CategoryInstanceKey());
  status += DeleteTree(CodecKey());
  return status.Status();
}

// Whether a build of the other view is registered (its CLSID key there names
// a server): the x86 build for the x64 and ARM64 ones, and the x64 or ARM64
// build for the x86 one (IsWow64Process is true for x86 programs on both). A
// 32-bit Windows has no other view.
bool OtherViewRegistered() {
#if defined(_WIN64)
  const REGSAM otherView = KEY_WOW64_32KEY;
#else
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return false;
  const REGSAM otherView = KEY_WOW64_64KEY;
#endif
  TRegistryKey server;
  return server.Open(TKeyPath(CodecKey()).Append(L"\\InprocServer32"), KEY_READ | otherView) ==
         ERROR_SUCCESS;
}

// --- The shared entries of the shell --------------------------------------------------

// Every build sees them in the 64-bit view (on a 32-bit Windows the flag is
// ignored and there is only one view).
constexpr REGSAM kSharedView = KEY_WOW64_64KEY;

// One key, or one value of a key, that registration adds when it is missing.
// Parents come before their children, keys before their values. A parent that
// a system may lack (the MIME database's keys: fresh Wine prefixes have none)
// is an entry of its own, so that /u removes what registration made and
// nothing else; the others (Classes, Explorer) are always there.
struct TShellEntry {
  const wchar_t* id;     // its name in the record of what was added
  const wchar_t* key;    // under HKLM
  const wchar_t* value;  // null: the key itself; empty: the key's default value
  const wchar_t* data;   // the value's text
};

#define QTL_EXT_KEY L"Software\\Classes\\.qtl"
#define QTL_THUMBNAIL_KEY QTL_EXT_KEY L"\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}"
#define QTL_PREVIEW_KEY QTL_EXT_KEY L"\\ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}"
#define QTL_MIME_ROOT_KEY L"Software\\Classes\\MIME"
#define QTL_MIME_TYPES_KEY QTL_MIME_ROOT_KEY L"\\Database\\Content Type"
#define QTL_MIME_KEY QTL_MIME_TYPES_KEY L"\\image/x-qtl"
#define QTL_KIND_KEY L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap"

constexpr TShellEntry kShellEntries[] = {
    {L"extension", QTL_EXT_KEY, nullptr, nullptr},
    {L"extension-content-type", QTL_EXT_KEY, L"Content Type", L"image/x-qtl"},
    {L"extension-perceived-type", QTL_EXT_KEY, L"PerceivedType", L"image"},
    {L"shellex", QTL_EXT_KEY L"\\ShellEx", nullptr, nullptr},
    // The system's photo thumbnail provider, which decodes through WIC.
    {L"thumbnail-handler", QTL_THUMBNAIL_KEY, nullptr, nullptr},
    {L"thumbnail-handler-class", QTL_THUMBNAIL_KEY, L"", L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"},
    // The system's photo preview handler, for the preview pane.
    {L"preview-handler", QTL_PREVIEW_KEY, nullptr, nullptr},
    {L"preview-handler-class", QTL_PREVIEW_KEY, L"", L"{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}"},
    // The MIME database's own keys, where a system has none yet (Wine's
    // fresh prefixes): made with the type's key, and removed with it.
    {L"mime-database-root", QTL_MIME_ROOT_KEY, nullptr, nullptr},
    {L"mime-database", QTL_MIME_ROOT_KEY L"\\Database", nullptr, nullptr},
    {L"mime-database-types", QTL_MIME_TYPES_KEY, nullptr, nullptr},
    {L"mime-type", QTL_MIME_KEY, nullptr, nullptr},
    {L"mime-type-extension", QTL_MIME_KEY, L"Extension", L".qtl"},
    {L"kind-map", QTL_KIND_KEY, nullptr, nullptr},
    {L"kind-map-picture", QTL_KIND_KEY, L".qtl", L"picture"},
};
constexpr size_t kShellEntryCount = sizeof kShellEntries / sizeof kShellEntries[0];

// The record of what registration added, in the shared view too.
constexpr wchar_t kVendorKey[] = L"Software\\qtlimp";
constexpr wchar_t kRecordKey[] = L"Software\\qtlimp\\qtlwic";
constexpr wchar_t kRecordValue[] = L"AddedShellEntries";

using TEntrySet = bool[kShellEntryCount];

// The entries the record names; names it does not know are ignored.
void ReadRecord(TEntrySet& added) {
  for (bool& entry : added) entry = false;
  TRegistryKey record;
  if (record.Open(TKeyPath(kRecordKey), KEY_READ | kSharedView) != ERROR_SUCCESS) return;
  wchar_t names[2048];
  DWORD type = 0;
  DWORD bytes = sizeof names - 2 * sizeof(wchar_t);
  if (RegQueryValueExW(record.Handle(), kRecordValue, nullptr, &type,
                       reinterpret_cast<BYTE*>(names), &bytes) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ) {
    return;
  }
  names[bytes / sizeof(wchar_t)] = 0;  // whatever was stored, two NULs end it
  names[bytes / sizeof(wchar_t) + 1] = 0;
  for (const wchar_t* name = names; *name != 0; name += std::wcslen(name) + 1) {
    for (size_t i = 0; i < kShellEntryCount; ++i) {
      if (std::wcscmp(name, kShellEntries[i].id) == 0) added[i] = true;
    }
  }
}

// Deletes the key when it holds nothing (a key only ever removed by us).
void DeleteIfEmpty(const wchar_t* path) {
  bool empty = false;
  {
    TRegistryKey key;
    if (key.Open(TKeyPath(path), KEY_READ | kSharedView) != ERROR_SUCCESS) return;
    empty = key.IsEmpty();
  }
  if (empty) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, kSharedView, 0);
}

// Writes the record, or removes it when nothing is recorded.
LSTATUS WriteRecord(const TEntrySet& added) {
  wchar_t names[2048];
  size_t at = 0;
  for (size_t i = 0; i < kShellEntryCount; ++i) {
    if (!added[i]) continue;
    const size_t length = std::wcslen(kShellEntries[i].id) + 1;
    std::wmemcpy(names + at, kShellEntries[i].id, length);
    at += length;
  }
  if (at == 0) {
    TRegistryKey record;
    if (record.Open(TKeyPath(kRecordKey), KEY_WRITE | kSharedView) == ERROR_SUCCESS) {
      RegDeleteValueW(record.Handle(), kRecordValue);
    }
    DeleteIfEmpty(kRecordKey);
    DeleteIfEmpty(kVendorKey);
    return ERROR_SUCCESS;
  }
  names[at++] = 0;
  TRegistryKey record;
  const LSTATUS status = record.Create(TKeyPath(kRecordKey), kSharedView);
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExW(record.Handle(), kRecordValue, 0, REG_MULTI_SZ,
                        reinterpret_cast<const BYTE*>(names),
                        static_cast<DWORD>(at * sizeof(wchar_t)));
}

const wchar_t* ValueName(const TShellEntry& entry) {
  return entry.value[0] == 0 ? nullptr : entry.value;
}

// Adds what is missing and records it beside what an earlier registration
// (of any build) recorded. What was added is recorded even when a later
// entry fails.
LSTATUS AddShellEntries() {
  TEntrySet added;
  ReadRecord(added);
  TWriteStatus status;
  for (size_t i = 0; i < kShellEntryCount && status.Status() == ERROR_SUCCESS; ++i) {
    const TShellEntry& entry = kShellEntries[i];
    TRegistryKey key;
    bool created = false;
    status += key.Create(TKeyPath(entry.key), kSharedView, &created);
    if (status.Status() != ERROR_SUCCESS) break;
    if (entry.value == nullptr) {
      if (created) added[i] = true;
    } else if (!key.HasValue(ValueName(entry))) {
      status += key.SetString(ValueName(entry), entry.data);
      if (status.Status() == ERROR_SUCCESS) added[i] = true;
    }
  }
  const LSTATUS recorded = WriteRecord(added);
  return status.Status() != ERROR_SUCCESS ? status.Status() : recorded;
}

// Removes what the record names, children first: a value only while it still
// holds what was written, a key only when nothing is left in it.
LSTATUS RemoveShellEntries() {
  TEntrySet added;
  ReadRecord(added);
  for (size_t i = kShellEntryCount; i-- > 0;) {
    if (!added[i]) continue;
    const TShellEntry& entry = kShellEntries[i];
    if (entry.value == nullptr) {
      DeleteIfEmpty(entry.key);
    } else {
      TRegistryKey key;
      if (key.Open(TKeyPath(entry.key), KEY_READ | KEY_WRITE | kSharedView) == ERROR_SUCCESS &&
          key.HasString(ValueName(entry), entry.data)) {
        RegDeleteValueW(key.Handle(), ValueName(entry));
      }
    }
    added[i] = false;
  }
  return WriteRecord(added);
}

HRESULT AsHResult(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Whether this build belongs on this machine; if not, says which does and
// gives the failure that registration and removal return.
HRESULT CheckMachine() {
  const wchar_t* const refusal = RegistrationRefusal(NativeMachine(), kThisBuild);
  if (refusal == nullptr) return S_OK;
  ShowRefusal(refusal);
  return HRESULT_FROM_WIN32(ERROR_EXE_MACHINE_TYPE_MISMATCH);
}

}  // namespace

}  // namespace qtl::wic

extern "C" {

HRESULT STDAPICALLTYPE DllRegisterServer() {
  using namespace qtl::wic;
  const HRESULT machine = CheckMachine();
  if (FAILED(machine)) return machine;
  HMODULE self = nullptr;
  wchar_t path[MAX_PATH * 4];
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&DllRegisterServer), &self)) {
    return SELFREG_E_CLASS;
  }
  const DWORD length = GetModuleFileNameW(self, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) return SELFREG_E_CLASS;
  const LSTATUS written = WriteCodecKey(path);
  if (written != ERROR_SUCCESS) {
    RemoveCodecKeys();
    return AsHResult(written);
  }
  return AsHResult(AddShellEntries());
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  using namespace qtl::wic;
  // The x64 build on Windows on ARM would remove the ARM64 build's keys.
  const HRESULT machine = CheckMachine();
  if (FAILED(machine)) return machine;
  const LSTATUS removed = RemoveCodecKeys();
  const LSTATUS shared = OtherViewRegistered() ? ERROR_SUCCESS : RemoveShellEntries();
  return AsHResult(removed != ERROR_SUCCESS ? removed : shared);
}

}  // extern "C"
