// Small pieces for writing and reading the registry under HKLM: key paths
// built in fixed buffers, an open key that closes itself, typed values.
#pragma once

#include <windows.h>

#include <cwchar>

namespace qtl::wic {

// A key path of at most 255 characters (the registry's own limit for a key name).
class TKeyPath {
 public:
  TKeyPath() = default;
  explicit TKeyPath(const wchar_t* text) { Append(text); }
  TKeyPath& Append(const wchar_t* text) {
    const size_t have = std::wcslen(text_);
    const size_t add = std::wcslen(text);
    if (have + add >= sizeof text_ / sizeof text_[0]) {
      fits_ = false;
    } else {
      std::wmemcpy(text_ + have, text, add + 1);
    }
    return *this;
  }
  const wchar_t* Text() const { return text_; }
  bool Fits() const { return fits_; }

 private:
  wchar_t text_[256] = {};
  bool fits_ = true;
};

// A key of HKLM, open in one view of the registry (0: the module's own).
class TRegistryKey {
 public:
  TRegistryKey() = default;
  ~TRegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  TRegistryKey(const TRegistryKey&) = delete;
  TRegistryKey& operator=(const TRegistryKey&) = delete;

  // Opens the key, making it (and any missing parent) when needed; `created`
  // says whether it was made now.
  LSTATUS Create(const TKeyPath& path, REGSAM view, bool* created = nullptr) {
    if (!path.Fits()) return ERROR_BUFFER_OVERFLOW;
    DWORD disposition = 0;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.Text(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE | view, nullptr, &key_, &disposition);
    if (created != nullptr)
      *created = status == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return status;
  }
  LSTATUS Open(const TKeyPath& path, REGSAM access) {
    if (!path.Fits()) return ERROR_BUFFER_OVERFLOW;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.Text(), 0, access, &key_);
  }
  HKEY Handle() const { return key_; }

  LSTATUS SetString(const wchar_t* name, const wchar_t* text) {
    const DWORD bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
  }
  LSTATUS SetDword(const wchar_t* name, DWORD value) {
    return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
  }
  LSTATUS SetBinary(const wchar_t* name, const BYTE* bytes, DWORD count) {
    return RegSetValueExW(key_, name, 0, REG_BINARY, bytes, count);
  }
  // True when the value exists, whatever its type.
  bool HasValue(const wchar_t* name) {
    return RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  // True when the value is a REG_SZ holding exactly `text` (stored with its
  // NUL or without).
  bool HasString(const wchar_t* name, const wchar_t* text) {
    wchar_t stored[256];
    DWORD type = 0;
    DWORD bytes = sizeof stored;
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(stored), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
      return false;
    }
    size_t length = bytes / sizeof(wchar_t);
    while (length > 0 && stored[length - 1] == 0) --length;
    return length == std::wcslen(text) && std::wmemcmp(stored, text, length) == 0;
  }
  // True when the key holds neither subkeys nor values.
  bool IsEmpty() {
    DWORD subkeys = 0;
    DWORD values = 0;
    return RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys == 0 && values == 0;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace qtl::wic
