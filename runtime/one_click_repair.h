// The one-click runtime repair ("一键修复Norva5" / "N5 Repair"): on Windows 7 class systems
// the SP1 prerequisite and the SHA-2 patches (or the compatible runtime), then preparing the
// machine, the silent install, the service check and, once per program run, the network
// repairs followed by one more install.
#pragma once

#include <functional>
#include <string>

#include "core/progress.h"
#include "win7patch/sha2_patch.h"

namespace mendaro {

enum class OneClickStepResult : int {
  InstallerNotFound = 0,  // the download page was opened
  UninstalledRunAgain = 1,
  ReadyForInstall = 2,
  PrepareFailed = 3,
  InstallerRefused = 4,  // the installer at hand failed its check and no fresh one was had
};

// What the failure advice at the end of the flow needs: the flow's own locals, by reference.
struct Sha2AdviceContext {
  const ProgressSink* sink;
  bool& strategyIsLatest;
  bool& sha2Affected;
  bool& restartPending;
  bool& patchesDownloaded;
  std::wstring& patchFolder;
  // DownloadSha2PatchesForManualInstall bound to the sink, the patch folder and the flag.
  std::function<bool(Sha2PatchEngine&)> downloadPatches;
};

// What the whole flow did that the verification after it needs to know.
struct RuntimeRepairReport {
  // No trusted installer at hand and none to be had: the flow stopped after saying what to
  // do, before anything changed.
  bool stoppedEarly = false;
  bool networkRepairsRan = false;  // Winsock reset and TrustedInstaller, in this flow
  bool restartPending = false;     // the SHA-2 patches (or SP1) wait for a restart
};

// How one pass of prepare and install ended.
enum class RuntimePass { Installed, Failed, NoInstaller, InstallerRefused };

// The one line that says what to do when no installer is at hand: which file, from which
// page, into which folder.
TextPair NoInstallerInstruction();

// False means the flow stops (SP1 declined, failed, or a restart is needed first).
bool EnsureWin7Sp1(const ProgressSink* sink);
OneClickStepResult N5ProOneClickRepair(const ProgressSink* sink);
// One pass of prepare and install; true when the install succeeded.
bool RepairAndInstallRuntime(const ProgressSink* sink, RuntimePass* pass = nullptr);
// The whole flow; true when "Korvel Service" runs at the end.
bool N5ProOneClickRepairNorva5Full(const ProgressSink* sink, RuntimeRepairReport* report = nullptr);
// Downloads the current system's patches into the engine's work folder for a manual install;
// on success the patch folder becomes that folder and patchesDownloaded is set.
bool DownloadSha2PatchesForManualInstall(Sha2PatchEngine& engine, const ProgressSink* sink,
                                         std::wstring& patchFolder, bool& patchesDownloaded);
void ReportSha2FailureAdvice(const Sha2AdviceContext& context);

}  // namespace mendaro
