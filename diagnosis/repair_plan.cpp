/*
 * Builds the ordered steps of a one-click repair from the findings and the facts about installers,
 * packages, Windows 7 and the network. Each step lists the finding ids it addresses, and the final
 * verify step lists every problem that repair can mend, so the check after the repair asks about
 * the same ids. A step whose need is missing here carries a Blocked reason; FirstBlockedStep finds
 * the first one in plan order, and PlanLines numbers the steps into bilingual lines.
 */
#include "diagnosis/repair_plan.h"

#include "core/endpoints.h"
#include "core/format.h"
#include "core/trust/program_check.h"
#include "core/file_ops.h"
#include "runtime/installer_source.h"
#include "runtime/norva4_repair.h"
#include "runtime/runtime_install.h"

namespace mendaro::diagnosis {

namespace {

// A finding marked Both counts for either repair; findings that are not problems are never
// included.
std::vector<std::string> Problems(const std::vector<Finding>& findings, Mender mender) {
  std::vector<std::string> ids;
  for (const Finding& f : findings)
    if (f.problem && (f.mender == mender || f.mender == Mender::Both)) ids.push_back(f.id);
  return ids;
}

// Keeps the order of ids; kDevicePrefix in the wanted list matches any id that starts with
// "device:", and the break adds each id at most once.
std::vector<std::string> Only(const std::vector<std::string>& ids, std::initializer_list<const char*> wanted) {
  std::vector<std::string> out;
  for (const std::string& id : ids)
    for (const char* w : wanted)
      if (id == w || (std::string(w) == kDevicePrefix && id.rfind(kDevicePrefix, 0) == 0)) {
        out.push_back(id);
        break;
      }
  return out;
}

// A path with no slash is returned whole.
std::wstring FileName(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Why the runtime installer cannot be had here, or nothing when it can.
std::optional<Blocked> InstallerBlocked(const PlanFacts& f) {
  // An offline state that was never asked counts as online, so it never blocks. The order is: a
  // usable installer never blocks, online never blocks, offline with a refused installer quotes
  // the refusal, and offline with none says so.
  const bool offline = f.offline.value_or(false);
  if (!f.installerPath.empty() && !f.installerRefused) return std::nullopt;
  if (!offline) return std::nullopt;  // the repair downloads one
  if (f.installerRefused)
    return Blocked{"installer", {L"离线，且本机的安装程序被拒绝：" + f.installerRefused->chinese,
                                 L"offline, and the installer at hand is refused: " + f.installerRefused->english}};
  return Blocked{"installer", {L"离线，且本机没有安装程序", L"offline and no installer at hand"}};
}

// Step order: SP1 only on Windows 7 without SP1, then either the compatible runtime or the SHA-2
// patches, then prepare and install-runtime always. The program-data rights step comes only when
// that finding is a problem, and network-repairs and verify are always there.
std::vector<PlanStep> Norva5Plan(const std::vector<Finding>& findings, const PlanFacts& f) {
  const std::vector<std::string> problems = Problems(findings, Mender::Norva5);
  const std::optional<Blocked> installer = InstallerBlocked(f);
  const bool offline = f.offline.value_or(false);
  std::vector<PlanStep> plan;
  const std::vector<std::string> runtimeIds =
      Only(problems, {kRuntime, kService, kDevicePrefix});
  if (f.win7.read && f.win7.win7Sp0) {
    PlanStep s{"win7-sp1",
               {L"安装 Windows 7 SP1（KB976932，按 --sp1 或窗口的提问）",
                L"Install Windows 7 SP1 (KB976932, as --sp1 or the window's question says)"},
               Only(problems, {kSha2Patches}), true, true, {"network"}, std::nullopt};
    // Only an offline state that is known blocks the SP1 download.
    if (offline) s.blockedBy = Blocked{"network", {L"离线，无法下载 SP1", L"offline; SP1 cannot be downloaded"}};
    plan.push_back(s);
  }
  const Finding* sha2 = FindById(findings, kSha2Patches);
  // Strategy 2 puts the compatible runtime in place of the patch step even when the patch finding
  // is no problem, and it shares the installer's block.
  if (f.win7.affectedFamily && f.win7Strategy == 2) {
    plan.push_back({"compatible-runtime",
                    {L"使用兼容版运行环境 2.4.0.55305（不装 SHA-2 补丁）",
                     L"Use the compatible runtime 2.4.0.55305 (no SHA-2 patches)"},
                    Only(problems, {kSha2Patches}), false, false, {"installer"}, installer});
  } else if (sha2 && sha2->problem) {
    // When the patches already wait for a restart, the step only asks for one: it changes nothing
    // and cannot be blocked by being offline.
    PlanStep s{"sha2-patches",
               sha2->waitsForRestart
                   ? TextPair{L"SHA-2 补丁已安装、待重启生效：先重启电脑", L"The SHA-2 patches wait for a restart: restart the PC first"}
                   : TextPair{L"下载并安装 SHA-2 补丁（KB4490628、KB4474419）",
                              L"Download and install the SHA-2 patches (KB4490628, KB4474419)"},
               {kSha2Patches}, !sha2->waitsForRestart, true, {"network"}, std::nullopt};
    if (offline && !sha2->waitsForRestart)
      s.blockedBy = Blocked{"network", {L"离线，无法下载补丁", L"offline; the patches cannot be downloaded"}};
    plan.push_back(s);
  }
  // With no installer, or a refused one, the name is empty, and install-runtime then says it
  // downloads and also needs the network.
  const std::wstring source = f.installerPath.empty() || f.installerRefused
                                  ? std::wstring(L"")
                                  : FileName(f.installerPath);
  plan.push_back({"prepare",
                  {L"从系统驱动库删除厂商驱动包，停止服务并清理运行环境的服务文件",
                   L"Remove the maker's driver packages from the driver store, stop the service, clear the runtime's service files"},
                  runtimeIds, true, false, {"installer"}, installer});
  plan.push_back({"install-runtime",
                  source.empty()
                      ? TextPair{L"从工具页下载并静默安装运行环境", L"Download the runtime from the tools page and install it silently"}
                      : TextPair{L"静默安装运行环境：" + source, L"Install the runtime silently: " + source},
                  runtimeIds, false, false,
                  source.empty() ? std::vector<std::string>{"installer", "network"} : std::vector<std::string>{"installer"},
                  installer});
  if (const Finding* data = FindById(findings, kProgramData); data && data->problem)
    plan.push_back({"program-data-rights",
                    {L"服务未运行时修复 C:\\ProgramData 的所有者与权限（takeown/icacls）",
                     L"If the service does not run: repair the owner and rights of C:\\ProgramData (takeown/icacls)"},
                    {kProgramData}, true, false, {"installer"}, installer});
  // Always listed; its `because` holds only a service problem and can be empty.
  plan.push_back({"network-repairs",
                  {L"仅当运行环境已安装而服务仍无法启动：重置 Winsock 并修复 TrustedInstaller，再安装一次",
                   L"Only if the runtime is installed and its service still fails to start: reset Winsock, repair TrustedInstaller, install once more"},
                  Only(problems, {kService}), true, true, {"installer"}, installer});
  plan.push_back({"verify",
                  {L"重新检查修复前发现的问题，逐项给出结论", L"Check again each problem found before the repair and give a verdict"},
                  problems, false, false, {}, std::nullopt});
  return plan;
}

std::vector<PlanStep> Norva4Plan(const std::vector<Finding>& findings, const PlanFacts& f) {
  const std::vector<std::string> problems = Problems(findings, Mender::Norva4);
  std::optional<Blocked> package;
  // The three working steps share this one block: it is set only when no package is at hand and
  // the PC is known to be offline.
  if (!f.norva4PackageAtHand && f.offline.value_or(false))
    package = Blocked{"norva4Package", {L"离线，且本机没有Norva4驱动包", L"offline and no Norva4 driver package at hand"}};
  return {
      {"norva4-package",
       f.norva4PackageAtHand ? TextPair{L"使用本机的Norva4驱动包并解压驱动向导 DrvPilot3.exe",
                                        L"Use the Norva4 driver package at hand and unpack the DrvPilot3.exe wizard"}
                             : TextPair{L"下载Norva4驱动包并解压驱动向导 DrvPilot3.exe",
                                        L"Download the Norva4 driver package and unpack the DrvPilot3.exe wizard"},
       problems, false, false,
       f.norva4PackageAtHand ? std::vector<std::string>{"norva4Package"} : std::vector<std::string>{"norva4Package", "network"},
       package},
      {"norva4-driver-store",
       {L"从系统驱动库清除旧提供商的驱动包", L"Remove the former provider's packages from the driver store"},
       problems, true, false, {"norva4Package"}, package},
      {"norva4-wizard",
       {L"静默运行驱动向导：先卸载，再安装Norva4驱动", L"Run the wizard silently: uninstall, then install the Norva4 driver"},
       problems, true, false, {"norva4Package"}, package},
      {"verify",
       {L"重新检查修复前发现的问题，逐项给出结论", L"Check again each problem found before the repair and give a verdict"},
       problems, false, false, {}, std::nullopt},
  };
}

}  // namespace

PlanFacts ReadPlanFacts(std::optional<bool> offline) {
  PlanFacts f;
  f.offline = offline;
  f.win7 = ReadWin7Facts();
  // Any strategy other than 2 is stored as 1.
  f.win7Strategy = Win7RuntimeStrategy() == 2 ? 2 : 1;
  f.installerPath = LocateRuntimeInstaller();
  if (!f.installerPath.empty()) {
    MakerProgramCheck check = CheckMakerProgram(f.installerPath);
    // A refused installer keeps its path, but the plan then treats it as none at hand (empty
    // source, blocked when offline).
    if (!check.ok) f.installerRefused = InstallerRefusalReason(f.installerPath, check.result);
  }
  // The data folder is searched first, then the current folder for the package by name; if the
  // current folder cannot be read, the flag stays false.
  f.norva4PackageAtHand = !FindNorva4PackageIn(kMendaroDataDir).empty();
  if (!f.norva4PackageAtHand) {
    uint32_t e = 0;
    if (auto current = os::os().launcher().CurrentFolder(&e))
      f.norva4PackageAtHand = os::os().files().Exists(*current + L"\\" + kNorva4PackageName);
  }
  return f;
}

std::vector<PlanStep> BuildPlan(RepairKind kind, const std::vector<Finding>& findings, const PlanFacts& facts) {
  return kind == RepairKind::Norva4 ? Norva4Plan(findings, facts) : Norva5Plan(findings, facts);
}

const PlanStep* FirstBlockedStep(const std::vector<PlanStep>& plan) {
  for (const PlanStep& s : plan)
    if (s.blockedBy) return &s;
  return nullptr;
}

std::vector<TextPair> PlanLines(const std::vector<PlanStep>& plan) {
  std::vector<TextPair> out;
  int n = 0;
  for (const PlanStep& s : plan) {
    // Numbering starts at 1, and the marks follow in a fixed order, e.g. "3. Install ... [changes
    // Windows settings] (cannot run: offline and no installer at hand)".
    std::wstring zh = Fmt(L"%d. %s", ++n, s.text.chinese), en = Fmt(L"%d. %s", n, s.text.english);
    if (s.changesMachine) {
      zh += L"［更改 Windows 设置］";
      en += L" [changes Windows settings]";
    }
    if (s.needsRestart) {
      zh += L"［需重启生效］";
      en += L" [needs a restart]";
    }
    if (s.blockedBy) {
      zh += L"——无法执行：" + s.blockedBy->why.chinese;
      en += L" (cannot run: " + s.blockedBy->why.english + L")";
    }
    out.push_back({zh, en});
  }
  return out;
}

}  // namespace mendaro::diagnosis
