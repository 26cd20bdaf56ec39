/*
 * Runs the one-click runtime repair. N5ProOneClickRepairNorva5Full first settles Windows 7 SP1,
 * then either the SHA-2 patches or the compatible older installer. It then calls
 * RepairAndInstallRuntime, which runs N5ProOneClickRepair to find, download or replace a checked
 * installer and prepare the machine, repeating that once when preparation uninstalled the old
 * runtime. If the service still does not run, the Winsock and TrustedInstaller repairs run behind
 * a per-run guard, followed by one more install pass. The patch state lives in the full flow's
 * locals and reaches ReportSha2FailureAdvice as references plus a download callback.
 */
#include "runtime/one_click_repair.h"

#include <algorithm>
#include <iterator>

#include "core/repair_log.h"
#include "core/service_control.h"
#include "core/trust/program_check.h"
#include "core/trust/safe_files.h"
#include "core/runtime_detect.h"
#include "os/Os.h"
#include "runtime/install_precheck.h"
#include "runtime/installer_source.h"
#include "runtime/runtime_install.h"
#include "runtime/system_repairs.h"
#include "runtime/win7_strategy.h"

namespace mendaro {

namespace {

// Log tag for the single prepare-and-check step; the tag below marks the whole flow's own log
// lines.
constexpr const char* kStepTag = "N5ProOneClickRepair";
constexpr const char* kFullTag = "N5ProOneClickRepairNorva5Full";

// Reported only when the full flow ends with the service in the running state, whether on the
// first pass or after the retry.
const wchar_t* kCompletedLine = L"一键修复Norva5完成，Korvel Service 已运行";

// The && short-circuits, so a failed lookup gives false whatever state holds; a found service
// counts only when its state equals os::kServiceRunning.
bool KorvelServiceRuns() {
  uint32_t state = 0;
  return FindKorvelService(nullptr, &state) && state == os::kServiceRunning;
}

// The state words of this flow's patch list (a staged package is installed again here).
const wchar_t* PatchLineState(PatchState state) {
  switch (state) {
    case PatchState::Installed: return L"已安装";
    case PatchState::PendingReboot: return L"已提交、待重启生效";
    case PatchState::Staged: return L"仅暂存/已被取代（将重新处理）";
    default: return L"未安装";
  }
}

// Same mapping as PatchLineState, giving the English text of each patch line; any state outside
// the three named ones reads "not installed".
const wchar_t* PatchLineStateEnglish(PatchState state) {
  switch (state) {
    case PatchState::Installed: return L"installed";
    case PatchState::PendingReboot: return L"staged, active after a reboot";
    case PatchState::Staged: return L"only staged or superseded (handled again)";
    default: return L"not installed";
  }
}

// Matches the code with or without its 0x prefix, so both "0x80240037" and a bare "80240037" in
// lastError lead to the help line.
bool Mentions80240037(const std::wstring& text) {
  return text.find(L"0x80240037") != std::wstring::npos || text.find(L"80240037") != std::wstring::npos;
}

}  // namespace

// Asks the user only on a readable Windows 7 SP0 system; a failed environment check or any other
// system returns true and the flow goes on.
bool EnsureWin7Sp1(const ProgressSink* sink) {
  Sha2PatchEngine engine;
  OsEnvironment env;
  if (!engine.CheckSystemEnvironment(env) || !engine.IsWin7Sp0(&env)) return true;
  ReportLine(sink, L"检测到 " + env.displayName + L"，需先安装 Windows 7 SP1",
             env.displayName + L" detected; Windows 7 SP1 must be installed first");
  const int choice = EnsureWin7Sp1Choice(sink);
  // Choice 3 stops the flow and choice 2 installs SP1; any other choice continues without SP1.
  if (choice == 3) {
    ReportLine(sink, L"未安装 Windows 7 SP1，Norva5一键修复已中止。请先升级到 SP1 后再运行本工具。");
    return false;
  }
  if (choice != 2) return true;
  ReportLine(sink, L"开始下载并安装 Windows 7 SP1（KB976932）...");
  ReportProgress(sink, L"download", 0);
  // The installation reports through its own copy of the sink.
  const ProgressSink copy = sink ? *sink : ProgressSink{};
  const Sha2Result r = engine.InstallWin7Sp1(
      [copy](int percent, const std::wstring& stage) { ReportSp1Progress(percent, stage.c_str(), copy); });
  // Ok and Skipped let the flow continue. NeedReboot stops it and names the work folder where the
  // installer was kept. Every other result stops with lastError, or with a manual-install hint
  // when that is empty.
  switch (r) {
    case Sha2Result::Ok:
    case Sha2Result::Skipped:
      return true;
    case Sha2Result::NeedReboot:
      ReportLine(sink, L"Windows 7 SP1 已安装（或已提交），请先重启电脑，然后再运行一键修复Norva5。");
      ReportLine(sink, L"SP1 安装包保存在：" + engine.workDir,
                 L"The SP1 installer is kept in: " + engine.workDir);
      return false;
    default:
      if (!engine.lastError.empty()) ReportLine(sink, L"Windows 7 SP1 处理失败：" + engine.lastError,
                                                L"Windows 7 SP1 failed: " + engine.lastError);
      else ReportLine(sink, L"请手动安装 Windows 7 SP1（KB976932）后重启再试");
      return false;
  }
}

// Builds the Chinese and English sentences from the tools page address and the program folder; an
// empty folder is written as "?" so the sentence still names a place.
TextPair NoInstallerInstruction() {
  const std::wstring page = ToolsPageAddress();
  std::wstring folder = ProgramFolder();
  if (folder.empty()) folder = L"?";
  return {L"请从 " + page + L" 下载 Tessium用户工具（korvel_installer_pub_*.exe），放到本程序所在的文件夹 " +
              folder + L" 后再运行一键修复",
          L"Download the Tessium User Tool (korvel_installer_pub_*.exe) from " + page +
              L" into the program's folder " + folder + L", then run the repair again"};
}

namespace {

// Puts the refusal reason in front of the no-installer instruction, separately in each language,
// so the user sees both why and what to do next.
TextPair RefusedInstruction(const TextPair& reason) {
  const TextPair next = NoInstallerInstruction();
  return {L"安装程序未通过校验：" + reason.chinese + L"。" + next.chinese,
          L"The installer was refused: " + reason.english + L". " + next.english};
}

}  // namespace

// Order: find an installer, else try one download; check it, else try to obtain a trusted one.
// Only then is the machine prepared, so no uninstall happens without an installer that passed. The
// result tells the caller whether to install, run again, or stop.
OneClickStepResult N5ProOneClickRepair(const ProgressSink* sink) {
  LogInfo(kStepTag, L"start");
  std::wstring installer = LocateRuntimeInstaller();
  if (installer.empty()) {
    // None at hand: one download from the tools page (it fails at once when offline).
    ReportLine(sink, L"本机没有 kv 安装包，正在从工具页下载...",
               L"No KV installer at hand; downloading it from the tools page...");
    std::wstring fresh;
    // The download counts only when the file it names exists afterwards; otherwise installer stays
    // empty and the not-found branch below runs.
    if (DownloadFreshInstaller(fresh, sink) && os::os().files().Exists(fresh)) installer = fresh;
    else LogError(kStepTag, 0, L"installer download failed");
  }
  if (!installer.empty()) {
    // Checked before anything changes: a repair that cannot install removes nothing.
    MakerProgramCheck check = CheckMakerProgram(installer);
    if (!check.ok) {
      const TextPair reason = InstallerRefusalReason(installer, check.result);
      // The check's hold is released before ObtainTrustedInstaller runs; that call takes installer
      // by reference and may point it at another file.
      check.hold.reset();
      if (!ObtainTrustedInstaller(installer, sink)) {
        ReportLine(sink, RefusedInstruction(reason));
        LogError(kStepTag, 0, L"no trusted installer");
        return OneClickStepResult::InstallerRefused;
      }
    }
    // Releases the hold where the check passed; on the refused path it was already released above.
    check.hold.reset();
    bool uninstalled = false;
    // Prepare reports through uninstalled whether it removed the old runtime; if so, the service
    // is brought back and the caller must run this step again before installing.
    if (N5ProRepairPrepare(sink, uninstalled)) {
      if (uninstalled) {
        LogInfo(kStepTag, L"uninstalled, wait user retry");
        N5ProEnsureKorvelServiceRunning(sink);
        return OneClickStepResult::UninstalledRunAgain;
      }
      LogInfo(kStepTag, L"ready for install");
      return OneClickStepResult::ReadyForInstall;
    }
    LogError(kStepTag, 0, L"N5ProRepairPrepare failed");
    N5ProEnsureKorvelServiceRunning(sink);
    return OneClickStepResult::PrepareFailed;
  }
  // Reached only when no installer was found locally and the download gave none.
  ReportLine(sink, L"未找到Korvel安装程序，正在打开下载页面...",
             L"No Korvel installer found; opening the download page...");
  // Reports the page's address itself when no browser could be opened.
  OpenToolsPageForUser(sink);
  ReportLine(sink, NoInstallerInstruction());
  LogError(kStepTag, 0, L"installer not found in current directory");
  return OneClickStepResult::InstallerNotFound;
}

// pass is optional and aliases a local when null; the outcome starts as Failed so every early
// return reports failure. For example, UninstalledRunAgain followed by ReadyForInstall goes on to
// stop vlock/vguard and install.
bool RepairAndInstallRuntime(const ProgressSink* sink, RuntimePass* pass) {
  RuntimePass ignored = RuntimePass::Failed;
  RuntimePass& outcome = pass ? *pass : ignored;
  outcome = RuntimePass::Failed;
  OneClickStepResult r = N5ProOneClickRepair(sink);
  if (r == OneClickStepResult::UninstalledRunAgain) {
    ReportLine(sink, L"卸载完成，继续执行一键修复Norva5...",
               L"Uninstall completed. Continuing the Norva5 repair...");
    // The step is repeated only once; a second UninstalledRunAgain falls to the return below with
    // the outcome left Failed.
    r = N5ProOneClickRepair(sink);
  }
  // PrepareFailed keeps Failed; only these two results get their own outcome, which the full flow
  // uses to stop early.
  if (r == OneClickStepResult::InstallerNotFound) outcome = RuntimePass::NoInstaller;
  if (r == OneClickStepResult::InstallerRefused) outcome = RuntimePass::InstallerRefused;
  if (r != OneClickStepResult::ReadyForInstall) return false;
  ReportSectionTitle(sink, L"安装 kv 前检查 vlock/vguard：");
  bool stopPending = false;
  // Both services share one flag, and the STOP_PENDING warning is only advice: the install is
  // attempted either way.
  StopServiceBeforeInstall(L"vlock", sink, stopPending);
  StopServiceBeforeInstall(L"vguard", sink, stopPending);
  if (stopPending)
    ReportLine(sink,
               L"异常：检测到 vlock/vguard 处于 STOP_PENDING（服务可能已转内核），请先重启电脑后再安装 kv；本次仍继续尝试安装");
  ReportSectionEnd(sink);
  const InstallResult installed = N5ProCheckAndInstallKorvel(sink);
  // Success wins over the other flags, then a missing installer, then a refused one; anything else
  // is Failed.
  outcome = installed.succeeded          ? RuntimePass::Installed
            : installed.installerMissing ? RuntimePass::NoInstaller
            : installed.installerRefused ? RuntimePass::InstallerRefused
                                         : RuntimePass::Failed;
  return installed.succeeded;
}

namespace {
// The packages stay in the protected work folder, which the tool runs them from; for a
// manual install the user gets copies in "<program folder>\temp", each written as a new
// file. Where that folder cannot take them (a link, not writable) the work folder itself is
// named: users may read and run from it.
std::wstring CopyPatchesForManualInstall(const Sha2PatchEngine& engine) {
  // The work folder is also returned when the program folder is unknown or no patch set row
  // matches the system's patchMapKey.
  const std::wstring program = ProgramFolder();
  const PatchSetRow* row = FindPatchSet(engine.env.patchMapKey);
  if (program.empty() || !row) return engine.workDir;
  const std::wstring temp = program + L"\\temp";
  auto& files = os::os().files();
  uint32_t e = 0;
  // A creation error is not checked here; the attribute test below decides, so an already existing
  // plain folder passes too.
  files.CreateFolder(temp, &e);
  auto attributes = files.Attributes(temp);
  if (!attributes || !(*attributes & os::kAttrDirectory) || (*attributes & os::kAttrReparsePoint))
    return engine.workDir;
  // Stops at the first failed copy and names the work folder instead; copies already written stay
  // in temp.
  for (const PatchUpdate& u : row->updates) {
    if (!CopyUserFileToNew(JoinPath(engine.workDir, u.file), JoinPath(temp, u.file), &e)) {
      LogError("CopyPatchesForManualInstall", e, L"copy of %s failed", u.file);
      return engine.workDir;
    }
  }
  return temp;
}
}  // namespace

// Returns false only when the download fails. After a success patchesDownloaded is set even if the
// copy fell back, in which case patchFolder names the work folder.
bool DownloadSha2PatchesForManualInstall(Sha2PatchEngine& engine, const ProgressSink* sink,
                                         std::wstring& patchFolder, bool& patchesDownloaded) {
  ReportLine(sink, L"正在将 SHA-2 补丁下载到：" + engine.workDir,
             L"Downloading the SHA-2 patches to: " + engine.workDir);
  if (!engine.DownloadCurrentOsPatches()) {
    ReportLine(sink, L"补丁下载失败，请检查网络后重试",
               L"Patch download failed. Check the network and retry");
    return false;
  }
  patchFolder = CopyPatchesForManualInstall(engine);
  patchesDownloaded = true;
  ReportLine(sink, L"补丁已保存到：" + patchFolder,
             L"Patches saved to: " + patchFolder);
  return true;
}

// Says nothing for the compatible-installer strategy or unaffected systems. Otherwise it gives one
// of three pieces of advice: reboot first, a generic manual-install hint when nothing could be
// downloaded, or the folder holding the downloaded patches.
void ReportSha2FailureAdvice(const Sha2AdviceContext& c) {
  if (!c.strategyIsLatest || !c.sha2Affected) return;
  if (c.restartPending) {
    ReportLine(c.sink, L"Norva5修复失败：请先重启电脑使 SHA-2 补丁生效，然后再运行本工具。");
    if (c.patchesDownloaded)
      ReportLine(c.sink, L"若重启后仍失败，请手动安装：" + c.patchFolder + L" 下的 KB4490628、KB4474419（.msu 文件）。",
                 L"If it still fails after a reboot, install KB4490628 and KB4474419 (.msu files) from " +
                     c.patchFolder + L" manually.");
    return;
  }
  if (!c.patchesDownloaded) {
    // A new engine checks the system again; the download is tried only when the system is still
    // affected, can be patched directly, and a callback was given.
    Sha2PatchEngine engine;
    OsEnvironment env;
    if (engine.CheckSystemEnvironment(env) && env.affectedFamily && env.canPatchDirectly && c.downloadPatches)
      c.downloadPatches(engine);
    // patchesDownloaded is a reference to the flow's local, which the callback sets on success, so
    // this re-reads the result of the download just tried.
    if (!c.patchesDownloaded) {
      ReportLine(c.sink,
                 L"Norva5修复失败。请先确认已重启并完成 SHA-2 相关补丁安装后再运行本工具；也可手动安装程序目录 temp 下的 KB4490628、KB4474419（.msu）。",
                 L"Norva5 repair failed. Make sure you have rebooted and the SHA-2 patches are installed, then run "
                 L"this tool again; you can also install KB4490628 and KB4474419 (.msu) from the temp folder of "
                 L"the program manually.");
      return;
    }
  }
  ReportLine(c.sink, L"Norva5修复失败，需要手动安装补丁。相关补丁已下载到：" + c.patchFolder +
                         L"。请手动安装其中的 KB4490628、KB4474419（.msu 文件），安装完成后重启电脑再运行本工具。",
             L"Norva5 repair failed: the patches must be installed manually. They were downloaded to " +
                 c.patchFolder +
                 L". Install KB4490628 and KB4474419 (.msu files) from there, then reboot and run this tool again.");
}

// report is optional and reset at the start; the stages are SP1, then patches or the compatible
// installer, then install, then the guarded network repairs and one more install.
bool N5ProOneClickRepairNorva5Full(const ProgressSink* sink, RuntimeRepairReport* report) {
  RuntimeRepairReport ignored;
  RuntimeRepairReport& done = report ? *report : ignored;
  done = {};
  LogInfo(kFullTag, L"start");
  ReportSectionTitle(sink, L"一键修复Norva5：");
  if (!EnsureWin7Sp1(sink)) {
    ReportSectionEnd(sink);
    return false;
  }
  // Settled by the window's handler before this worker started: no question here.
  const int strategy = N5ProEnsureWin7KvStrategy(sink);
  // Only strategy 2 takes the compatible older installer; any other value goes through the SHA-2
  // checks.
  bool strategyIsLatest = strategy != 2;
  bool sha2Affected = false;
  bool restartPending = false;
  bool patchesDownloaded = false;
  // Default folder for the advice; on the patch path it is replaced by the engine's work folder.
  std::wstring patchFolder = ProgramFolder() + L"\\temp";
  // Captures patchFolder and patchesDownloaded by reference so every download, including one
  // started from the advice, updates the locals the advice reads.
  auto download = [sink, &patchFolder, &patchesDownloaded](Sha2PatchEngine& engine) {
    return DownloadSha2PatchesForManualInstall(engine, sink, patchFolder, patchesDownloaded);
  };
  // The stops that end the flow before the install: a restart is needed for the patches.
  auto pause = [&](const wchar_t* line) {
    done.restartPending = true;
    ReportLine(sink, line);
    if (patchesDownloaded)
      ReportLine(sink, L"若重启后仍失败，请手动安装目录中的 KB4490628、KB4474419（.msu）：" + patchFolder,
                 L"If it still fails after a reboot, install KB4490628 and KB4474419 (.msu) from this folder "
                 L"manually: " + patchFolder);
    ReportSectionEnd(sink);
    return false;
  };

  // On this path sha2Affected stays false, so ReportSha2FailureAdvice reports nothing later.
  if (strategy == 2) {
    std::wstring compatible;
    if (!AcquireCompatibleInstaller(compatible, sink)) {
      ReportLine(sink, L"无法获取兼容版 kv，一键修复中止",
                 L"The compatible KV cannot be obtained; the one-click repair stopped");
      ReportSectionEnd(sink);
      return false;
    }
    ReportLine(sink, L"已跳过 SHA-2 补丁，将使用兼容版低版本 kv 安装：" + compatible,
               L"SHA-2 patches skipped; installing the compatible older KV: " + compatible);
  } else {
    Sha2PatchEngine engine(L"");
    patchFolder = engine.workDir;
    OsEnvironment env;
    // An unreadable version, an unaffected system or one needing a Service Pack first is only
    // reported; the flow still goes on to install.
    if (!engine.CheckSystemEnvironment(env)) {
      ReportLine(sink, L"无法获取系统版本，SHA-2 补丁检查失败",
                 L"The Windows version cannot be read; the SHA-2 patch check failed");
    } else if (!env.affectedFamily) {
      ReportLine(sink, L"当前系统未判定为需打 SHA-2 补丁的系统，已跳过补丁步骤");
    } else if (!env.canPatchDirectly) {
      ReportLine(sink, engine.IsWin7Sp0(&env)
                           ? L"当前为 Windows 7 SP0，请先完成 SP1（KB976932）安装并重启"
                           : L"当前系统需先升级到对应 SP（Win7/2008R2→SP1 或 Vista/2008→SP2）后再安装 SHA-2 补丁");
    } else {
      sha2Affected = true;
      ReportLine(sink, L"正在查询系统是否已安装 SHA-2 相关补丁（CBS）...");
      PatchStatus status;
      // Counts as found only when the query succeeds and its status says the patches were located.
      const bool found = engine.QueryCurrentOsPatchStatus(status) && status.found;
      if (found) {
        // The count is clamped to the items array, so a reported count larger than the array lists
        // only as many entries as it holds.
        const int count = std::min(status.count, static_cast<int>(std::size(status.items)));
        for (int i = 0; i < count; ++i)
          ReportLine(sink, L"  " + status.items[i].name + L"：" + PatchLineState(status.items[i].state),
                     L"  " + status.items[i].name + L": " + PatchLineStateEnglish(status.items[i].state));
      } else {
        ReportLine(sink, L"补丁安装状态查询失败，将按缺失处理并尝试下载安装",
                   L"The patch state could not be queried; treating the patches as missing and trying to download and install them");
      }
      // All installed skips the patches. Pending with nothing missing pauses for a reboot after
      // downloading copies. A failed query or any missing patch runs the repair.
      if (found && status.allInstalled) {
        ReportLine(sink, L"所需补丁已全部安装，跳过下载/安装，继续Norva5修复",
                   L"All required patches are installed; skipping download and install, continuing the Norva5 repair");
      } else if (found && status.anyPending && !status.anyMissing) {
        restartPending = true;
        // The download result is not checked; pause adds the manual-install folder line only when
        // the flag was set.
        download(engine);
        return pause(L"Norva5修复暂停：SHA-2 补丁尚未完全生效，请先重启电脑后再运行本工具。");
      } else {
        ReportLine(sink, L"检测到缺失补丁，正在下载并安装...",
                   L"Missing patches detected. Downloading and installing...");
        // patchFolder is read from the engine after the run, so messages name the folder the
        // repair actually used.
        const Sha2Result m = engine.RunSha2PatchRepair();
        patchFolder = engine.workDir;
        switch (m) {
          case Sha2Result::Ok:
            patchesDownloaded = true;
            ReportLine(sink, L"SHA-2 补丁处理完成（文件保留在 " + patchFolder + L"）",
                       L"SHA-2 patches done (files kept in " + patchFolder + L")");
            break;
          case Sha2Result::NeedSp:
            ReportLine(sink, L"当前系统需先升级到对应 SP 后再安装 SHA-2 补丁",
                       L"This system must be upgraded to its Service Pack before the SHA-2 patches can be installed");
            break;
          case Sha2Result::Failed:
            if (!engine.lastError.empty())
              ReportLine(sink, L"SHA-2 补丁修复失败：" + engine.lastError,
                         L"SHA-2 patch repair failed; the details are in win7log.txt");
            else ReportLine(sink, L"需要手动安装当前目录下的temp/内对应补丁",
                            L"Install the matching patches from the temp/ folder of the current folder manually");
            if (Mentions80240037(engine.lastError))
              ReportLine(sink, L"错误码 0x80240037 说明：" + Win7PatchHelpPage(),
                         L"About error code 0x80240037: " + Win7PatchHelpPage());
            // After a failure the patches are still downloaded for a manual install, and the flow
            // goes on to attempt the runtime install anyway.
            download(engine);
            LogDebug(kFullTag, L"SHA-2 失败详情见 %s", engine.logPath);
            break;
          case Sha2Result::NeedReboot:
            restartPending = true;
            download(engine);
            return pause(L"Norva5修复暂停：SHA-2 补丁已安装但需重启生效，请先重启电脑后再运行本工具。");
          // Skipped and any other result continue to the install without a message.
          default:
            break;
        }
      }
    }
  }

  RuntimePass pass = RuntimePass::Failed;
  RepairAndInstallRuntime(sink, &pass);  // judged by the service state that follows
  // Any other pass outcome, failure included, goes on to the service check below.
  if (pass == RuntimePass::NoInstaller || pass == RuntimePass::InstallerRefused) {
    // Nothing after this could help without an installer: no network repairs, no second
    // round. The instruction line above says what to do.
    done.stoppedEarly = true;
    LogError(kFullTag, 0, L"no trusted installer at hand, stopped");
    ReportSectionEnd(sink);
    return false;
  }
  // Log text for the success line, replaced when success comes only after the retry.
  const wchar_t* closing = L"done service running";
  if (!KorvelServiceRuns()) {
    // Winsock and TrustedInstaller mend a service that is installed and will not start;
    // a runtime that did not install is not theirs to mend.
    if (!DetectKvInstallation().installed || !FindKorvelService(nullptr, nullptr)) {
      ReportLine(sink, L"运行环境未能安装，未执行 winsock 重置与 TrustedInstaller 修复（它们只帮助已安装却无法启动的服务）",
                 L"The runtime did not install; Winsock reset and TrustedInstaller repair were not run (they only help "
                 L"an installed service that will not start)");
      ReportSha2FailureAdvice(
          {sink, strategyIsLatest, sha2Affected, restartPending, patchesDownloaded, patchFolder, download});
      LogError(kFullTag, 0, L"runtime not installed, network repairs skipped");
      ReportSectionEnd(sink);
      return false;
    }
    // Set before the repairs run: a second flow started meanwhile skips them, never repeats.
    if (!MarkNetRepairDoneThisRun()) {
      ReportLine(sink, L"本次运行已执行过 winsock/TrustedInstaller 修复，跳过重复步骤");
    } else {
      ReportLine(sink, L"Korvel Service 未正常启动，正在执行 winsock 重置与 TrustedInstaller 修复...");
      done.networkRepairsRan = true;
      N5ProResetWinsock(sink);
      N5ProRepairTrustedInstaller(sink);
      // The two-second wait follows only the repairs themselves; a skipped repair goes straight to
      // the reinstall.
      os::os().clock().Sleep(2000);
    }
    ReportLine(sink, L"重新执行一键修复Norva5...",
               L"Running the Norva5 repair again...");
    // The pass outcome is ignored here; success is judged only by whether the service runs after
    // it has been started again.
    RepairAndInstallRuntime(sink);
    N5ProEnsureKorvelServiceRunning(sink);
    // Failure advice comes after the service check, using the same locals that any download made
    // in the first stage updated.
    if (!KorvelServiceRuns()) {
      N5ProCheckKorvelServiceAfterRepair(sink);
      // The service's state is told once, by the verification that follows the flow.
      ReportSha2FailureAdvice(
          {sink, strategyIsLatest, sha2Affected, restartPending, patchesDownloaded, patchFolder, download});
      LogError(kFullTag, 0, L"service not running after retry");
      ReportSectionEnd(sink);
      return false;
    }
    closing = L"done after retry";
  }
  ReportLine(sink, kCompletedLine);
  LogInfo(kFullTag, L"%s", closing);
  N5ProCheckKorvelServiceAfterRepair(sink);
  ReportSectionEnd(sink);
  return true;
}

}  // namespace mendaro
