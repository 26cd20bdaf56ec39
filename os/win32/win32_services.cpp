/*
 * Wraps the Windows service control manager. Each public call opens the manager and the named
 * service with only the access that call needs, does one query or change, and lets the
 * ServiceHandle objects close both handles when it returns. Failures yield nullopt or false, with
 * the Win32 error code written through the optional error pointer. Enumerate pages through every
 * Win32 service using a resume handle, and QueryStartTypeForChange also reports which step failed.
 */
#include <windows.h>

#include <vector>

#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace win32 {

namespace {
// Lets callers pass null when they do not want the error code.
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}
// Opens the manager with connect rights, then the service with the given access. Both handles go
// into the caller's objects, so they stay open until the caller's scope ends, and error receives
// the last error of the first call that fails.
bool OpenService(const std::wstring& name, DWORD access, ServiceHandle& scm, ServiceHandle& svc,
                 uint32_t* error) {
  scm.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) {
    SetErr(error, GetLastError());
    return false;
  }
  svc.reset(OpenServiceW(scm.get(), name.c_str(), access));
  if (!svc) {
    SetErr(error, GetLastError());
    return false;
  }
  return true;
}
}  // namespace

std::optional<std::vector<os::ServiceInfo>> Win32Services::Enumerate(uint32_t* error) {
  ServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
  if (!scm) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  std::vector<os::ServiceInfo> out;
  // Zero starts the enumeration. The API advances it, so each later call returns only the services
  // not yet delivered.
  DWORD resume = 0;
  // Starts with 64 KiB. A page that does not fit ends with ERROR_MORE_DATA and grows the buffer to
  // the reported need.
  std::vector<BYTE> buf(64 * 1024);
  for (;;) {
    DWORD needed = 0, count = 0;
    BOOL ok = EnumServicesStatusExW(scm.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                    SERVICE_STATE_ALL, buf.data(), static_cast<DWORD>(buf.size()),
                                    &needed, &count, &resume, nullptr);
    // ERROR_MORE_DATA is not a failure here: count still holds the entries that fit in this page.
    DWORD e = ok ? 0 : GetLastError();
    if (!ok && e != ERROR_MORE_DATA) {
      SetErr(error, e);
      return std::nullopt;
    }
    // The fixed records sit at the start of the buffer and their name pointers point into the same
    // buffer, so the names are copied out before the next call overwrites it.
    auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buf.data());
    for (DWORD i = 0; i < count; ++i) {
      os::ServiceInfo info;
      if (entries[i].lpServiceName) info.serviceName = entries[i].lpServiceName;
      if (entries[i].lpDisplayName) info.displayName = entries[i].lpDisplayName;
      info.state = entries[i].ServiceStatusProcess.dwCurrentState;
      info.processId = entries[i].ServiceStatusProcess.dwProcessId;
      out.push_back(std::move(info));
    }
    // A successful call means the last page has been delivered.
    if (ok) break;
    if (needed > buf.size()) buf.resize(needed);
  }
  return out;
}

std::optional<uint32_t> Win32Services::QueryState(const std::wstring& serviceName,
                                                  uint32_t* error) {
  ServiceHandle scm, svc;
  if (!OpenService(serviceName, SERVICE_QUERY_STATUS, scm, svc, error)) return std::nullopt;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(svc.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof(status), &needed)) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  return status.dwCurrentState;
}

std::optional<uint32_t> Win32Services::QueryStartType(const std::wstring& serviceName,
                                                      uint32_t* error) {
  ServiceHandle scm, svc;
  if (!OpenService(serviceName, SERVICE_QUERY_CONFIG, scm, svc, error)) return std::nullopt;
  DWORD needed = 0;
  // This first call has no buffer and only measures. It fails by design and writes the required
  // byte count, which includes the strings the config points to.
  QueryServiceConfigW(svc.get(), nullptr, 0, &needed);
  // needed stays zero only when the probe failed for some other reason, such as missing access.
  if (needed == 0) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  std::vector<BYTE> buf(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  if (!QueryServiceConfigW(svc.get(), config, needed, &needed)) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  return config->dwStartType;
}

// Changes only the start type; SERVICE_NO_CHANGE and the null pointers keep every other setting as
// it is.
bool Win32Services::SetStartType(const std::wstring& serviceName, uint32_t startType,
                                 uint32_t* error) {
  ServiceHandle scm, svc;
  if (!OpenService(serviceName, SERVICE_CHANGE_CONFIG, scm, svc, error)) return false;
  if (!ChangeServiceConfigW(svc.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    SetErr(error, GetLastError());
    return false;
  }
  return true;
}

// Replaces only the binary path, passing SERVICE_NO_CHANGE for type, start type and error control.
bool Win32Services::SetBinaryPath(const std::wstring& serviceName, const std::wstring& binaryPath,
                                  uint32_t* error) {
  ServiceHandle scm, svc;
  if (!OpenService(serviceName, SERVICE_CHANGE_CONFIG, scm, svc, error)) return false;
  if (!ChangeServiceConfigW(svc.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                            binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr)) {
    SetErr(error, GetLastError());
    return false;
  }
  return true;
}

// Like QueryStartType, but it opens the service with change rights as well, so success also shows
// the caller may change its configuration. failedStep names the call that failed.
std::optional<uint32_t> Win32Services::QueryStartTypeForChange(const std::wstring& serviceName,
                                                               Step* failedStep, uint32_t* error) {
  // Reads GetLastError at the moment of failure, before anything else can overwrite it.
  auto fail = [&](Step step) -> std::optional<uint32_t> {
    if (failedStep) *failedStep = step;
    SetErr(error, GetLastError());
    return std::nullopt;
  };
  if (failedStep) *failedStep = Step::None;
  ServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return fail(Step::OpenManager);
  ServiceHandle svc(OpenServiceW(scm.get(), serviceName.c_str(),
                                 SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG));
  if (!svc) return fail(Step::OpenService);
  DWORD needed = 0;
  QueryServiceConfigW(svc.get(), nullptr, 0, &needed);
  // Falls back to 4096 bytes when the probe reported no size, so the real query still runs and
  // reports its own error.
  std::vector<BYTE> buf(needed ? needed : 4096);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  if (!QueryServiceConfigW(svc.get(), config, static_cast<DWORD>(buf.size()), &needed))
    return fail(Step::QueryConfig);
  return config->dwStartType;
}

bool Win32Services::Stop(const std::wstring& serviceName, uint32_t* error) {
  ServiceHandle scm, svc;
  if (!OpenService(serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS, scm, svc, error)) return false;
  SERVICE_STATUS status{};
  // Only asks the service to stop. It returns once the request is accepted, without waiting for
  // the stopped state.
  if (!ControlService(svc.get(), SERVICE_CONTROL_STOP, &status)) {
    SetErr(error, GetLastError());
    return false;
  }
  // On success the error is reset to zero, unlike the other calls, which leave it untouched.
  SetErr(error, 0);
  return true;
}

}  // namespace win32
