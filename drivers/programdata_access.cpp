#include "drivers/programdata_access.h"

#include "core/format.h"
#include "core/process_runner.h"
#include "core/repair_log.h"
#include "os/Os.h"

namespace mendaro {

namespace {
constexpr const char* kRepairTag = "N5ProRepairProgramDataPermissions";
// The Administrators group by its SID: the group's name is translated on non-English Windows
// ("Administrators" does not exist on a Chinese system), the SID is the same everywhere.
constexpr const wchar_t* kAdministratorsSid = L"*S-1-5-32-544";
}  // namespace

std::wstring SystemToolsFolder() {
  auto& sys = os::os().system();
  std::wstring windows = sys.FolderPath(os::Folder::Windows);
  if (windows.empty()) return L"C:\\Windows\\System32";
  return windows + (sys.IsWow64() ? L"\\Sysnative" : L"\\System32");
}

std::wstring ProgramDataFolder() {
  std::wstring folder = os::os().system().FolderPath(os::Folder::ProgramData);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (folder.empty()) return L"C:\\ProgramData";
  return folder;
}

bool ProgramDataAccessible() {
  auto& fs = os::os().files();
  const std::wstring folder = ProgramDataFolder();
  if (!fs.IsFolder(folder)) return false;
  uint32_t e = 0;
  if (!fs.Find(folder + L"\\*", &e)) return false;
  // Listing alone is not enough: the runtime and the repair log need to create files here.
  const std::wstring probe =
      folder + L"\\" + Fmt(L"__n5repair_probe_%lu.tmp", static_cast<uint32_t>(os::os().clock().TickCount64()));
  if (!fs.CreateExclusive(probe, "", &e)) return false;
  fs.Delete(probe, &e);
  return true;
}

bool N5ProRepairProgramDataPermissions(const ProgressSink* sink) {
  if (!IsUserAdmin() && !IsProcessElevated())
    ReportLine(sink, L"修复 ProgramData 权限需要管理员权限");
  const std::wstring folder = ProgramDataFolder();
  const std::wstring tools = SystemToolsFolder();
  LogInfo(kRepairTag, L"start %s", folder);
  ReportLine(sink, L"正在修复 ProgramData 目录权限（takeown + icacls）...");
  ReportLine(sink, L"目标目录: " + folder);

  uint32_t code = 0;
  if (!RunProgram(tools + L"\\takeown.exe", L"/f \"" + folder + L"\" /r /d y", nullptr, &code,
                  sink, kRepairTag))
    return false;
  // takeown routinely reports a few locked files; the second probe decides.
  if (code != 0) LogDebug(kRepairTag, L"takeown exitCode=%lu (partial errors are common)", code);

  if (!RunProgram(tools + L"\\icacls.exe",
                  L"\"" + folder + L"\" /grant " + kAdministratorsSid + L":F /t /c", nullptr,
                  &code, sink, kRepairTag))
    return false;
  if (code != 0) LogDebug(kRepairTag, L"icacls exitCode=%lu", code);

  ReportLine(sink, L"ProgramData 权限修复命令已执行完成");
  LogInfo(kRepairTag, L"done");
  return true;
}

bool CheckProgramDataAccess(const ProgressSink* sink) {
  ReportSectionTitle(sink, L"检测ProgramData目录权限：");
  if (ProgramDataAccessible()) {
    ReportLine(sink, L"ProgramData 目录可正常访问");
    ReportSectionEnd(sink);
    return true;
  }
  ReportLine(sink, L"无法访问 ProgramData 目录，尝试修复权限...");
  if (!N5ProRepairProgramDataPermissions(sink)) {
    ReportLine(sink, L"ProgramData 权限修复失败，后续下载可能失败");
    ReportSectionEnd(sink);
    return false;
  }
  os::os().clock().Sleep(1000);
  if (!ProgramDataAccessible()) {
    ReportLine(sink, L"ProgramData 仍无法访问，后续下载可能失败");
    ReportSectionEnd(sink);
    return false;
  }
  ReportLine(sink, L"ProgramData 权限修复成功");
  ReportSectionEnd(sink);
  return true;
}

}  // namespace mendaro
