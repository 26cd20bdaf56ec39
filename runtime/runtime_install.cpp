/*
 * Installs, reinstalls and removes the maker's runtime and its Korvel service.
 * N5ProCheckAndInstallKorvel is the main path: it finds an installer, passes it through
 * ObtainTrustedInstaller, removes a copy installed in a non-default folder, and runs the silent
 * install through InstallWithDowngradeHandling. That install turns exit code 3 into
 * uninstall-then-install and code 2 into one retry with a freshly downloaded installer. It then
 * makes sure the service runs, repairing ProgramData permissions once if needed.
 * N5ProRepairPrepare runs before a repair to clear drivers, service files and leftovers, and
 * uninstalls only a copy found outside the default folder.
 */
#include "runtime/runtime_install.h"

#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/process_runner.h"
#include "core/repair_log.h"
#include "core/service_control.h"
#include "drivers/driver_store.h"
#include "drivers/programdata_access.h"
#include "os/Os.h"
#include "os/shell_start_notice.h"
#include "os/text.h"
#include "runtime/installer_source.h"
#include "core/trust/program_check.h"
#include "runtime/win7_strategy.h"
#include "core/ui_language.h"

namespace mendaro {

namespace {

constexpr const wchar_t* kInstallerStartedText = L"安装程序已启动，等待安装完成...";
constexpr const wchar_t* kInstallerStartedEnglish = L"Installer started, waiting for installation to finish...";

// Log tags, one for each public entry point, so each log line names the step that wrote it.
constexpr const char* kPrepareTag = "N5ProRepairPrepare";
constexpr const char* kInstallTag = "N5ProCheckAndInstallKorvel";
constexpr const char* kRunTag = "N5ProRunInstaller";
constexpr const char* kElevatedTag = "N5ProRunElevatedProcessAndWait";
constexpr const char* kUninstallTag = "N5ProRunKVUninstaller";

// Installers below this version get no uninstall-then-reinstall offer on exit code 3; compared
// element by element in VersionBelow.
constexpr uint32_t kReinstallFloor[4] = {2, 7, 1, 67493};
// The compatible installer's version; a file parsed to exactly this version counts as the
// compatible installer even under another name.
constexpr uint32_t kCompatibleVersion[4] = {2, 4, 0, 55305};

std::wstring FileNamePart(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

InstallResult Result(int32_t code, const std::wstring& message, bool succeeded) {
  InstallResult r;
  r.code = code;
  r.message = message;
  r.succeeded = succeeded;
  return r;
}

void StopKorvelServiceByCommand(const char* tag, bool logOutput) {
  std::wstring output;
  N5ProExecuteCommand(L"sc stop \"" + std::wstring(kKorvelServiceName) + L"\"", output);
  if (logOutput) LogDebug(tag, L"sc stop output: %s", output);
}

// True only for a file directly inside the data folder, compared case-insensitively:
// kMendaroDataDir\run\x.exe is false because a separator follows the prefix.
bool InDataFolder(const std::wstring& path) {
  std::wstring folder = std::wstring(kMendaroDataDir) + L"\\";
  return text::StartsWithNoCase(path, folder) &&
         path.find_first_of(L"\\/", folder.size()) == std::wstring::npos;
}

// Compares like a dictionary: the first differing element decides, so {2,4,0,55305} is below
// {2,7,1,67493} at index 1, whatever the last elements are. Equal versions are not below.
bool VersionBelow(const uint32_t a[4], const uint32_t b[4]) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

// Digits only, each number within 32 bits: a sign, blank or fifth number is no version.
bool ReadFourNumbers(const std::wstring& s, uint32_t out[4]) {
  // Worked cases: "2.7.1" fails because no dot follows the third number, and "2.7.1.5.9" fails
  // because text remains. Checking against 32 bits after each digit keeps the 64-bit accumulator
  // from ever overflowing.
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= s.size() || s[at] != L'.') return false;
      ++at;
    }
    uint64_t v = 0;
    size_t begin = at;
    while (at < s.size() && s[at] >= L'0' && s[at] <= L'9') {
      v = v * 10 + static_cast<uint64_t>(s[at] - L'0');
      if (v > 0xFFFFFFFFull) return false;
      ++at;
    }
    if (at == begin) return false;
    out[i] = static_cast<uint32_t>(v);
  }
  return at == s.size();
}

