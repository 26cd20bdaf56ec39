// The USB tree as Plug and Play knows it: every node of the enumerator "USB" and of the USB
// setup class, present or remembered, with its status, driver and location. A property the
// system does not answer stays unset; nothing here fills in a likely value.
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <set>
#include <vector>

#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace win32 {

namespace {

// GUID_DEVCLASS_USB: host controllers and hubs.
const GUID kClassUsb = {0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Instance id buffers are one character larger than the size passed, so a terminator always fits.
constexpr DWORD kInstanceIdChars = 512;
// Properties and registry values are read into one fixed buffer of this size; a longer value makes
// the read fail and the field stays unset.
constexpr DWORD kPropertyBytes = 8192;

struct DevInfoTraits {
  static HDEVINFO Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Valid(HDEVINFO h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void Close(HDEVINFO h) { SetupDiDestroyDeviceInfoList(h); }
};
using DevInfo = Owned<HDEVINFO, DevInfoTraits>;

struct KeyTraits {
  static HKEY Invalid() { return nullptr; }
  // SetupDiOpenDevRegKey returns INVALID_HANDLE_VALUE on failure, so that value also counts as no
  // key here, unlike RegTraits.
  static bool Valid(HKEY h) { return h != nullptr && h != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE); }
  static void Close(HKEY h) { RegCloseKey(h); }
};
using Key = Owned<HKEY, KeyTraits>;

// Keeps whole wide characters only. For example, a size of 11 bytes gives 5 characters and the odd
// byte is dropped.
std::wstring Chars(const std::vector<unsigned char>& bytes, DWORD size) {
  std::wstring s(size / sizeof(wchar_t), L'\0');
  if (!s.empty()) memcpy(s.data(), bytes.data(), s.size() * sizeof(wchar_t));
  return s;
}

// A string property cut at its first terminator; a multi-string kept whole when asked.
std::optional<std::wstring> Property(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, bool multi) {
  std::vector<unsigned char> buffer(kPropertyBytes, 0);
  DWORD type = 0, required = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, data, property, &type, buffer.data(), kPropertyBytes, &required))
    return std::nullopt;
  if (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // required is capped at the buffer size so Chars never copies past the buffer.
  std::wstring s = Chars(buffer, required < kPropertyBytes ? required : kPropertyBytes);
  // Single strings are cut at the first NUL. Multi-strings keep their embedded NULs between
  // entries.
  if (!multi) s.resize(wcsnlen(s.c_str(), s.size()));
  return s;
}

std::optional<std::wstring> KeyString(HKEY key, const wchar_t* name) {
  std::vector<unsigned char> buffer(kPropertyBytes, 0);
  // The size passed is two bytes short of the buffer, so the last character stays zero and a value
  // stored without a terminator still ends in one.
  DWORD type = 0, size = kPropertyBytes - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::wstring s = Chars(buffer, size);
  s.resize(wcsnlen(s.c_str(), s.size()));
  return s;
}

std::optional<std::wstring> InstanceId(DEVINST node) {
  std::vector<wchar_t> id(kInstanceIdChars + 1, L'\0');
  if (CM_Get_Device_IDW(node, id.data(), kInstanceIdChars, 0) != CR_SUCCESS) return std::nullopt;
  std::wstring s(id.data(), wcsnlen(id.data(), kInstanceIdChars));
  if (s.empty()) return std::nullopt;
  return s;
}

// Repeats a list's query with DIGCF_PRESENT added. If that query fails the set is empty, and every
// node of that list then reads as not present.
std::set<std::wstring> PresentIds(const GUID* cls, const wchar_t* enumerator, DWORD flags) {
  std::set<std::wstring> ids;
  DevInfo set(SetupDiGetClassDevsW(cls, enumerator, nullptr, flags | DIGCF_PRESENT));
  if (!set) return ids;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInfo(set.get(), i, &data)) break;
    std::vector<wchar_t> id(kInstanceIdChars + 1, L'\0');
    if (SetupDiGetDeviceInstanceIdW(set.get(), &data, id.data(), kInstanceIdChars, nullptr))
      ids.insert(std::wstring(id.data(), wcsnlen(id.data(), kInstanceIdChars)));
  }
  return ids;
}

