/*
 * Works out at start-up which installer files a later repair will need, fetches the missing ones
 * into the data folder, and at exit deletes a downloaded installer only while its SHA-256 still
 * matches. DecideInstallerNeeds reads the dongle summary and the folders.
 * PrepareRuntimeInstallerAtStartup acts on those needs in a fixed order: local installer, existing
 * driver folder, the offline check, the package fetch, then the installer download. Each outcome
 * goes to the sink inside one section. The hash it records is what
 * DeleteStartupInstallerIfUnchanged compares against at exit.
 */
#include "runtime/startup_installer.h"

#include "core/file_ops.h"
#include "core/repair_log.h"
#include "runtime/norva4_repair.h"
#include "os/Os.h"
#include "os/text.h"
#include "runtime/installer_source.h"

namespace mendaro {

namespace {

constexpr const char* kTag = "PrepareRuntimeInstallerAtStartup";

// False when the current folder cannot be read or is empty, so no path is built from a missing
// folder.
bool LocalNorva4PackageInCurrentFolder() {
  uint32_t e = 0;
  auto current = os::os().launcher().CurrentFolder(&e);
  if (!current || current->empty()) return false;
  return os::os().files().Exists(*current + L"\\" + kNorva4PackageName);
}

// The package counts as at hand in the data folder or in the current folder.
bool Norva4PackageAtHand() {
  return !FindNorva4PackageIn(kMendaroDataDir).empty() || LocalNorva4PackageInCurrentFolder();
}

// An empty string when the file could not be hashed; callers treat empty as unknown.
std::string Sha256Of(const std::wstring& path) {
  os::VerifiedFile v = os::os().verification().Verify(path, false);
  return v.result.hashed ? v.result.sha256 : std::string();
}

}  // namespace

// At most one of the two early flags is returned. Otherwise both need flags can be set: a Norva4
// and a Norva5 dongle with no driver folder and an empty data folder set needNorva4Package and
// needRuntimeInstaller.
InstallerNeeds DecideInstallerNeeds(const UsbDongleSummary& dongles) {
  InstallerNeeds needs;
  std::wstring name;
  if (FindInstallerInCurrentFolder(name)) {
    needs.inCurrentFolder = 1;
    return needs;
  }
  if (dongles.hasNorva4) {
    const bool driverFolder = HasNorva4DriverFolder();
    // A Norva4 dongle alone with its driver folder needs nothing more; with a Norva5 beside it,
    // the runtime installer is still checked below.
    if (!dongles.hasNorva5 && driverFolder) {
      needs.norva4DriversPresent = 1;
      return needs;
    }
    if (!driverFolder && FindNorva4PackageIn(kMendaroDataDir).empty()) needs.needNorva4Package = 1;
  }
  // A Norva5 dongle or no dongle at all needs the runtime installer; a Norva4-only set never does.
  if ((dongles.hasNorva5 || !dongles.hasAny) && FindRuntimeInstallerIn(kMendaroDataDir).empty())
    needs.needRuntimeInstaller = 1;
  return needs;
}

StartupInstallerResult PrepareRuntimeInstallerAtStartup(const ProgressSink* sink, bool offline,
                                                        const UsbDongleSummary& dongles) {
  StartupInstallerResult r;
  ReportSectionTitle(sink, L"启动初始化：", L"Startup initialization:");
  // The data folder must exist before the lookups and downloads that use it.
  N5ProEnsureMendaroDataDir();
  const InstallerNeeds needs = DecideInstallerNeeds(dongles);
  LogInfo(kTag, L"needs: inCurrentFolder=%u norva4DriversPresent=%u needRuntimeInstaller=%u "
                L"needNorva4Package=%u offline=%d",
          needs.inCurrentFolder, needs.norva4DriversPresent, needs.needRuntimeInstaller,
          needs.needNorva4Package, offline ? 1 : 0);

  // Every return goes through here, so the section opened above is always closed for the sink.
  auto finish = [&]() -> StartupInstallerResult {
    ReportSectionEnd(sink);
    return r;
  };

  std::wstring localName;
  uint32_t e = 0;
  auto current = os::os().launcher().CurrentFolder(&e);
  // The installer is looked up again and not taken from the flag, so the name and folder in the
  // path come from this moment; if either lookup fails now, the later steps run instead.
  if (needs.inCurrentFolder && current && FindInstallerInCurrentFolder(localName)) {
    r.ready = 1;
    r.usedLocalInstaller = 1;
    r.installerPath = *current + L"\\" + localName;
    ReportLine(sink, L"已获取到本地安装包：" + localName, L"Local installer found: " + localName);
    return finish();
  }
  if (needs.norva4DriversPresent) {
    r.ready = 1;
    r.norva4DriversPresent = 1;
    ReportLine(sink, L"检测到Norva4加密狗且驱动目录已存在，初始化完成",
               L"Norva4 dongle detected and its driver folder exists. Initialization completed");
    return finish();
  }

  // Offline, the run fails up front only when a needed file is absent; needs already met by files
  // at hand pass through.
  if (offline) {
    const bool packageMissing = needs.needNorva4Package && !Norva4PackageAtHand();
    const bool installerMissing =
        needs.needRuntimeInstaller && FindRuntimeInstallerIn(kMendaroDataDir).empty();
    if (packageMissing || installerMissing) {
      ReportLine(sink, L"当前网络离线，无法自动下载所需安装包",
                 L"The network is offline; the required packages cannot be downloaded automatically");
      r.failed = 1;
      return finish();
    }
  }

  if (needs.needNorva4Package) {
    ReportLine(sink, L"检测到Norva4加密狗，准备Norva4 SDK 到 Mendaro 目录...",
               L"Norva4 dongle detected. Preparing the Norva4 SDK in Mendaro...");
    // Read before ObtainNorva4Package, so norva4PackageFetchedNow is 1 only when the package was
    // not at hand beforehand.
    const bool hadPackage = Norva4PackageAtHand();
    std::wstring package;
    if (!ObtainNorva4Package(package, sink)) {
      r.failed = 1;
      return finish();
    }
    r.norva4PackagePath = package;
    r.norva4PackageFetchedNow = hadPackage ? 0 : 1;
  }

  if (needs.needRuntimeInstaller) {
    if (dongles.hasNorva5)
      ReportLine(sink, L"检测到Norva5加密狗，正在下载 kv 安装包到 Mendaro 目录...",
                 L"Norva5 dongle detected. Downloading the KV installer into Mendaro...");
    else
      ReportLine(sink, L"未检测到加密狗，正在下载 kv 安装包到 Mendaro 目录...",
                 L"No dongle detected. Downloading the KV installer into Mendaro...");
    std::string name;
    // An empty name is a failure too, since the installer path is built from it.
    if (!DownloadRuntimeInstaller(name, DataFolderAnsi()) || name.empty()) {
      ReportLine(sink, L"下载 kv 失败", L"Failed to download KV");
      r.failed = 1;
      return finish();
    }
    r.runtimeInstallerDownloaded = 1;
    r.installerPath = std::wstring(kMendaroDataDir) + L"\\" + text::FromUtf8(name);
    // Hashed right after the download. If it cannot be hashed the value is empty, and the exit
    // step then keeps the file.
    r.downloadedInstallerSha256 = Sha256Of(r.installerPath);
    ReportLine(sink, L"kv 安装包下载完成", L"KV installer downloaded");
  }

  // Nothing had to be fetched, so the paths record what the data folder already holds, which may
  // be empty.
  if (!needs.needNorva4Package && !needs.needRuntimeInstaller) {
    r.installerPath = FindRuntimeInstallerIn(kMendaroDataDir);
    r.norva4PackagePath = FindNorva4PackageIn(kMendaroDataDir);
    ReportLine(sink, L"Mendaro 目录已有所需文件，初始化完成",
               L"Mendaro folder already has the required files. Initialization completed");
  }
  r.ready = 1;
  return finish();
}

ExitDeleteOutcome DeleteStartupInstallerIfUnchanged(const std::wstring& path,
                                                    const std::string& sha256,
                                                    uint32_t* error) {
  // The error stays 0 except on Failed, where it holds the delete's error.
  if (error) *error = 0;
  auto& files = os::os().files();
  uint32_t e = 0;
  // Gone already: the delete says so with its own error.
  if (!files.Exists(path)) {
    if (files.Delete(path, &e)) return ExitDeleteOutcome::Deleted;
    if (error) *error = e;
    return ExitDeleteOutcome::Failed;
  }
  // Unknown at download time counts as changed: a file we cannot recognise is not ours to
  // delete.
  const std::string now = Sha256Of(path);
  if (sha256.empty() || now != sha256) {
    LogInfo(kTag, L"installer kept at exit, it is no longer the file this start downloaded: %s",
            path);
    return ExitDeleteOutcome::Changed;
  }
  if (files.Delete(path, &e)) return ExitDeleteOutcome::Deleted;
  if (error) *error = e;
  return ExitDeleteOutcome::Failed;
}

}  // namespace mendaro