// The downgrade question and its answer, shared by the first install and the retry after
// exit code 2: exit code 3 never leads to an uninstall the user did not agree to.
InstallResult HandleExitCode3(const std::wstring& path, const InstallResult& r,
                              const ProgressSink* sink) {
  uint32_t v[4] = {};
  if (SupportsReinstallFlow(path)) {
    if (ParseInstallerVersion(path, v))
      ReportLine(sink, Fmt(L"安装包版本: %u.%u.%u.%u", v[0], v[1], v[2], v[3]));
    int answer = ShowBox(sink ? sink->window : nullptr,
                         {L"安装包版本低于本机已安装版本，需要先卸载再安装。\r\n\r\n是否确认继续？",
                          L"The installer is older than the installed version; uninstall first, then "
                          L"install.\r\n\r\nContinue?"},
                         {L"提示", L"Notice"}, os::kMbYesNo | os::kMbIconQuestion);
    if (answer == os::kIdYes) return UninstallThenInstall(path, sink);
    ReportLine(sink, L"用户取消卸载后重装",
               L"The user cancelled the uninstall and reinstall");
    LogInfo(kRunTag, L"user declined uninstall-reinstall");
    // Declined: the first result, still code 3, goes back to the caller unchanged.
    return r;
  }
  // No reinstall flow: either the version parses but is below kReinstallFloor, or it cannot be
  // parsed. Only the reason differs, and code 3 is returned as it came.
  if (ParseInstallerVersion(path, v))
    ReportLine(sink, Fmt(L"安装包版本 %u.%u.%u.%u 低于 %u.%u.%u.%u，不支持降级重装流程，请更换更高版本安装包",
                         v[0], v[1], v[2], v[3], kReinstallFloor[0], kReinstallFloor[1],
                         kReinstallFloor[2], kReinstallFloor[3]),
               Fmt(L"Installer version %u.%u.%u.%u is below %u.%u.%u.%u; a downgrade reinstall is not supported. "
                   L"Use a newer installer",
                   v[0], v[1], v[2], v[3], kReinstallFloor[0], kReinstallFloor[1], kReinstallFloor[2],
                   kReinstallFloor[3]));
  else
    ReportLine(sink, L"无法从安装包文件名解析版本，不支持降级重装提示",
               L"The installer's version cannot be read from its file name; no downgrade reinstall offered");
  return r;
}

}  // namespace

// Under the compatible strategy never the tools page's latest, which that system cannot take.
bool DownloadFreshInstaller(std::wstring& path, const ProgressSink* sink) {
  // Strategy 2 is the compatible one. Any earlier compatible installer is deleted first, so the
  // acquisition fetches a new file instead of finding the old one; whether the delete worked is
  // not checked.
  if (Win7RuntimeStrategy() == 2) {
    uint32_t e = 0;
    os::os().files().Delete(std::wstring(kMendaroDataDir) + L"\\" + kCompatibleInstallerName, &e);
    return AcquireCompatibleInstaller(path, sink);
  }
  std::string name;
  if (!DownloadRuntimeInstaller(name, DataFolderAnsi())) return false;
  // The download reports only a file name, in UTF-8, relative to the data folder.
  path = std::wstring(kMendaroDataDir) + L"\\" + text::FromUtf8(name);
  return true;
}

