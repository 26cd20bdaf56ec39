/*
 * Reports facts about the machine: the Windows version, native architecture, computer names,
 * physical memory, processor features and raw CPUID registers, code integrity options and system
 * metrics. It also turns UTC file times into local calendar time. ntdll entry points are found at
 * run time through NtdllFunction, and optional results come back empty when the lookup or the call
 * fails.
 */
#include <windows.h>

#include <algorithm>

#include <cpuid.h>

#include "os/win32/Win32Os.h"
#include "os/win32/local_time.h"

namespace win32 {

namespace {

// Uses the ntdll already mapped into the process without loading it, and returns null for a
// missing export.
template <class Fn>
Fn NtdllFunction(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

}  // namespace

// RtlGetVersion reports the real version, unaffected by the compatibility shims that can alter
// GetVersionEx.
std::optional<os::WindowsVersion> Win32Machine::RtlVersion() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  auto fn = NtdllFunction<RtlGetVersionFn>("RtlGetVersion");
  if (!fn) return std::nullopt;
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // Any nonzero status is treated as failure.
  if (fn(&info) != 0) return std::nullopt;
  os::WindowsVersion v;
  v.major = info.dwMajorVersion;
  v.minor = info.dwMinorVersion;
  v.build = info.dwBuildNumber;
  v.servicePackMajor = info.wServicePackMajor;
  v.productType = info.wProductType;
  // Forces a terminator at the end of the 128-character buffer before the copy.
  info.szCSDVersion[127] = L'\0';
  v.csdVersion = info.szCSDVersion;
  return v;
}

uint16_t Win32Machine::NativeArchitecture() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

std::optional<std::wstring> Win32Machine::ComputerNameOf(os::NameKind kind) {
  COMPUTER_NAME_FORMAT format = ComputerNameNetBIOS;
  if (kind == os::NameKind::DnsHostname) format = ComputerNameDnsHostname;
  if (kind == os::NameKind::DnsFullyQualified) format = ComputerNameDnsFullyQualified;
  wchar_t buf[256] = {};
  DWORD size = 256;
  // size goes in as room in characters and comes back as the count copied, without the null. A
  // count of 256 or more is refused rather than truncated.
  if (!GetComputerNameExW(format, buf, &size) || size >= 256) return std::nullopt;
  return std::wstring(buf, size);
}

std::optional<os::MemoryStatus> Win32Machine::Memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  // Available memory is part of the total. 32-bit Wine under WOW64 cuts the total to the
  // process's address space but not the available amount; never report more free than there is.
  return os::MemoryStatus{status.ullTotalPhys, std::min(status.ullAvailPhys, status.ullTotalPhys)};
}

bool Win32Machine::ProcessorFeature(uint32_t feature) {
  return IsProcessorFeaturePresent(feature) != FALSE;
}

os::CpuidRegisters Win32Machine::Cpuid(uint32_t leaf) {
  os::CpuidRegisters r;
  unsigned int a = 0, b = 0, c = 0, d = 0;
  __cpuid(leaf, a, b, c, d);
  r.eax = a;
  r.ebx = b;
  r.ecx = c;
  r.edx = d;
  return r;
}

std::optional<uint32_t> Win32Machine::CodeIntegrityOptions() {
  // SYSTEM_CODEINTEGRITY_INFORMATION: the call checks the length the caller sets.
  struct CodeIntegrityInformation {
    ULONG Length;
    ULONG CodeIntegrityOptions;
  };
  using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  auto query = NtdllFunction<QueryFn>("NtQuerySystemInformation");
  if (!query) return std::nullopt;
  // Length is set to the structure's size because the call checks it.
  CodeIntegrityInformation info{sizeof(CodeIntegrityInformation), 0};
  ULONG returned = 0;
  constexpr ULONG kSystemCodeIntegrityInformation = 103;
  // Only negative statuses are errors; warning and informational statuses are accepted.
  if (query(kSystemCodeIntegrityInformation, &info, sizeof(info), &returned) < 0)
    return std::nullopt;
  return info.CodeIntegrityOptions;
}

int Win32Machine::SystemMetric(int index) { return GetSystemMetrics(index); }

std::optional<os::LocalTime> Win32Machine::FileTimeToLocal(uint64_t fileTimeUtc) {
  // Splits the value into its low and high 32-bit halves. For example, 0x01D0000012345678 gives
  // low 0x12345678 and high 0x01D00000.
  FILETIME utc{static_cast<DWORD>(fileTimeUtc), static_cast<DWORD>(fileTimeUtc >> 32)};
  FILETIME local{};
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st))
    return std::nullopt;
  return ToLocalTime(st);
}

}  // namespace win32
