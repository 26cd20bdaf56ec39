// Whether the maker's runtime is installed, where, in which version, and whether its
// web-server components are there.
#pragma once

#include <string>

namespace mendaro {

struct KvInstallation {
  bool installed = false;
  bool versionKnown = false;
  bool hasWebServer = false;   // both service components present
  std::wstring version;
  std::wstring versionSource;  // "注册表" or "日志文件"
  std::wstring installDir;     // only when the registry gave it
};

// `registryOrInstalled` (optional) receives true when the version came from the registry,
// otherwise the installed flag.
KvInstallation DetectKvInstallation(bool* registryOrInstalled = nullptr);
// The kv_*.csv file of the folder with the latest write time (the first of equals), or "".
std::wstring FindNewestKvCsv(const std::wstring& logFolder);
// The version that follows "[VERSION]" directly (digits and dots).
constexpr size_t kCsvReadMax = 1u << 20;  // bytes of the file read for the version
bool ReadVersionFromCsv(const std::wstring& filePath, std::wstring& version);

}  // namespace mendaro