// The checks run in order and the first failing one gives the reason. An unreadable file wins over
// a missing signature, which wins over an invalid one, then a foreign signer, then a foreign
// product. Empty product or version fields show as 无 or none.
TextPair InstallerRefusalReason(const std::wstring& path, const os::FileVerification& v) {
  const std::wstring name = FileNamePart(path);
  if (!v.opened || !v.hashed) return {name + L" 无法读取", name + L" cannot be read"};
  if (v.trustResult == os::trust::kNoSignature)
    return {name + L" 没有数字签名，不是厂商发布的安装程序", name + L" carries no signature; it is not the maker's installer"};
  if (!v.signatureValid())
    return {name + L" 的数字签名无效或文件已被改动", name + L" has a signature that is not valid, or was changed"};
  if (!IsMakerSignerName(v.signerSubject))
    return {name + L" 的签名者是 " + v.signerSubject + L"，不是厂商",
            name + L" is signed by " + v.signerSubject + L", not by the maker"};
  const std::wstring product = v.productName.empty() ? std::wstring(L"无") : v.productName;
  const std::wstring productEn = v.productName.empty() ? std::wstring(L"none") : v.productName;
  const std::wstring version = v.fileVersion.empty() ? std::wstring(L"无") : v.fileVersion;
  const std::wstring versionEn = v.fileVersion.empty() ? std::wstring(L"none") : v.fileVersion;
  return {name + L" 不是预期的程序（产品名 " + product + L"，版本 " + version + L"）",
          name + L" is not the expected program (product " + productEn + L", version " + versionEn + L")"};
}

// An empty verb runs the program the shell's default way. "runas" asks for elevation; an elevation
// state that cannot be read counts as not elevated.
std::wstring ElevationVerb() {
  if (IsUserAdmin()) return L"";
  auto elevated = os::os().processes().TokenIsElevated();
  if (elevated && *elevated) return L"";
  return L"runas";
}

std::wstring InstallerExitCodeText(uint32_t code) {
  // Success returns the plain success text; any other code gets the prefix. For example, 3 gives
  // "错误码: 3,已安装版本高于当前版本", and an unlisted code such as 7 falls to 未知错误.
  if (code == 0) return kInstalledSuccessText;
  const wchar_t* text;
  switch (code) {
    case 2:
      text = L"未知错误\r\n① kv安装包可能不完整\r\n② kv_cloud.xml 写入失败，请删除 "
             L"ProgramData/korvel/common/kv_cloud.xml 后重试";
      break;
    case 3: text = L"已安装版本高于当前版本"; break;
    case 4: text = L"无法终止运行中进程，重启电脑后重新安装"; break;
    case 5: text = L"安装文件丢失"; break;
    case 6: text = L"x64系统驱动文件重命名失败"; break;
    case 55: text = L"请重启电脑！安装服务失败，服务已被标记为删除状态"; break;
    case 257: text = L"当前操作系统需要升级（如 SP0 升级到 SP1)"; break;
    case 258: text = L"当前操作系统需要安装支持 SHA-2 签名的补丁"; break;
    case 259: text = L"当前操作系统不包含信任的根证书，需要升级根证书"; break;
    default: text = L"未知错误"; break;
  }
  return Fmt(L"错误码: %lu,", code) + text;
}

// The version is read from the text after the last underscore before ".exe" (lower or upper case).
// For example, "kv_2.7.1.67493.exe" has its underscore at 2 and ".exe" at 14, so it reads
// "2.7.1.67493". On failure the output array is left untouched.
bool ParseInstallerVersion(const std::wstring& path, uint32_t version[4]) {
  std::wstring name = FileNamePart(path);
  if (name.empty()) return false;
  size_t ext = name.find(L".exe");
  if (ext == std::wstring::npos) ext = name.find(L".EXE");
  size_t from = std::min(ext, name.size() - 1);
  size_t underscore = name.rfind(L'_', from);
  if (underscore == std::wstring::npos) return false;
  size_t end = from;  // the extension, or the last character when there is none
  if (end <= underscore) return false;
  uint32_t v[4];
  if (!ReadFourNumbers(name.substr(underscore + 1, end - underscore - 1), v)) return false;
  for (int i = 0; i < 4; ++i) version[i] = v[i];
  return true;
}

bool SupportsReinstallFlow(const std::wstring& path) {
  uint32_t v[4];
  // An unparsable name never supports the flow. The compatible installer, 2.4.0.55305, is below
  // the floor and so never supports it either.
  return ParseInstallerVersion(path, v) && !VersionBelow(v, kReinstallFloor);
}

