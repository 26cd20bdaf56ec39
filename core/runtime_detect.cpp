/*
 * Works out whether the runtime is installed, where, in which version, and whether its web-server
 * DLLs are present. DetectKvInstallation takes the install folder from the registry value, or else
 * falls back to the default folder. It counts the runtime as installed when the service is found,
 * the uninstaller exists in that folder, or the registry gave a folder, and only then looks for
 * the two service DLLs. The version comes from the first non-empty registry value in the list.
 * Failing that, it comes from the "[VERSION]" marker of the newest kv_*.csv under the folder's log
 * sub-folder, found by FindNewestKvCsv and read by ReadVersionFromCsv.
 */
#include "core/runtime_detect.h"

#include "core/file_ops.h"
#include "core/service_control.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

// Tried in this order: a later name is read only when every earlier one is missing or empty.
constexpr const wchar_t* kVersionValues[] = {L"Version",      L"version",     L"ProductVersion",
                                             L"KVVersion",    L"BuildVersion", L"FileVersion"};

bool HasComponentDll(const std::wstring& serviceFolder, const std::wstring& prefix) {
  uint32_t e = 0;
  // Only the name prefix is matched: one non-folder entry whose name starts with the prefix and
  // ends in ".dll" in any case is enough.
  auto found = os::os().files().Find(serviceFolder + L"\\" + prefix + L"*", &e);
  if (!found) return false;
  for (auto& entry : *found)
    if (!entry.isFolder && text::EndsWithNoCase(entry.name, L".dll")) return true;
  return false;
}

}  // namespace

std::wstring FindNewestKvCsv(const std::wstring& logFolder) {
  if (logFolder.empty()) return L"";
  uint32_t e = 0;
  auto found = os::os().files().Find(logFolder + L"\\kv_*.csv", &e);
  if (!found) return L"";
  const os::FileEntry* newest = nullptr;
  for (auto& entry : *found) {
    if (entry.isFolder) continue;
    // The strict comparison keeps the first of several files with the same write time.
    if (!newest || entry.lastWriteTime > newest->lastWriteTime) newest = &entry;
  }
  return newest ? logFolder + L"\\" + newest->name : L"";
}

bool ReadVersionFromCsv(const std::wstring& filePath, std::wstring& version) {
  version.clear();
  uint32_t e = 0;
  // The marker stands at the top; a huge or endless file is not read whole.
  auto bytes = os::os().files().ReadPrefix(filePath, kCsvReadMax, &e);
  if (!bytes) return false;
  const std::string marker = "[VERSION]";
  size_t at = bytes->find(marker);
  if (at == std::string::npos) return false;
  std::string v;
  // Copies digits and dots right after the marker and stops at the first other character:
  // "[VERSION]1.2.3,x" gives "1.2.3", while "[VERSION] 1.2" gives nothing and returns false.
  for (size_t i = at + marker.size(); i < bytes->size(); ++i) {
    char c = (*bytes)[i];
    if ((c >= '0' && c <= '9') || c == '.') v += c;
    else break;
  }
  if (v.empty()) return false;
  version = text::Widen(v.c_str());
  return true;
}

KvInstallation DetectKvInstallation(bool* registryOrInstalled) {
  KvInstallation r;
  auto& files = os::os().files();
  std::wstring folder;
  if (ReadKvInstallDirValue(folder)) r.installDir = folder;
  else folder = kKvDefaultInstallDir;

  r.installed = FindKorvelService(nullptr, nullptr) || files.Exists(folder + kKvUninstallerName) ||
                !r.installDir.empty();
  if (r.installed)
    r.hasWebServer = HasComponentDll(folder + L"\\service", L"kv_user_login") &&
                     HasComponentDll(folder + L"\\service", L"klm_control");

  for (const wchar_t* name : kVersionValues) {
    std::wstring v;
    if (ReadRegistryText(kKvRegistryKey, name, 128, true, v) && !v.empty()) {
      r.version = v;
      r.versionKnown = true;
      r.versionSource = L"注册表";
      if (registryOrInstalled) *registryOrInstalled = true;
      return r;
    }
  }
  std::wstring csv = FindNewestKvCsv(folder + L"\\log");
  std::wstring v;
  if (!csv.empty() && ReadVersionFromCsv(csv, v)) {
    r.version = v;
    r.versionKnown = true;
    r.versionSource = L"日志文件";
  }
  // Reached only without a registry version, so the flag then carries the installed result.
  if (registryOrInstalled) *registryOrInstalled = r.installed;
  return r;
}

}  // namespace mendaro
