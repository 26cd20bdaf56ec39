// Devices on the real machine: the DOS-device namespace, SetupAPI lists and hub requests.
#include <windows.h>
#include <setupapi.h>

#include <vector>

#include "os/buffer_growth.h"
#include "os/text.h"
#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace win32 {

namespace {

// The interface classes of USB hubs and host controllers.
const GUID kGuidUsbHub = {0xf18a0e88, 0xc30c, 0x11d0, {0x88, 0x15, 0x00, 0xa0, 0xc9, 0x06, 0xbe, 0xd8}};
const GUID kGuidUsbHostController = {0x3abf6f2d, 0x71c4, 0x462a, {0x8a, 0x92, 0x1e, 0x68, 0x61, 0xe6, 0xaf, 0x27}};

// Instance IDs are read into kInstanceIdChars plus one zeroed slot, so the copied ID stays bounded
// even when the call fills its buffer; hardware IDs go into a fixed buffer of kHardwareIdBytes
// bytes.
constexpr DWORD kInstanceIdChars = 512;
constexpr DWORD kHardwareIdBytes = 2048;

// Traits for Owned: a list counts as held unless it is INVALID_HANDLE_VALUE or null, and a held
// list is freed with SetupDiDestroyDeviceInfoList when its DevInfo goes away, so every early
// return below releases the set.
struct DevInfoTraits {
  static HDEVINFO Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Valid(HDEVINFO h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void Close(HDEVINFO h) { SetupDiDestroyDeviceInfoList(h); }
};
using DevInfo = Owned<HDEVINFO, DevInfoTraits>;

// QueryDosDeviceW through the growing buffer; the answer is the UTF-8 form of exactly the
// characters the call reported.
os::DeviceAnswer QueryDos(const wchar_t* name) {
  // QueryGrowing works in bytes: the start and maximum are character counts times sizeof(wchar_t).
  // The lambda turns the byte size back into characters for the call and reports its result as
  // bytes, e.g. 300 characters become 600 bytes. A zero return is a failure whose GetLastError is
  // passed back to QueryGrowing.
  os::DeviceAnswer wide = os::QueryGrowing(
      os::kDosDeviceQueryStart * sizeof(wchar_t), os::kDosDeviceQueryMax * sizeof(wchar_t),
      [&](char* buffer, uint32_t size, uint32_t* returned, uint32_t* error) {
        DWORD chars = QueryDosDeviceW(name, reinterpret_cast<wchar_t*>(buffer), size / sizeof(wchar_t));
        if (chars == 0) {
          *error = GetLastError();
          return false;
        }
        *returned = chars * sizeof(wchar_t);
        return true;
      });
  if (!wide.ok) return wide;
  // Only whole wide characters are copied; the zeros that separate the names of a multi-string
  // answer are among those characters and are converted with them.
  std::wstring chars(wide.data.size() / sizeof(wchar_t), L'\0');
  if (!chars.empty()) memcpy(chars.data(), wide.data.data(), chars.size() * sizeof(wchar_t));
  wide.data = text::ToUtf8(chars);
  return wide;
}

// Two calls: the first has no buffer and only reports the size needed. A size of at most a DWORD
// leaves no room for a path, and sizes above 64 KiB are refused. The extra zeroed wchar_t goes
// past that size.
std::optional<std::wstring> InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* itf) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailW(set, itf, nullptr, 0, &size, nullptr);
  if (size <= sizeof(DWORD) || size > 64 * 1024) return std::nullopt;
  std::vector<unsigned char> buffer(size + sizeof(wchar_t), 0);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  // cbSize must be the fixed size of the structure, not the size of the allocated buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, itf, detail, size, nullptr, nullptr))
    return std::nullopt;
  // The path ends inside the size the call asked for; the spare zero terminates it anyway.
  size_t offset = reinterpret_cast<unsigned char*>(detail->DevicePath) - buffer.data();
  // The scan for the end of the path is bounded by what the call could have written, e.g. a size
  // of 100 with DevicePath at offset 4 allows 48 characters.
  size_t maxChars = (size - offset) / sizeof(wchar_t);
  std::wstring path(detail->DevicePath, wcsnlen(detail->DevicePath, maxChars));
  // An empty path counts as a failure, so callers never receive an empty entry.
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

// DeviceIoControl with the buffers owned and sized here. A driver's fault on a buffer comes
// back as an error code (ERROR_NOACCESS), not as an exception in this process; whatever the
// cause, a failed call reports no bytes.
bool GuardedDeviceIoControl(HANDLE device, DWORD code, void* input, DWORD inputSize, void* output,
                            DWORD outputSize, DWORD* bytesReturned) {
  *bytesReturned = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(device, code, input, inputSize, output, outputSize, &returned, nullptr)) {
    *bytesReturned = 0;
    return false;
  }
  *bytesReturned = returned > outputSize ? outputSize : returned;
  return true;
}

// A null name makes QueryDosDeviceW list every DOS device name instead of one name's targets.
os::DeviceAnswer Win32Devices::DosDeviceNames() { return QueryDos(nullptr); }