bool IsCompatibleInstaller(const std::wstring& path) {
  // Three ways to count as compatible: the compatible file name, exactly the compatible version,
  // or running under strategy 2 whatever the file.
  if (text::EqualsNoCase(FileNamePart(path), kCompatibleInstallerName)) return true;
  uint32_t v[4];
  if (ParseInstallerVersion(path, v) && !VersionBelow(v, kCompatibleVersion) &&
      !VersionBelow(kCompatibleVersion, v))
    return true;
  return Win7RuntimeStrategy() == 2;
}

bool OpenToolsPageForUser(const ProgressSink* sink) {
  uint32_t e = 0;
  const std::wstring address = ToolsPageAddress();
  // The tool runs elevated; the page opens in the user's own browser, never an elevated one.
  if (os::os().launcher().OpenAsDesktopUser(address, &e)) return true;
  LogError(kInstallTag, e, L"tools page not opened through the desktop shell");
  ReportLine(sink, L"无法打开浏览器，请手动访问: " + address,
             L"Cannot open the browser; please visit: " + address);
  return false;
}

// path is replaced only when a fresh download passes. On any false return the caller's path is
// left as it was.
bool ObtainTrustedInstaller(std::wstring& path, const ProgressSink* sink) {
  MakerProgramCheck check = CheckMakerProgram(path);
  if (check.ok) return true;
  ReportLine(sink, check.refusal);
  // The check's hold is released before the file is deleted below.
  check.hold.reset();
  uint32_t e = 0;
  // Only a file in the data folder is deleted; an installer the user placed elsewhere is left
  // alone after it is refused.
  if (InDataFolder(path) && !os::os().files().Delete(path, &e))
    LogError(kInstallTag, e, L"refused installer not deleted: %s", path);
  std::wstring fresh;
  if (!DownloadFreshInstaller(fresh, sink)) {
    ReportLine(sink, L"重新下载 kv 安装包失败");
    return false;
  }
  MakerProgramCheck again = CheckMakerProgram(fresh);
  if (!again.ok) {
    ReportLine(sink, again.refusal);
    again.hold.reset();
    // A fresh download that fails is always deleted, since it is always in the data folder.
    os::os().files().Delete(fresh, &e);
    return false;
  }
  path = fresh;
  ReportLine(sink, L"使用 Mendaro 目录安装包: " + path);
  return true;
}

bool N5ProRunElevatedProcessAndWait(const std::wstring& programPath, uint32_t& exitCode,
                                    const ProgressSink* sink, const std::wstring& workingFolder) {
  // Preset so that a failed start never reads as exit code 0.
  exitCode = 0xFFFFFFFF;
  LogDebug(kElevatedTag, L"exe=%s params=%s hide=%d", programPath, L"/S", 1);
  std::wstring refusal;
  os::ShellRun run =
      RunCheckedMakerProgram(ElevationVerb(), programPath, L"/S", workingFolder, true, &refusal);
  if (!refusal.empty()) {
    ReportLine(sink, refusal);
    return false;
  }
  if (!run.started) {
    ReportLine(sink, Fmt(L"无法启动进程: %s，错误代码: %lu", programPath, run.error),
               Fmt(L"Cannot start the process: %s, error code: %lu", programPath, run.error));
    return false;
  }
  if (run.hasProcess) {
    exitCode = run.exitCode;
    LogDebug(kElevatedTag, L"exitCode=%lu", exitCode);
  } else {
    // The shell gave no process handle, so there is no code to read; 0 is assumed and the caller
    // judges by what follows.
    exitCode = 0;
  }
  return true;
}

