/*
 * Wraps registry access under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, with an optional 32- or
 * 64-bit view. Each operation opens its key with only the access it needs, and the RegKey holder
 * closes it on return. Failures report the registry's LONG status through an error out-pointer
 * that may be null.
 */
#include <windows.h>

#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace win32 {

namespace {
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}
// Every root other than LocalMachine maps to HKEY_CURRENT_USER.
HKEY RootKey(os::RegRoot root) {
  return root == os::RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}
// Returning 0 leaves the view to the process's default.
REGSAM ViewFlag(os::RegView view) {
  switch (view) {
    case os::RegView::Bits32: return KEY_WOW64_32KEY;
    case os::RegView::Bits64: return KEY_WOW64_64KEY;
    default: return 0;
  }
}
// The WOW64 view is chosen by ORing its flag into the access mask.
LONG Open(os::RegRoot root, const std::wstring& path, os::RegView view, REGSAM access, RegKey& key) {
  return RegOpenKeyExW(RootKey(root), path.c_str(), 0, access | ViewFlag(view), key.put());
}
}  // namespace

// Any failure to open, access denied included, reports the key as missing.
bool Win32Registry::KeyExists(os::RegRoot root, const std::wstring& path, os::RegView view) {
  RegKey key;
  return Open(root, path, view, KEY_READ, key) == ERROR_SUCCESS;
}

// Each attempt asks for the size first, then reads into a buffer of that size. After four attempts
// of a growing value, the last ERROR_MORE_DATA is reported.
std::optional<os::RegValue> Win32Registry::ReadValue(os::RegRoot root, const std::wstring& path,
                                                     const std::wstring& name, os::RegView view,
                                                     uint32_t* error) {
  RegKey key;
  LONG rc = Open(root, path, view, KEY_QUERY_VALUE, key);
  if (rc != ERROR_SUCCESS) {
    SetErr(error, static_cast<uint32_t>(rc));
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) break;
    // Holds raw bytes whatever the type, so string values keep their UTF-16 form and any stored
    // terminator.
    std::string data(size, '\0');
    DWORD got = size;
    rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &got);
    if (rc == ERROR_MORE_DATA) continue;  // the value grew between the two calls
    if (rc != ERROR_SUCCESS) break;
    // got can be smaller than size, for example when the value shrank between the two calls.
    data.resize(got);
    return os::RegValue{type, data};
  }
  SetErr(error, static_cast<uint32_t>(rc));
  return std::nullopt;
}

std::optional<std::vector<std::wstring>> Win32Registry::EnumSubkeys(os::RegRoot root,
                                                                    const std::wstring& path,
                                                                    os::RegView view,
                                                                    uint32_t* error) {
  RegKey key;
  LONG rc = Open(root, path, view, KEY_ENUMERATE_SUB_KEYS, key);
  if (rc != ERROR_SUCCESS) {
    SetErr(error, static_cast<uint32_t>(rc));
    return std::nullopt;
  }
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    // Registry key names are at most 255 characters, so 256 holds any name plus its null.
    wchar_t name[256];
    DWORD len = 256;
    rc = RegEnumKeyExW(key.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // Any other failure skips that index and goes on with the next one.
    if (rc != ERROR_SUCCESS) continue;
    names.emplace_back(name, len);
  }
  return names;
}

// An existing key is opened rather than recreated, so this also returns true. error receives rc
// even on success.
bool Win32Registry::CreateKey(os::RegRoot root, const std::wstring& path, os::RegView view,
                              uint32_t* error) {
  RegKey key;
  LONG rc = RegCreateKeyExW(RootKey(root), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE | ViewFlag(view), nullptr, key.put(), nullptr);
  SetErr(error, static_cast<uint32_t>(rc));
  return rc == ERROR_SUCCESS;
}

bool Win32Registry::WriteValue(os::RegRoot root, const std::wstring& path,
                               const std::wstring& name, const os::RegValue& value,
                               os::RegView view, uint32_t* error) {
  RegKey key;
  // The key is opened, not created, so a missing path fails here. value.data is written as raw
  // bytes with value.type.
  LONG rc = Open(root, path, view, KEY_SET_VALUE, key);
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(key.get(), name.c_str(), 0, value.type,
                        reinterpret_cast<const BYTE*>(value.data.data()),
                        static_cast<DWORD>(value.data.size()));
  SetErr(error, static_cast<uint32_t>(rc));
  return rc == ERROR_SUCCESS;
}

}  // namespace win32
