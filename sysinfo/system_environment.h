// Which Windows this is and what the PC is: the record the window's environment panel, the
// start-up report and the system-information logs are made from, and the two short texts
// of the main window.
#pragma once

#include <cstdint>
#include <string>

namespace mendaro {

// Texts that could not be learnt read "未知" (the literal), numbers 0, flags false.
struct SystemEnvironment {
  std::wstring osName;          // "Windows 10", ... with " SP%lu" or " SP0" where it applies
  std::wstring release;         // release name of the build, Service Pack text or DisplayVersion
  std::wstring installDate;     // "%04d/%02d/%02d" local time, or "未知"
  std::wstring build;           // "<build>.<UBR>"
  std::wstring kernelVersion;   // "%lu.%lu"
  std::wstring architecture;    // "x86", "x64", "ARM64" or "未知"
  int32_t networkState = 0;     // 0 not checked yet, 1 online, 2 offline (set by the caller)
  uint64_t diskTotal = 0;       // bytes of C:\, 0 when unknown
  uint64_t diskFree = 0;        // bytes available to the caller
  uint32_t diskFreePercent = 0;
  bool lowDisk = false;
  std::wstring manufacturer, model, family;
  std::wstring deviceName, deviceFullName;
  std::wstring processor;
  uint64_t ramTotal = 0, ramAvailable = 0;
  std::wstring deviceId;
  std::wstring productId;
  std::wstring systemType;
  std::wstring penAndTouch;
  std::wstring edition;
  std::wstring experiencePack;
  uint32_t spMajor = 0;
  std::wstring spText;
  bool hvciSupported = false, hvciEnabled = false;
  std::wstring hvciText;
  bool virtualizationEnabled = false;
  std::wstring virtualizationText;
};

constexpr const wchar_t* kUnknownText = L"未知";

// Fills the whole record; every failure leaves its field at the empty value.
void CollectEnvironment(SystemEnvironment& env, int32_t networkState);

// Fills osName, spMajor, spText, release, installDate and build; returns the four-line text.
std::wstring DescribeWindowsVersion(SystemEnvironment& env);
std::wstring ReleaseNameOfBuild(uint32_t build);
void CollectAboutPageFacts(SystemEnvironment& env);
void CollectVirtualizationState(SystemEnvironment& env);

// A text value of HKEY_LOCAL_MACHINE\subKey in the 64-bit view: REG_SZ or REG_EXPAND_SZ
// that fits 1024 bytes, taken up to its first zero (or the length stored when it has none),
// trailing and then leading blanks and tabs stripped; false when nothing is left.
bool ReadRegistryText(const std::wstring& subKey, const std::wstring& valueName,
                      std::wstring& value);

std::wstring ReadExperiencePackVersion();
std::wstring FormatGigabytes(uint64_t bytes);

// Columns counted for a fixed-width font where CJK characters are two cells wide.
size_t DisplayWidth(const std::wstring& text);
std::wstring PadToWidth(const std::wstring& text, size_t width, bool plainSpaces = false);

// Two lines (CR LF between them) for the window's environment panel.
std::wstring EnvironmentSummaryText(const SystemEnvironment& env, bool english);
// The C: free-space warning, empty unless the drive is low.
std::wstring LowDiskWarningText(const SystemEnvironment& env, bool english);

}  // namespace mendaro