bool N5ProRunKVUninstaller(const std::wstring& installFolder, const ProgressSink* sink) {
  std::wstring folder = installFolder;
  // An empty argument means the folder recorded in the registry.
  if (folder.empty()) GetKvInstallDir(folder);
  auto& files = os::os().files();
  const std::wstring uninstaller = folder + kKvUninstallerName;
  // Without a folder the name would point at the root of the current drive.
  if (folder.empty() || !files.Exists(uninstaller)) {
    ReportLine(sink, L"kv卸载程序 uninstall.exe 不存在",
               L"The KV uninstaller uninstall.exe does not exist");
    return false;
  }
  uint32_t exitCode = 0;
  // Started in System32, not in its own folder: the current folder is one place a program
  // looks for its DLLs, and an install folder on a data volume may be one users can write.
  const std::wstring system = os::os().system().FolderPath(os::Folder::System);
  if (!N5ProRunElevatedProcessAndWait(uninstaller, exitCode, sink, system)) return false;
  ReportLine(sink, L"卸载程序进程已退出",
             L"The uninstaller process has exited");
  // The uninstaller hands its work to a copy of itself and removes its own file last.
  bool gone = false;
  // Polls once a second for up to kUninstallPollRounds rounds. From round 10 on, a waiting line is
  // shown every tenth round, at about 10 s, 20 s and so on.
  for (int n = 0; n < kUninstallPollRounds; ++n) {
    if (!files.Exists(uninstaller)) {
      gone = true;
      break;
    }
    if (n != 0 && n % 10 == 0) ReportLine(sink, L"等待卸载结束...",
                                          L"Waiting for the uninstall to finish...");
    os::os().clock().Sleep(1000);
  }
  // Checked again after the last sleep, so a file removed during the final second still counts as
  // finished.
  if (!gone && files.Exists(uninstaller)) {
    ReportLine(sink, L"等待卸载超时，uninstall.exe 仍存在",
               L"Timed out waiting for the uninstall; uninstall.exe is still there");
    return false;
  }
  ReportLine(sink, L"卸载完成");
  // The file being gone is what counts (an uninstaller still there failed above); a code
  // other than 0 is only reported.
  if (exitCode != 0) {
    ReportLine(sink, Fmt(L"卸载程序返回码: %lu", exitCode),
               Fmt(L"Uninstaller exit code: %lu", exitCode));
  }
  // The service is stopped and its folder emptied even after a clean uninstall, so nothing is left
  // locked for the install that follows.
  StopKorvelServiceByCommand(kUninstallTag, false);
  if (!folder.empty()) N5ProDeleteFilesByPattern(folder + L"\\service\\*.*", sink);
  LogInfo(kUninstallTag, L"done");
  return true;
}

InstallResult N5ProRunInstaller(const std::wstring& installerPath, const std::wstring& parameters,
                                const ProgressSink* sink, int hide) {
  // An empty parameter string means a plain silent install.
  const std::wstring params = parameters.empty() ? L"/S" : parameters;
  LogInfo(kRunTag, L"params=%s hide=%d", params, hide);
  std::wstring refusal;
  // Said when the installer starts: the user waits for it (often minutes), not for us.
  bool announced = false;
  // The shell calls this once the installer process has started, so the line appears before the
  // long wait instead of after it.
  os::ScopedShellStartNotice notice([&] {
    announced = true;
    ReportLine(sink, kInstallerStartedText, kInstallerStartedEnglish);
  });
  // Run from a protected copy: a local installer may sit in Downloads or the current folder,
  // beside DLLs anyone could have put there.
  os::ShellRun run = RunMakerProgramFromProtectedCopy(ElevationVerb(), installerPath, params,
                                                      std::wstring(kMendaroDataDir) + L"\\run",
                                                      hide == 1, &refusal);
  if (!refusal.empty()) {
    ReportLine(sink, refusal);
    return Result(-1, refusal, false);
  }
  if (!run.started) {
    std::wstring t = Fmt(L"无法启动安装程序，错误代码: %lu", run.error);
    ReportLine(sink, t);
    return Result(-1, t, false);
  }
  if (!run.hasProcess) {
    // Nothing to wait for: the caller's service check decides whether it worked.
    ReportLine(sink, kStartedWithoutOutcomeText);
    LogInfo(kRunTag, L"started without a process handle");
    return Result(0, kStartedWithoutOutcomeText, false);
  }
  // For when the notice never fired but a process was waited on: the line is still shown, exactly
  // once.
  if (!announced) ReportLine(sink, kInstallerStartedText, kInstallerStartedEnglish);
  uint32_t code = run.exitCode;
  // 258 gets its own text: under strategy 1 it points at the automatic patch install, otherwise at
  // the KB packages to install by hand.
  if (code == 258) {
    LogDebug(kRunTag, L"安装退出码 258（需 SHA-2 补丁）。参考：%s",
             L"https://" + EndpointHost(Endpoint::NoticePage) + L"/notice/win7-x64-sp1.html");
    if (Win7RuntimeStrategy() == 1)
      ReportLine(sink, L"错误码: 258,当前操作系统需要安装支持 SHA-2 签名的补丁（若自动安装未生效，请手动安装程序目录 temp/ 下的 KB 补丁后再重启）");
    else
      ReportLine(sink, L"错误码: 258,当前操作系统需要安装支持 SHA-2 签名的补丁。请先确认已重启并完成 SHA-2 补丁（或手动安装当前目录 temp/ 下的 KB4490628、KB4474419）",
                 L"Error code: 258, this OS needs the patch for SHA-2 signatures. Make sure you have rebooted and the SHA-2 patch is complete (or manually install KB4490628 and KB4474419 from the temp/ folder)");
    return Result(258, L"错误码: 258,当前操作系统需要安装支持 SHA-2 签名的补丁", false);
  }
  std::wstring t = InstallerExitCodeText(code);
  ReportLine(sink, t);
  // The exit code becomes the result code; only 0 succeeds. Codes 2 and 3 are acted on by the
  // callers.
  return Result(static_cast<int32_t>(code), t, code == 0);
}