os::DeviceAnswer Win32Devices::DosDeviceTargets(const std::string& name) {
  std::wstring wide = text::FromUtf8(name);
  // An empty wide name, from empty input or from input that does not convert, is answered with
  // ERROR_INVALID_PARAMETER and never queried.
  if (wide.empty()) {
    os::DeviceAnswer a;
    a.error = ERROR_INVALID_PARAMETER;
    return a;
  }
  return QueryDos(wide.c_str());
}

std::optional<std::vector<os::UsbPresentDevice>> Win32Devices::PresentUsbDevices(uint32_t* error) {
  // The enumerator "USB" with DIGCF_ALLCLASSES asks for every present device under that
  // enumerator, whatever its setup class.
  DevInfo set(SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT));
  if (!set) {
    if (error) *error = GetLastError();
    return std::nullopt;
  }
  std::vector<os::UsbPresentDevice> devices;
  // Devices are walked by index until SetupDiEnumDeviceInfo fails; that ends the loop, not the
  // method, so an empty set is still a success.
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInfo(set.get(), i, &data)) break;
    os::UsbPresentDevice d;
    std::vector<wchar_t> id(kInstanceIdChars + 1, L'\0');
    // A device whose instance ID or hardware IDs cannot be read is still listed with those fields
    // empty; hardwareIdsRead separates an empty read from a failed one.
    if (SetupDiGetDeviceInstanceIdW(set.get(), &data, id.data(), kInstanceIdChars, nullptr))
      d.instanceId.assign(id.data(), wcsnlen(id.data(), kInstanceIdChars));
    std::vector<unsigned char> hw(kHardwareIdBytes, 0);
    DWORD type = 0, required = 0;
    if (SetupDiGetDeviceRegistryPropertyW(set.get(), &data, SPDRP_HARDWAREID, &type, hw.data(),
                                          kHardwareIdBytes, &required)) {
      // required is clamped to the buffer, and the multi-string is copied as whole wide characters
      // with its zeros, e.g. 42 bytes become 21 characters.
      DWORD bytes = required < kHardwareIdBytes ? required : kHardwareIdBytes;
      d.hardwareIdsRead = true;
      d.hardwareIds.assign(bytes / sizeof(wchar_t), L'\0');
      if (!d.hardwareIds.empty()) memcpy(d.hardwareIds.data(), hw.data(), d.hardwareIds.size() * sizeof(wchar_t));
    }
    devices.push_back(std::move(d));
  }
  return devices;
}

std::optional<std::vector<std::wstring>> Win32Devices::InterfacePaths(os::DeviceInterfaceClass kind,
                                                                      uint32_t* error) {
  // Any kind other than UsbHub selects the host controller class.
  const GUID& guid = kind == os::DeviceInterfaceClass::UsbHub ? kGuidUsbHub : kGuidUsbHostController;
  DevInfo set(SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT));
  if (!set) {
    if (error) *error = GetLastError();
    return std::nullopt;
  }
  std::vector<std::wstring> paths;
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof itf;
    if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &guid, i, &itf)) break;
    // An interface whose path cannot be read is left out without an error.
    if (auto p = InterfacePath(set.get(), &itf)) paths.push_back(*p);
  }
  return paths;
}

os::DeviceHandle Win32Devices::OpenDevice(const std::wstring& path, os::DeviceAccess access,
                                          uint32_t* error) {
  // ReadWrite asks for read and write access and shares both; any other access asks for write only
  // and shares writing only.
  DWORD rights = access == os::DeviceAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
  DWORD share = access == os::DeviceAccess::ReadWrite ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_WRITE;
  HANDLE h = CreateFileW(path.c_str(), rights, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    if (error) *error = GetLastError();
    return os::kNoDevice;
  }
  // The HANDLE value itself becomes the DeviceHandle; IoControl and CloseDevice convert it back
  // the same way, and kNoDevice marks a failed open.
  return static_cast<os::DeviceHandle>(reinterpret_cast<uintptr_t>(h));
}

os::DeviceAnswer Win32Devices::IoControl(os::DeviceHandle device, uint32_t code,
                                         const std::string& input, uint32_t outputSize) {
  os::DeviceAnswer a;
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(device));
  // One buffer is both input and output, sized to the larger of the two, e.g. 8 input bytes and
  // 512 output bytes give 512.
  std::vector<char> buffer(input.size() > outputSize ? input.size() : outputSize, '\0');
  if (!input.empty()) memcpy(buffer.data(), input.data(), input.size());
  DWORD returned = 0;
  if (!GuardedDeviceIoControl(h, code, buffer.data(), static_cast<DWORD>(input.size()),
                              buffer.data(), outputSize, &returned)) {
    a.error = GetLastError();
    return a;
  }
  a.ok = true;
  a.data.assign(buffer.data(), returned);
  return a;
}

void Win32Devices::CloseDevice(os::DeviceHandle device) {
  // kNoDevice is skipped, so closing the result of a failed open does nothing.
  if (device != os::kNoDevice) CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(device)));
}

}  // namespace win32
