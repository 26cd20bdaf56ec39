/*
 * Prepares and runs the Norva4 driver repair. The driver folder is the runtime's
 * Drivers\norva4drivers, unless an override kept under a mutex points at an SDK unpacked in the
 * data folder. When the wizard is missing, EnsureNorva4Drivers gets it: a local package, copied
 * into the data folder and unpacked, is used only if it passes the signature check; otherwise the
 * package is downloaded and unpacked. The result is then copied into the runtime folder if that
 * folder exists. N5ProOneClickRepairNorva4Drivers removes the provider's driver packages with
 * pnputil, then runs DrvPilot3 to uninstall and reinstall, checking the program before each run.
 */
#include "runtime/norva4_repair.h"

#include <mutex>
#include <vector>

#include "core/file_ops.h"
#include "core/format.h"
#include "core/process_runner.h"
#include "core/repair_log.h"
#include "core/zip_archive.h"
#include "drivers/driver_store.h"
#include "os/Os.h"
#include "os/text.h"
#include "core/trust/download_folder.h"
#include "core/trust/package_check.h"
#include "core/trust/safe_files.h"
#include "runtime/installer_source.h"
#include "core/trust/program_check.h"

namespace mendaro {

namespace {

// The log tag shared by every step in this file.
constexpr const char* kTag = "N5ProOneClickRepairNorva4Drivers";
// A current folder longer than this is not used as the source of a local package.
constexpr size_t kMaxPath = 259;

std::mutex g_overrideLock;
// Empty means there is no override, so the folder under the runtime install is used.
// EnsureNorva4Drivers sets it, and it is cleared at the start of each repair.
std::wstring g_override;

std::wstring RuntimeInstallFolder() { return GetKvInstallDirOrDefault(); }

std::wstring DataFolderFile(const std::wstring& name) {
  return std::wstring(kMendaroDataDir) + L"\\" + name;
}

}  // namespace

// Returns a copy, so the caller never holds the shared string while another thread sets it.
std::wstring Norva4DriverFolderOverride() {
  std::lock_guard<std::mutex> g(g_overrideLock);
  return g_override;
}

void SetNorva4DriverFolderOverride(const std::wstring& folder) {
  std::lock_guard<std::mutex> g(g_overrideLock);
  g_override = folder;
}

std::wstring Norva4DriverFolder() {
  std::wstring o = Norva4DriverFolderOverride();
  // Example: with the runtime in R and no override, the result is R\Drivers\norva4drivers.
  return o.empty() ? RuntimeInstallFolder() + L"\\Drivers\\norva4drivers" : o;
}

std::wstring DrvPilot3Path() { return Norva4DriverFolder() + L"\\" + kDrvPilot3Name; }

std::wstring Norva4SdkFolder() { return DataFolderFile(kNorva4SdkFolderName); }

// A package already in the data folder wins and is returned as is, with no copy and no report.
// Otherwise only kNorva4PackageName in the current folder is considered, and it is copied under
// the same name into the data folder. path is empty whenever false is returned.
bool CopyLocalNorva4Package(std::wstring& path, const ProgressSink* sink) {
  path = FindNorva4PackageIn(kMendaroDataDir);
  if (!path.empty()) return true;

  uint32_t e = 0;
  auto current = os::os().launcher().CurrentFolder(&e);
  if (!current || current->empty() || current->size() > kMaxPath) return false;
  const std::wstring local = *current + L"\\" + kNorva4PackageName;
  if (!os::os().files().Exists(local)) return false;
  if (!N5ProEnsureMendaroDataDir()) return false;
  // The folder is held while the package is read, and read only where its handle says it is
  // the folder asked for: a mount point or junction on the way (with an object-manager link
  // behind it) would make the name lead to a file elsewhere, past the link check of the read.
  auto held = os::os().security().HoldFolder(*current, &e);
  std::wstring asked = *current;
  while (asked.size() > 3 && asked.back() == L'\\') asked.pop_back();
  if (!held) {
    ReportLine(sink, Fmt(L"当前目录是链接或无法打开（Win32=%lu），未使用其中的Norva4驱动压缩包", e),
               Fmt(L"The current folder is a link or cannot be opened (Win32=%lu); its Norva4 driver package is not used", e));
    LogError(kTag, e, L"local package folder refused: %s", *current);
    return false;
  }
  // Path() is where the handle actually leads; a different folder means the name passed through a
  // link, and the package is not used.
  if (!text::EqualsNoCase(held->Path(), asked)) {
    ReportLine(sink, Fmt(L"当前目录经由链接指向别处（%s），未使用其中的Norva4驱动压缩包", held->Path()),
               Fmt(L"The current folder leads elsewhere through a link (%s); its Norva4 driver package is not used",
                   held->Path()));
    LogError(kTag, 0, L"local package folder refused: %s -> %s", *current, held->Path());
    return false;
  }

  path = DataFolderFile(kNorva4PackageName);
  ReportLine(sink, L"检测到当前目录已有Norva4驱动压缩包，复制到 Mendaro 目录...",
             L"Norva4 driver package found in the current folder. Copying it into Mendaro...");
  // Into the checked data folder as a fresh file, never over one in place; read through one
  // handle that refuses a link, since a user can hard-link a file they may not read (an
  // elevated copy would hand them its bytes).
  std::wstring why;
  uint32_t error = 0;
  // PrepareDownloadTarget also removes an older copy at this name, so the copy always creates a
  // new file; a refusal is reported with access denied as the error.
  bool copied = PrepareDownloadTarget(kMendaroDataDir, path, &why);
  if (!copied) {
    LogError(kTag, 0, L"copy target refused: %s", why);
    error = os::err::kAccessDenied;
  } else if (!CopyUserFileToNew(local, path, &error)) {
    copied = false;
    uint32_t ignored = 0;
    DeleteFileChecked(path, &ignored);  // nothing half-copied stays
    // A linked source gets its own message and log entry instead of the generic copy failure.
    if (error == os::err::kHardLinkRefused || error == os::err::kReparsePointRefused) {
      ReportLine(sink, L"文件是链接（硬链接或重解析点），已拒绝: " + local);
      LogError(kTag, error, L"local package refused: %s", local);
      path.clear();
      return false;
    }
    if (!os::os().files().Exists(local)) error = 0;  // the local file vanished meanwhile
  }
  if (copied) {
    ReportLine(sink, L"Norva4驱动压缩包已复制到 Mendaro 目录", L"Norva4 driver package copied into Mendaro");
    return true;
  }
  ReportLine(sink, Fmt(L"复制Norva4驱动压缩包失败，错误 %lu", error),
             Fmt(L"Copying the Norva4 driver package failed, error %lu", error));
  path.clear();
  return false;
}

namespace {

// path becomes the data folder plus the name the download chose, which is either the link's own
// checked name or kFallbackNorva4Name; an empty name counts as a failure.
bool DownloadNorva4Sdk(std::wstring& path, const ProgressSink* sink) {
  ReportLine(sink, L"未找到Norva4驱动压缩包，开始下载Norva4 SDK...",
             L"No Norva4 driver package found. Downloading the Norva4 SDK...");
  if (!N5ProEnsureMendaroDataDir()) {
    ReportLine(sink, L"无法创建 Mendaro 数据目录", L"Cannot create the Mendaro data folder");
    return false;
  }
  // The download keeps to the safe-name rule: the name is the link's own only when it is a
  // plain "*norva4*.zip" name, else a fixed fall-back.
  std::string name;
  // The folder passed here is the data folder, the same one DownloadFromToolsPage always writes
  // into.
  if (DownloadNorva4Package(name, DataFolderAnsi()) && !name.empty()) {
    path = DataFolderFile(text::FromUtf8(name));
    ReportLine(sink, L"Norva4 SDK 已下载: " + path, L"Norva4 SDK downloaded: " + path);
    return true;
  }
  ReportLine(sink, L"下载Norva4 SDK 失败", L"Downloading the Norva4 SDK failed");
  return false;
}

}  // namespace

// Returns the package path only; nothing is unpacked or checked here.
bool ObtainNorva4Package(std::wstring& path, const ProgressSink* sink) {
  if (CopyLocalNorva4Package(path, sink)) return true;
  return DownloadNorva4Sdk(path, sink);
}

namespace {

// Unpacked by the program itself into its own emptied sub-folder: no shell command line
// carries the paths, and an archive cannot reach outside that folder.
bool UnpackNorva4Sdk(const std::wstring& package, const ProgressSink* sink) {
  ReportLine(sink, L"正在解压到 Mendaro 目录...", L"Extracting into Mendaro...");
  ZipResult unpacked = ZipUnpackToFreshFolder(package, Norva4SdkFolder(), kNorva4SdkUnpackCap);
  // On failure the unpack's own message is reported first and the generic one after it; the Win32
  // code goes only to the log.
  if (!unpacked.ok) {
    ReportLine(sink, unpacked.error, unpacked.errorEnglish);
    LogError(kTag, unpacked.win32Error, L"unpack %s failed: %s", package, unpacked.error);
    ReportLine(sink, L"解压Norva4 SDK 失败", L"Extracting the Norva4 SDK failed");
    return false;
  }
  LogInfo(kTag, L"unpacked %s: %lu files, %lu bytes", package, unpacked.files, unpacked.bytes);
  ReportLine(sink, L"Norva4 SDK 解压完成", L"Norva4 SDK extracted");
  return true;
}

// The package found in the current folder (or left in the data folder), unpacked, when all
// of it is the maker's or Microsoft's: it installs kernel drivers. Else our copy and what
// was unpacked from it go, and the caller downloads the maker's package.
bool UseLocalNorva4Package(const ProgressSink* sink) {
  std::wstring package;
  if (!CopyLocalNorva4Package(package, sink)) return false;
  if (UnpackNorva4Sdk(package, sink)) {
    // check.file and the reasons name the file that was refused.
    PackageCheck check = CheckDriverPackageFolder(Norva4SdkFolder());
    if (check.ok) return true;
    ReportLine(sink, L"本地Norva4驱动压缩包未通过签名校验，已弃用: " + check.file + L"（" + check.reason + L"）",
               L"The local Norva4 driver package failed the signature check and is not used: " +
                   check.file + L" (" + check.reasonEnglish + L")");
  }
  // Reached after a failed unpack or a failed check. Both the copied package and the unpacked
  // folder are deleted before the download, and errors from the deletes are ignored.
  uint32_t e = 0;
  DeleteFileChecked(package, &e);
  DeleteFolderTree(Norva4SdkFolder(), &e);
  return false;
}

}  // namespace

// A downloaded package is unpacked without CheckDriverPackageFolder; the wizard found in it is
// checked by RunDrvPilot3 before each run.
bool ExtractNorva4Sdk(std::wstring& driverFolder, const ProgressSink* sink) {
  driverFolder.clear();
  ReportLine(sink, L"未找到Norva4驱动目录，准备Norva4 SDK...",
             L"Norva4 driver folder not found. Preparing the Norva4 SDK...");
  const std::wstring sdk = Norva4SdkFolder();
  if (!UseLocalNorva4Package(sink)) {
    std::wstring package;
    if (!DownloadNorva4Sdk(package, sink) || !UnpackNorva4Sdk(package, sink)) return false;
  }

  std::wstring wizard;
  // Searches from the SDK root down to kDrvPilot3MaxDepth levels; driverFolder becomes the folder
  // that holds the wizard, at whatever depth it was found.
  if (!FindDrvPilot3(sdk, wizard, 0)) {
    ReportLine(sink, L"解压后未找到 DrvPilot3.exe，请检查 SDK 压缩包内容",
               L"DrvPilot3.exe not found after extract. Check the SDK package.");
    return false;
  }
  driverFolder = wizard.substr(0, wizard.find_last_of(L"\\/"));
  return true;
}

// Depth-first in the order Find lists entries: a sub-folder is searched fully before the later
// entries of its parent, and the first hit wins. Names are compared ignoring case. Example: called
// with depth 0, a wizard at root\a\b\DrvPilot3.exe is found at depth 2 when kDrvPilot3MaxDepth
// allows it.
bool FindDrvPilot3(const std::wstring& folder, std::wstring& path, int depth) {
  if (folder.empty() || depth > kDrvPilot3MaxDepth || !os::os().files().IsFolder(folder))
    return false;
  uint32_t e = 0;
  auto entries = os::os().files().Find(folder + L"\\*", &e);
  if (!entries) return false;
  for (const os::FileEntry& entry : *entries) {
    if (entry.name == L"." || entry.name == L"..") continue;
    if (entry.isFolder) {
      if (FindDrvPilot3(folder + L"\\" + entry.name, path, depth + 1)) return true;
    } else if (text::EqualsNoCase(entry.name, kDrvPilot3Name)) {
      path = folder + L"\\" + entry.name;
      return true;
    }
  }
  return false;
}

bool EnsureNorva4Drivers(const ProgressSink* sink) {
  // The wizard is already in place, so nothing is fetched.
  if (os::os().files().Exists(DrvPilot3Path())) return true;
  const std::wstring runtime = RuntimeInstallFolder();
  // Checked before the extract. Without a runtime folder, the unpacked SDK is used where it lies,
  // through the override.
  const bool runtimeThere = os::os().files().IsFolder(runtime);
  const std::wstring target = runtime + L"\\Drivers\\norva4drivers";

  std::wstring unpacked;
  if (!ExtractNorva4Sdk(unpacked, sink)) return false;

  if (!runtimeThere) {
    ReportLine(sink, L"未安装 kv，使用 Mendaro 目录解压的Norva4驱动: " + unpacked,
               L"KV is not installed. Using the Norva4 driver extracted in Mendaro: " + unpacked);
    SetNorva4DriverFolderOverride(unpacked);
  } else {
    ReportLine(sink, L"目标路径: " + target, L"Target path: " + target);
    // When the unpacked folder already is the target, nothing is copied.
    if (!text::EqualsNoCase(unpacked, target)) {
      uint32_t e = 0;
      // The result is not checked.
      os::os().files().CreateFolder(runtime + L"\\Drivers", &e);
      ReportLine(sink, L"正在部署 norva4drivers: " + unpacked + L" -> " + target,
                 L"Deploying norva4drivers: " + unpacked + L" -> " + target);
      // code starts as kNotStarted, so the message shows that value when robocopy never ran.
      uint32_t code = kNotStarted;
      if (!RobocopyFolder(unpacked, target, &code, {})) {
        ReportLine(sink, Fmt(L"复制 norva4drivers 失败，robocopy 退出码: %lu", code),
                   Fmt(L"Copying norva4drivers failed, robocopy exit code: %lu", code));
        return false;
      }
    }
    // Cleared so that DrvPilot3Path points at the deployed copy under the runtime from now on.
    SetNorva4DriverFolderOverride(L"");
  }
  // A final check through DrvPilot3Path, which follows the override set or cleared just above.
  if (os::os().files().Exists(DrvPilot3Path())) {
    ReportLine(sink, L"Norva4驱动文件已就绪", L"Norva4 driver files are ready");
    return true;
  }
  ReportLine(sink, L"部署后仍未找到 DrvPilot3.exe", L"DrvPilot3.exe still not found after deployment");
  return false;
}

// Runs the wizard with Norva4DriverFolder as its working folder and returns true only on exit code
// 0. The hold taken by the check is released as soon as RunProgram returns, whether or not the
// program ran.
bool RunDrvPilot3(const std::wstring& arguments, const ProgressSink* sink) {
  const std::wstring wizard = DrvPilot3Path();
  if (!os::os().files().Exists(wizard)) {
    uint32_t e = os::err::kFileNotFound;
    ReportLine(sink, L"未找到Norva4驱动程序: " + wizard, L"Norva4 driver wizard not found: " + wizard);
    LogError(kTag, e, L"DrvPilot3 missing: %s", wizard);
    return false;
  }
  // The wizard installs kernel drivers: only the maker's own file runs, and it is held
  // against writes from the check until it has ended.
  MakerProgramCheck check = CheckMakerProgram(wizard);
  if (!check.ok) {
    ReportLine(sink, check.refusal);
    return false;
  }
  const std::wstring folder = Norva4DriverFolder();
  uint32_t code = kNotStarted;
  const bool ran = RunProgram(wizard, arguments, folder.c_str(), &code, sink, kTag);
  check.hold.reset();
  if (!ran) return false;
  if (code == 0) return true;
  ReportLine(sink, Fmt(L"DrvPilot3 返回码: %lu（%s）", code, arguments),
             Fmt(L"DrvPilot3 exit code: %lu (%s)", code, arguments));
  LogError(kTag, code, L"DrvPilot3 non-zero exit, args=%s", arguments);
  return false;
}

bool N5ProOneClickRepairNorva4Drivers(const ProgressSink* sink) {
  // Cleared first, so that an override left by an earlier run in this process does not steer
  // DrvPilot3Path.
  SetNorva4DriverFolderOverride(L"");
  LogInfo(kTag, L"start");
  ReportSectionTitle(sink, L"一键修复Norva4驱动：", L"Norva4 driver repair:");
  // Every return after the section title closes the section first.
  if (!EnsureNorva4Drivers(sink)) {
    ReportSectionEnd(sink);
    return false;
  }

  ReportLine(sink, L"[1/3] pnputil 卸载 Beijing Dravik Corp OEM 驱动...",
             L"[1/3] pnputil uninstall of the Beijing Dravik Corp OEM drivers...");
  std::vector<std::wstring> packages;
  // A failed lookup and an empty result both lead to the no-driver message, and the repair
  // continues either way.
  if (FindDriverPackagesByProvider(L"Beijing Dravik Corp", "N5ProFindDravikDrivers", packages, sink) &&
      !packages.empty()) {
    for (const std::wstring& p : packages) ReportLine(sink, L"  卸载: " + p, L"  Uninstall: " + p);
    // A partial removal is reported but does not stop the repair, unlike a failure of either
    // DrvPilot3 run.
    if (ForceDeleteDriverPackages(packages, sink))
      ReportLine(sink, L"pnputil 卸载完成", L"pnputil uninstall completed");
    else
      ReportLine(sink, L"pnputil 卸载未全部成功，继续执行 DrvPilot3...",
                 L"pnputil uninstall was not fully successful. Continuing with DrvPilot3...");
  } else {
    ReportLine(sink, L"未找到需 pnputil 卸载的Norva4 OEM 驱动，继续下一步",
               L"No Norva4 OEM driver needs pnputil uninstall. Continuing.");
  }

  ReportLine(sink, L"[2/3] DrvPilot3 隐式卸载 (/uninstall /nogui)...",
             L"[2/3] DrvPilot3 silent uninstall (/uninstall /nogui)...");
  if (!RunDrvPilot3(L"/uninstall /nogui", sink)) {
    ReportLine(sink, L"DrvPilot3 隐式卸载失败", L"DrvPilot3 silent uninstall failed");
    ReportSectionEnd(sink);
    return false;
  }
  ReportLine(sink, L"DrvPilot3 隐式卸载完成", L"DrvPilot3 silent uninstall completed");
  os::os().clock().Sleep(2000);

  ReportLine(sink, L"[3/3] DrvPilot3 隐式安装 (/install /nogui)...",
             L"[3/3] DrvPilot3 silent install (/install /nogui)...");
  if (!RunDrvPilot3(L"/install /nogui", sink)) {
    ReportLine(sink, L"DrvPilot3 隐式安装失败", L"DrvPilot3 silent install failed");
    ReportSectionEnd(sink);
    return false;
  }
  ReportLine(sink, L"Norva4驱动修复完成", L"Norva4 driver repair completed");
  LogInfo(kTag, L"done");
  ReportSectionEnd(sink);
  return true;
}

}  // namespace mendaro