InstallResult UninstallThenInstall(const std::wstring& installerPath, const ProgressSink* sink) {
  ReportLine(sink, L"正在静默卸载，卸载完成后将自动安装，请稍候...",
             L"Uninstalling silently; the install follows automatically. Please wait...");
  LogInfo(kRunTag, L"exit3: silent uninstall wait then install");
  // An empty folder makes the uninstaller use the install folder from the registry.
  if (!N5ProRunKVUninstaller(L"", sink)) {
    ReportLine(sink, L"静默卸载失败。请手动卸载 Tessium 用户工具，或改用不低于本机已装版本的安装包。");
    // Code 3 is kept so callers see this still as the downgrade case; the message says the
    // uninstall failed.
    return Result(3, L"已安装版本高于当前版本（卸载失败，无法继续安装）", false);
  }
  ReportLine(sink, L"卸载已完成，开始静默安装...",
             L"Uninstall completed. Starting the silent install...");
  // The second run passes an extra install flag and a hidden window, unlike the first attempt.
  InstallResult r = N5ProRunInstaller(installerPath, L"/S /install_h5driver=1", sink, 1);
  // Still 3 after an uninstall means this installer cannot go in, so the tools page is offered for
  // a newer one.
  if (r.code == 3) {
    ReportLine(sink, L"卸载后安装仍返回错误码 3。请确认安装包完整，或从官网下载不低于本机版本的安装包后重试。");
    OpenToolsPageForUser(sink);
  }
  return r;
}

InstallResult InstallWithDowngradeHandling(const std::wstring& installerPath,
                                           const ProgressSink* sink) {
  InstallResult r = N5ProRunInstaller(installerPath, L"/S", sink, 0);
  if (r.code != 3) return r;
  // The compatible installer is below kReinstallFloor, so HandleExitCode3 would refuse it. It goes
  // straight to uninstall-then-install, without the question.
  if (IsCompatibleInstaller(installerPath)) {
    ReportLine(sink, L"兼容版 kv(2.4.0.55305) 安装返回错误码 3（本机版本更高），将先静默卸载再重装兼容版...");
    return UninstallThenInstall(installerPath, sink);
  }
  return HandleExitCode3(installerPath, r, sink);
}

InstallResult RetryAfterExitCode2(const InstallResult& previous, const ProgressSink* sink) {
  // Anything but a failed code 2 passes through unchanged, so callers may call this whatever the
  // result.
  if (previous.succeeded || previous.code != 2) return previous;
  ReportLine(sink, L"遇到错误码 2，正在重新下载 kv 安装包到 Mendaro 目录并重试...");
  std::wstring path;
  // The download gives a fresh file. ObtainTrustedInstaller checks it and, if it is refused,
  // deletes it and tries one more download.
  if (!DownloadFreshInstaller(path, sink)) {
    ReportLine(sink, L"重新下载 kv 安装包失败");
    // Returning the previous result keeps code 2 visible to the caller.
    return previous;
  }
  if (!ObtainTrustedInstaller(path, sink)) return previous;
  ReportLine(sink, L"使用 Mendaro 目录安装包重试: " + path);
  InstallResult r = N5ProRunInstaller(path, L"/S", sink, 0);
  if (r.code == 3) return HandleExitCode3(path, r, sink);
  return r;
}