os::DeviceNodeFacts ReadNode(HDEVINFO set, SP_DEVINFO_DATA* data, const std::wstring& id,
                             const std::set<std::wstring>& present) {
  os::DeviceNodeFacts n;
  n.instanceId = id;
  n.present = present.count(id) != 0;
  n.hardwareIds = Property(set, data, SPDRP_HARDWAREID, true);
  n.description = Property(set, data, SPDRP_FRIENDLYNAME, false);
  // An empty friendly name counts as missing, so the device description is used instead.
  if (!n.description || n.description->empty()) n.description = Property(set, data, SPDRP_DEVICEDESC, false);
  n.classGuid = Property(set, data, SPDRP_CLASSGUID, false);
  n.service = Property(set, data, SPDRP_SERVICE, false);
  n.locationInfo = Property(set, data, SPDRP_LOCATION_INFORMATION, false);
  n.locationPath = Property(set, data, SPDRP_LOCATION_PATHS, false);

  // Some implementations (Wine 8) report success and fill in nothing: the words start as
  // values no node can have, and a status left so is no answer.
  constexpr ULONG kUnset = 0xFFFFFFFF;
  ULONG status = kUnset, problem = kUnset;
  CONFIGRET cr = CM_Get_DevNode_Status(&status, &problem, data->DevInst, 0);
  if (cr == CR_SUCCESS && status != kUnset && problem != kUnset) {
    n.status = status;
    n.problem = problem;
  } else {
    // When the call succeeded but left the sentinels, statusError records CR_SUCCESS.
    n.statusError = cr;
  }
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, data->DevInst, 0) == CR_SUCCESS) n.parentId = InstanceId(parent);

  // Driver details stay unset when the node has no driver key or the key cannot be opened for
  // reading.
  Key driver(SetupDiOpenDevRegKey(set, data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ));
  if (driver) {
    n.infPath = KeyString(driver.get(), L"InfPath");
    n.provider = KeyString(driver.get(), L"ProviderName");
    n.driverVersion = KeyString(driver.get(), L"DriverVersion");
    n.driverDate = KeyString(driver.get(), L"DriverDate");
  }
  return n;
}

}  // namespace

std::optional<std::vector<os::DeviceNodeFacts>> Win32Devices::UsbTreeNodes(uint32_t* error) {
  // Without DIGCF_PRESENT the lists hold remembered nodes too; the present lists tell them apart.
  struct List {
    const GUID* cls;
    const wchar_t* enumerator;
    DWORD flags;
  };
  // The USB setup class (controllers and hubs) and every class under the USB enumerator. Without
  // DIGCF_PRESENT, remembered nodes are included too.
  const List lists[] = {{&kClassUsb, nullptr, 0}, {nullptr, L"USB", DIGCF_ALLCLASSES}};
  std::vector<os::DeviceNodeFacts> nodes;
  // A node found in both lists is reported once, with its facts read from the first list that held
  // it.
  std::set<std::wstring> seen;
  bool anyList = false;
  DWORD firstError = 0;
  for (const List& l : lists) {
    DevInfo set(SetupDiGetClassDevsW(l.cls, l.enumerator, nullptr, l.flags));
    if (!set) {
      // Only the first failure is kept. It is reported only if neither list opens.
      if (!firstError) firstError = GetLastError();
      continue;
    }
    anyList = true;
    const std::set<std::wstring> present = PresentIds(l.cls, l.enumerator, l.flags);
    for (DWORD i = 0;; ++i) {
      SP_DEVINFO_DATA data{};
      data.cbSize = sizeof data;
      if (!SetupDiEnumDeviceInfo(set.get(), i, &data)) break;
      std::vector<wchar_t> id(kInstanceIdChars + 1, L'\0');
      // A node whose instance id cannot be read is skipped, not reported.
      if (!SetupDiGetDeviceInstanceIdW(set.get(), &data, id.data(), kInstanceIdChars, nullptr)) continue;
      std::wstring instance(id.data(), wcsnlen(id.data(), kInstanceIdChars));
      if (instance.empty() || !seen.insert(instance).second) continue;
      nodes.push_back(ReadNode(set.get(), &data, instance, present));
    }
  }
  if (!anyList) {
    if (error) *error = firstError;
    return std::nullopt;
  }
  return nodes;
}

}  // namespace win32