void CheckServiceAfterInstall(const std::wstring& installerPath, InstallResult& result,
                              const ProgressSink* sink) {
  // Runs only after a reported success and with a known installer; an empty path means nothing can
  // be reinstalled.
  if (!result.succeeded || installerPath.empty()) return;
  uint32_t state = 0;
  if (FindKorvelService(nullptr, &state) && state == os::kServiceRunning) return;
  ReportLine(sink, L"安装后 Korvel Service 未运行，检查 ProgramData 访问权限...");
  // Accessible ProgramData rules out the one cause this function can repair, so it stops without
  // reinstalling.
  if (ProgramDataAccessible()) {
    ReportLine(sink, L"ProgramData 可访问，服务未运行可能另有原因，请查看 kv 安装日志");
    return;
  }
  ReportLine(sink, L"无法访问 ProgramData，尝试 takeown/icacls 修复权限...");
  if (!N5ProRepairProgramDataPermissions(sink)) {
    ReportLine(sink, L"ProgramData 权限修复失败");
    return;
  }
  // A two-second pause lets the permission change settle before the installer runs again.
  os::os().clock().Sleep(2000);
  ReportLine(sink, L"重新执行 kv 静默安装...",
             L"Running the silent KV install again...");
  // The first result is overwritten by the reinstall's, including a downgrade handled along the
  // way.
  result = InstallWithDowngradeHandling(installerPath, sink);
  if (result.succeeded) N5ProEnsureKorvelServiceAutoStart(sink);
  // Called whatever the reinstall gave, so the service is started if it was installed at all.
  N5ProEnsureKorvelServiceRunning(sink);
}

InstallResult N5ProCheckAndInstallKorvel(const ProgressSink* sink) {
  LogInfo(kInstallTag, L"start");
  ReportSectionTitle(sink, L"静默安装 kv：");
  std::wstring path = LocateRuntimeInstaller();
  InstallResult result;
  if (path.empty()) {
    ReportLine(sink, L"未找到 Korvel 安装程序，正在打开下载页面...");
    if (OpenToolsPageForUser(sink))
      ReportLine(sink, L"请下载 Tessium 用户工具并放置到程序当前目录后重试。",
                 L"Download the Tessium User Tool, put it in the program's folder and retry.");
    result = Result(-1, L"未找到安装程序", false);
  } else {
    ReportLine(sink, L"找到安装程序: " + path);
    if (!ObtainTrustedInstaller(path, sink)) {
      result = Result(-1, L"安装程序未通过校验", false);
      result.installerRefused = true;
      // Cleared so that CheckServiceAfterInstall, later in this function, skips the reinstall for
      // a refused installer.
      path.clear();
    } else {
      std::wstring registryFolder;
      // GetKvInstallDir returns true for the default folder. False with an empty folder means
      // nothing is recorded; false with a folder means a non-default place.
      bool atDefault = GetKvInstallDir(registryFolder);
      if (atDefault || registryFolder.empty()) {
        // No install folder in the registry: nothing sits in a non-default place.
        if (!atDefault) LogDebug(kInstallTag, L"当前未安装 Tessium 用户工具（注册表无安装目录）");
        result = InstallWithDowngradeHandling(path, sink);
      } else if (FolderHasEntries(registryFolder + L"\\Drivers")) {
        ReportLine(sink, L"kv已安装在非默认路径，请先卸载！",
                   L"KV is installed in a non-default folder. Uninstall it first!");
        if (N5ProRunKVUninstaller(registryFolder, sink)) result = InstallWithDowngradeHandling(path, sink);
        else result = Result(-1, L"卸载失败", false);
      } else {
        LogDebug(kInstallTag, L"当前未安装 Tessium 用户工具（非默认路径空目录）");
        result = InstallWithDowngradeHandling(path, sink);
      }
    }
  }
  if (result.succeeded) {
    N5ProEnsureKorvelServiceAutoStart(sink);
  } else if (result.code == 2) {
    result = RetryAfterExitCode2(result, sink);
    if (result.succeeded) N5ProEnsureKorvelServiceAutoStart(sink);
  }
  bool running = N5ProEnsureKorvelServiceRunning(sink);
  // An installer started without a process handle gets its outcome here: a running service turns
  // it into success, with the normal success text.
  if (!result.succeeded && result.message == kStartedWithoutOutcomeText) {
    // The service is the only outcome there is of an installer the shell did not hand over.
    if (running) {
      result = Result(0, kInstalledSuccessText, true);
      ReportLine(sink, L"Korvel Service 已运行，安装完成");
      N5ProEnsureKorvelServiceAutoStart(sink);
    } else {
      ReportLine(sink, L"安装结果未知：Korvel Service 未运行");
    }
  }
  // Runs last so that a promoted result also gets the ProgramData check.
  CheckServiceAfterInstall(path, result, sink);
  ReportSectionEnd(sink);
  LogInfo(kInstallTag, L"done code=%d", result.code);
  return result;
}

bool N5ProRepairPrepare(const ProgressSink* sink, bool& uninstalled) {
  LogInfo(kPrepareTag, L"start");
  uninstalled = false;
  // Drivers go first and the service is stopped before its files are deleted, so none of them is
  // in use when deleted.
  N5ProDeleteKorvelDrivers(sink);
  StopKorvelServiceByCommand(kPrepareTag, true);
  N5ProDeleteFilesByPattern(L"C:\\Program Files (x86)\\korvel\\kv\\service\\*.*", sink);
  N5ProDeleteFilesByPattern(L"C:\\Program Files (x86)\\korvel\\kv\\Tools\\msimg32*.*", sink);
  N5ProDeleteFilesByPattern(L"C:\\ProgramData\\korvel\\*.*", sink);
  std::wstring registryFolder;
  // No install folder in the registry counts as the default place: nothing can be installed
  // elsewhere, and the default folder's leftovers are cleaned by the install itself.
  bool atDefault = GetKvInstallDir(registryFolder) || registryFolder.empty();
  std::wstring folder = KvInstallDirOrDefault(registryFolder);
  // Leftovers are looked for both in the recorded or default folder and in the default folder
  // itself.
  bool leftovers = FolderHasEntries(folder + L"\\Drivers") ||
                   FolderHasEntries(std::wstring(kKvDefaultInstallDir) + L"\\Drivers");
  bool present = os::os().files().Exists(folder + kKvUninstallerName) || FindKorvelService(nullptr, nullptr);
  const wchar_t* leftoverLine = L"检测到 kv 目录残留，未找到 uninstall.exe，将直接执行静默安装";
  // Default place, or no leftovers: nothing to uninstall, true. The leftover line is shown only
  // when leftovers exist and neither an uninstaller nor the service is found.
  if (atDefault || !leftovers) {
    if (!present) {
      if (leftovers) ReportLine(sink, leftoverLine);
      else LogDebug(kPrepareTag, L"当前未安装 Tessium 用户工具，准备静默安装");
    }
    return true;
  }
  // Non-default leftovers but no uninstaller or service: there is nothing to run, so the install
  // just proceeds.
  if (!present) {
    ReportLine(sink, leftoverLine);
    return true;
  }
  // Set before the uninstall runs, so the caller knows an uninstall was tried even if it fails.
  // After a success, the user is asked to run the repair again instead of going on.
  uninstalled = true;
  ReportLine(sink, L"检测到已安装的 Tessium 用户工具（非默认路径），先执行卸载...");
  if (N5ProRunKVUninstaller(folder, sink)) {
    ReportLine(sink, L"卸载完成后请重新执行一键修复",
               L"After the uninstall, run the one-click repair again");
    return true;
  }
  LogError(kPrepareTag, 0, L"uninstall failed");
  return false;
}

}  // namespace mendaro
