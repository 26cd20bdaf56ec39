// Silent installation of the packages: wusa, the expand + DISM fall-back, the repairs by
// error code and one retry, the "[STATE]" lines and the result of a flow. Never a restart,
// and never a servicing tool cut off: one that overruns its limit is left to finish.
#include "core/process_runner.h"
#include "os/Os.h"
#include "os/text.h"
#include "win7patch/sha2_patch.h"

namespace mendaro {

namespace {
// IsSuccessCode accepts these four codes together with 0. kServiceAlreadyRunning is accepted only
// as an sc.exe start result in EnsureServiceAutoAndRunning.
constexpr uint32_t kRebootRequired = 3010;
constexpr uint32_t kAlreadyInstalled = 0x240006;
constexpr uint32_t kNotApplicable = 0x80240017;
constexpr uint32_t kServiceAlreadyRunning = 1056;

// Used for DISM, the SP1 installer and the wusa retry. The first wusa result is split case by case
// in InstallOneMsuWithRetry instead, because kRebootRequired and kNotApplicable lead to different
// states there.
bool IsSuccessCode(uint32_t code) {
  return code == 0 || code == kRebootRequired || code == kAlreadyInstalled || code == kNotApplicable;
}

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// A system tool by absolute path, from Sysnative under WOW64: the 32-bit DISM cannot service
// a 64-bit Windows, and a bare name would be searched in the work folder first.
std::wstring Tool(const wchar_t* file) { return Quoted(SystemToolPath(file)); }

// Gives the program to start from a command line. A quoted first token comes back without its
// quotes, so "C:\T\a.exe" /q gives C:\T\a.exe, and an unclosed quote gives everything after it.
// Otherwise the result is everything before the first space, or the whole line when there is no
// space.
std::wstring FirstToken(const std::wstring& commandLine) {
  if (!commandLine.empty() && commandLine[0] == L'"') {
    size_t close = commandLine.find(L'"', 1);
    return commandLine.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  }
  return commandLine.substr(0, commandLine.find(L' '));
}

// Keeps the part after the last backslash or slash; a path with neither comes back whole.
std::wstring FileNameOf(const std::wstring& path) {
  size_t pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

bool IsDotEntry(const std::wstring& name) { return name == L"." || name == L".."; }

// Empties a folder of this tool's own making. A link inside is removed, never followed.
bool EmptyFolder(const std::wstring& folder, uint32_t* error) {
  auto& files = os::os().files();
  uint32_t e = 0;
  auto entries = files.Find(folder + L"\\*", &e);
  // A folder that is missing or has no entries counts as already empty. Any other Find failure is
  // passed out through error.
  if (!entries) return e == os::err::kFileNotFound || e == os::err::kNoMoreItems ? true : (*error = e, false);
  for (const os::FileEntry& entry : *entries) {
    if (IsDotEntry(entry.name)) continue;
    std::wstring path = folder + L"\\" + entry.name;
    if (entry.isFolder) {
      // A subfolder is emptied first so that RemoveFolder can take it. One that is a reparse point
      // is not entered, so only the link itself is removed and its target is left untouched.
      if (!(entry.attributes & os::kAttrReparsePoint) && !EmptyFolder(path, error)) return false;
      if (!files.RemoveFolder(path, &e)) return *error = e, false;
    } else if (!files.Delete(path, &e)) {
      return *error = e, false;
    }
  }
  return true;
}
}  // namespace

// ------------------------------------------------------------------------------ programs
bool Sha2PatchEngine::RunCommand(const std::wstring& commandLine, uint32_t* exitCode,
                                 uint32_t limitMs) {
  *exitCode = 0xFFFFFFFF;
  // exitCode was set to 0xFFFFFFFF above, so every false return leaves that value for callers that
  // log it.
  WriteWin7Log(L"执行命令: %s", commandLine);
  // stillRunning_ holds the command line of a tool left running after its limit. While it is
  // non-empty, each call returns false without starting anything.
  if (!stillRunning_.empty()) {
    // Servicing operations queue behind each other; starting another one now would only wait
    // on (or disturb) the one still at work.
    WriteWin7Log(L"上一个系统维护程序仍在运行，不再启动新的命令: %s", stillRunning_);
    return false;
  }
  auto& procs = os::os().processes();
  const std::wstring program = FirstToken(commandLine);
  // A limit of 0 waits with no limit. Otherwise the wait ends after limitMs, and a program still
  // running is reported through run.timedOut.
  os::ProgramRun run = limitMs == 0 ? procs.RunAndWait(program, commandLine, workDir)
                                    : procs.RunAndWaitFor(program, commandLine, workDir, limitMs);
  if (!run.started) {
    WriteWin7Log(L"CreateProcess 失败 win32=%lu", run.error);
    return false;
  }
  // The process is not ended. The program name goes into lastError so that the user is told to
  // wait and restart, and exitCode stays 0xFFFFFFFF.
  if (run.timedOut) {
    stillRunning_ = commandLine;
    WriteWin7Log(L"命令超时（%lu 分钟），进程仍在运行，未终止（中断系统维护可能导致系统无法启动）: %s",
                 limitMs / 60000, commandLine);
    AppendLastError(Fmt(L"%s 仍在运行，请等待其结束并重启电脑后再重试", FileNameOf(program)));
    return false;
  }
  *exitCode = run.exitCode;
  WriteWin7Log(L"命令退出码: %lu (0x%08lX)", run.exitCode, run.exitCode);
  return true;
}

// ------------------------------------------------------------------------------ services
bool Sha2PatchEngine::EnsureServiceAutoAndRunning(const std::wstring& name) {
  auto& services = os::os().services();
  uint32_t e = 0;
  auto startType = services.QueryStartType(name, &e);
  // Only a service that does not exist stops here. A start type that cannot be read for any other
  // reason still leads to an attempt to set it to automatic.
  if (!startType && e == os::err::kServiceDoesNotExist) {
    WriteWin7Log(L"OpenService(%s) 失败 win32=%lu", name, e);
    return false;
  }
  if (!startType || *startType != os::kStartAuto) {
    if (startType && *startType == os::kStartDisabled)
      WriteWin7Log(L"服务 %s 当前为禁用，正在改为自动启动", name);
    // A failed SetStartType is only logged and does not stop the start attempt below.
    if (!services.SetStartType(name, os::kStartAuto, &e))
      WriteWin7Log(L"ChangeServiceConfig(%s) 失败 win32=%lu", name, e);
  }
  auto state = services.QueryState(name, &e);
  if (state && *state == os::kServiceRunning) {
    WriteWin7Log(L"服务已运行: %s", name);
    return true;
  }
  // The start goes through sc.exe by absolute path. Any stage other than Done is reported with
  // run.error. Exit code kServiceAlreadyRunning is treated like 0, since a running service is the
  // goal either way.
  auto run = os::os().processes().RunCaptured(SystemToolPath(L"sc.exe"),
                                              L"sc.exe start " + Quoted(name), false);
  if (run.stage != os::CapturedRun::Stage::Done) {
    WriteWin7Log(L"StartService(%s) 失败 win32=%lu", name, run.error);
    return false;
  }
  if (run.exitCode != 0 && run.exitCode != kServiceAlreadyRunning) {
    WriteWin7Log(L"StartService(%s) 失败 win32=%lu", name, run.exitCode);
    return false;
  }
  // The state is polled because a start can still be pending when sc.exe exits. 40 checks 500 ms
  // apart give the service about 20 seconds.
  for (int i = 0; i < 40; ++i) {
    state = services.QueryState(name, &e);
    if (state && *state == os::kServiceRunning) {
      WriteWin7Log(L"服务已启动: %s", name);
      return true;
    }
    os::os().clock().Sleep(500);
  }
  WriteWin7Log(L"等待服务启动超时: %s", name);
  return false;
}

// Only logs the outcome; callers carry on even when wuauserv could not be started.
void Sha2PatchEngine::CheckWindowsUpdateService() {
  WriteWin7Log(L"======== 检查 Windows Update 服务 (wuauserv) ========");
  if (EnsureServiceAutoAndRunning(L"wuauserv"))
    WriteWin7Log(L"Windows Update 服务已就绪");
  else
    WriteWin7Log(L"Windows Update 服务未能启动，补丁安装可能失败（0x80070422 等）");
}

// ------------------------------------------------------------------------------ installers
bool Sha2PatchEngine::InstallMsu(const std::wstring& path, uint32_t* exitCode) {
  *exitCode = 0xFFFFFFFF;
  auto& files = os::os().files();
  // A missing path, or a folder at that name, is refused before wusa runs, and exitCode stays
  // 0xFFFFFFFF.
  if (!files.Exists(path) || files.IsFolder(path)) {
    WriteWin7Log(L"MSU 不存在: %s", path);
    return false;
  }
  // wusa runs with /quiet /norestart under the kWusaMs limit. Its exit code is handed back raw for
  // the caller to classify.
  return RunCommand(Tool(L"wusa.exe") + L" " + Quoted(path) + L" /quiet /norestart", exitCode,
                    sha2limits::kWusaMs);
}

bool Sha2PatchEngine::InstallMsuViaCab(const std::wstring& path, const std::wstring& updateName) {
  WriteWin7Log(L"MSU→CAB→DISM 安装: %s", path);
  auto& files = os::os().files();
  // The KB number comes from the update name first and from the package file name second. For
  // example, the name KB4474419 gives KB4474419, while a name with fewer than four digits after KB
  // gives empty and falls through to the file name.
  std::wstring kb = KbNumberOf(updateName);
  if (kb.empty()) kb = KbNumberOf(FileNameOf(path));
  if (kb.empty()) {
    // Without the number the right cab cannot be told from the others in the package.
    WriteWin7Log(L"无法从补丁名确定 KB 编号，放弃 CAB 安装: %s", path);
    return false;
  }
  // One fresh, empty folder per package: a cab left by another package (or planted) must
  // never be the one DISM installs.
  const std::wstring base = JoinPath(workDir, L"_msu_extract");
  const std::wstring folder = JoinPath(base, kb);
  uint32_t e = 0;
  // The result is not checked, since base may already exist from an earlier package.
  files.CreateFolder(base, &e);
  // Both levels are checked for a reparse point before anything is written, so expand never
  // extracts through a link. A path that does not exist yet has no attributes and passes.
  for (const std::wstring& f : {base, folder}) {
    auto a = files.Attributes(f);
    if (a && (*a & os::kAttrReparsePoint)) {
      WriteWin7Log(L"解压目录是重解析点（链接），拒绝使用: %s", f);
      return false;
    }
  }
  // An existing folder for this KB is emptied rather than reused, so only the cab that expand
  // writes now can be found.
  if (files.IsFolder(folder)) {
    if (!EmptyFolder(folder, &e)) {
      WriteWin7Log(L"无法清空解压目录: %s win32=%lu", folder, e);
      return false;
    }
  } else if (!files.CreateFolder(folder, &e)) {
    WriteWin7Log(L"无法创建解压目录: %s win32=%lu", folder, e);
    return false;
  }

  uint32_t code = 0;
  // expand -F:* extracts every file of the package into folder. Any nonzero exit code counts as
  // failure here, unlike the DISM result below.
  if (!RunCommand(Tool(L"expand.exe") + L" -F:* " + Quoted(path) + L" " + Quoted(folder), &code,
                  sha2limits::kExpandMs))
    return false;
  if (code != 0) {
    WriteWin7Log(L"expand 解压失败 code=0x%08lX", code);
    return false;
  }
  std::wstring cab;
  // The first .cab whose upper-cased name contains the KB number is taken, skipping folders and
  // WSUSSCAN.cab. kb is already upper case from KbNumberOf, so the match ignores case.
  auto entries = files.Find(JoinPath(folder, L"*.cab"), &e);
  if (entries)
    for (const os::FileEntry& entry : *entries) {
      if (entry.isFolder || text::EqualsNoCase(entry.name, L"WSUSSCAN.cab")) continue;
      if (text::Upper(entry.name).find(kb) == std::wstring::npos) continue;
      cab = JoinPath(folder, entry.name);
      break;
    }
  if (cab.empty()) {
    WriteWin7Log(L"未在解压目录找到 .cab");
    return false;
  }
  // Held deny-write from here until DISM is done with it.
  os::VerifiedFile held = os::os().verification().Verify(cab, false);
  if (!held.hold) {
    WriteWin7Log(L"无法打开 CAB: %s win32=%lu", cab, held.result.openError);
    return false;
  }
  WriteWin7Log(L"CAB: %s (%llu bytes, SHA-256=%s)", cab, held.result.size,
               std::wstring(held.result.sha256.begin(), held.result.sha256.end()));
  // /norestart keeps DISM from restarting. Its exit code is judged by IsSuccessCode, so
  // kRebootRequired also counts as installed here.
  if (!RunCommand(Tool(L"dism.exe") + L" /online /add-package /packagepath:" + Quoted(cab) +
                      L" /norestart",
                  &code, sha2limits::kDismAddMs))
    return false;
  if (IsSuccessCode(code)) {
    WriteWin7Log(L"DISM add-package 成功/已安装/需重启, code=0x%08lX", code);
    return true;
  }
  WriteWin7Log(L"DISM add-package 失败 code=0x%08lX", code);
  return false;
}

bool Sha2PatchEngine::RepairComponentStore() {
  WriteWin7Log(L"自动修复 0x8007000d：尝试 DISM restorehealth/checkhealth");
  uint32_t code = 0;
  // If restorehealth fails to start or finish, checkhealth still runs. The exception is a
  // restorehealth that overran its limit and is still at work, since no further DISM may then be
  // started.
  if (!RunCommand(Tool(L"dism.exe") + L" /online /cleanup-image /restorehealth", &code,
                  sha2limits::kRestoreHealthMs) &&
      servicingToolStillRunning())
    return false;
  if (!RunCommand(Tool(L"dism.exe") + L" /online /cleanup-image /checkhealth", &code,
                  sha2limits::kCheckHealthMs))
    return false;
  // Only exit code 87 from checkhealth counts as the repair failing; any other code, 0 or not,
  // counts as done.
  if (code != 87) return true;
  std::wstring help = Win7PatchHelpPage();
  if (!help.empty() && help.back() == L'/') help.pop_back();
  WriteWin7Log(L"DISM 返回 87：当前系统可能缺少 CheckSUR(KB947821)。请手工安装 KB947821 后再试。");
  WriteWin7Log(L"参考: %s", help);
  // sfc /scannow runs as a last attempt, but its outcome is not looked at and the repair still
  // reports false.
  RunCommand(Tool(L"sfc.exe") + L" /scannow", &code, sha2limits::kSfcMs);
  return false;
}

bool Sha2PatchEngine::RepairByErrorCode(uint32_t code) {
  WriteWin7Log(L"======== 按错误码自动修复: 0x%08lX ========", code);
  // Exact codes are tried before the low 16 bits. So 0x8007000D and 0x80070422 are named outright,
  // while 0x8024000D falls to the low == 0x000D case and 0x80240422 to the services case.
  const uint32_t low = code & 0xFFFF;
  if (code == 0x8007000D) return RepairComponentStore();
  // These two codes have no repair; false makes the caller give up without a retry.
  if (code == 0x80070424 || code == 0x80080005) {
    WriteWin7Log(L"错误码 0x%08lX：文档注明暂无较好自动解决办法，请检查组件服务/系统完整性", code);
    return false;
  }
  // Only logs and returns true; the cab route for this code is taken inside InstallOneMsuWithRetry
  // itself.
  if (code == 0x80240037) {
    WriteWin7Log(L"0x80240037 需结合具体 MSU 路径处理，将在 InstallOneMsuWithRetry 中执行");
    WriteWin7Log(L"参考: %s", Win7PatchHelpPage());
    return true;
  }
  if (code == 0x80070422 || low == 0x0422) {
    WriteWin7Log(L"自动修复 0x80070422：启动 Security Center / Windows Firewall / Windows Update 服务");
    WriteWin7Log(L"======== 检查 Windows Update 服务 (wuauserv) ========");
    bool w = EnsureServiceAutoAndRunning(L"wuauserv");
    WriteWin7Log(w ? L"Windows Update 服务已就绪"
                   : L"Windows Update 服务未能启动，补丁安装可能失败（0x80070422 等）");
    // The firewall service is tried as MpsSvc, then as SharedAccess if that fails. Neither result
    // enters the return value, which needs only wuauserv and wscsvc running.
    if (!EnsureServiceAutoAndRunning(L"MpsSvc")) EnsureServiceAutoAndRunning(L"SharedAccess");
    bool s = EnsureServiceAutoAndRunning(L"wscsvc");
    return w && s;
  }
  if (low == 0x000D) return RepairComponentStore();
  // Codes whose low 16 bits are 0x0037 are reported as repaired without any action.
  if (low == 0x0037) return true;
  WriteWin7Log(L"未知错误码，无自动修复策略");
  return false;
}

void Sha2PatchEngine::AddManualAdvice(const std::wstring& packageFile,
                                      const std::wstring& updateName) {
  // Appends to lastError rather than replacing it, so each failed package leaves its own entry.
  // The bracketed name is left out when updateName is empty.
  std::wstring advice = L"需要手动安装当前目录下的temp/" + packageFile;
  if (!updateName.empty()) advice += L"（" + updateName + L"）";
  AppendLastError(advice);
}

bool Sha2PatchEngine::InstallOneMsuWithRetry(const std::wstring& name, const std::wstring& file) {
  const std::wstring path = JoinPath(workDir, file);
  // Asks the component store afresh on each call, since an install in between can change the
  // answer.
  auto installedNow = [&]() {
    uint32_t cs = 0;
    return QueryCbsPackageState(name, &cs) == PatchState::Installed;
  };
  // Records history 3 (FAILED, as HistoryWord maps it), writes the FAILED state line and the
  // manual advice, then returns false. logFinal adds the final-failure line with lastCode.
  auto fail = [&](uint32_t lastCode, bool logFinal) {
    if (logFinal) WriteWin7Log(L"%s 安装最终失败 code=0x%08lX", name, lastCode);
    history[name] = 3;
    StateLine(name, L"FAILED");
    AddManualAdvice(file, name);
    return false;
  };

  // Only the component store proves an update installed. The win7log history is shown but
  // never trusted for this: after an uninstall or a system restore the update is simply
  // installed again.
  if (installedNow()) {
    WriteWin7Log(L"%s 已在系统中检测到，跳过安装（历史状态=%d）", name, HistoryState(name));
    history[name] = 1;
    StateLine(name, L"INSTALLED");
    return true;
  }
  // History 1 (INSTALLED) or 2 (NEED_REBOOT) without a component-store entry only changes the log
  // line; the install goes ahead either way.
  if (HistoryState(name) == 1)
    WriteWin7Log(L"%s 的 win7log 历史状态为 INSTALLED，但组件存储中未见（可能已卸载或系统还原），重新安装", name);
  if (HistoryState(name) == 2)
    WriteWin7Log(L"%s 历史状态为 NEED_REBOOT 且 CBS 尚未可见，继续尝试安装", name);

  // The package must be the catalogue's own file, checked on the handle that stays open
  // (deny-write) until every tool below is done with it.
  const PatchUpdate* update = UpdateOfFile(file);
  // A file name found in no row of PatchSetTable has no pinned SHA-1 to check against, so it fails
  // without anything being run.
  if (!update) {
    WriteWin7Log(L"未知的补丁文件，无法校验，拒绝安装: %s", file);
    return fail(0xFFFFFFFF, false);
  }
  // ObtainPackage gets the catalogue URL, the local path and the pinned SHA-1. An empty hold means
  // no file with that hash could be had at path.
  os::VerifiedFile held =
      ObtainPackage(CatalogUrl(std::wstring(update->urlPath) + update->file), path, update->sha1, {});
  if (!held.hold) {
    WriteWin7Log(L"%s 的补丁文件未能通过 SHA-1 校验，拒绝安装: %s", name, path);
    return fail(0xFFFFFFFF, false);
  }

  uint32_t code = 0;
  // If wusa could not be run, for example because a servicing tool is still at work, the update
  // fails with the 0xFFFFFFFF that InstallMsu left.
  if (!InstallMsu(path, &code)) return fail(code, false);

  const wchar_t* word = nullptr;
  // Lets the component store decide the state. A package visible now gives history 1 and
  // INSTALLED; otherwise it gives history 2 and NEED_REBOOT.
  auto settle = [&]() {
    if (installedNow()) {
      history[name] = 1;
      word = L"INSTALLED";
    } else {
      history[name] = 2;
      word = L"NEED_REBOOT";
    }
  };

  // kNotApplicable always ends as success. The cab route is tried first only when the store does
  // not show the package, and a failure of that route does not fail the update.
  if (code == kNotApplicable) {
    WriteWin7Log(L"%s 返回 0x80240017(WU_E_NOT_APPLICABLE)：补丁对本机不适用（通常表示已安装或已被取代），视为成功", name);
    if (!installedNow() && InstallMsuViaCab(path, name))
      WriteWin7Log(L"%s 经 CAB/DISM 补充安装成功", name);
    settle();
  } else if (code == 0 || code == kAlreadyInstalled) {
    WriteWin7Log(L"%s 安装成功/已存在 code=0x%08lX", name, code);
    settle();
  } else if (code == kRebootRequired) {
    WriteWin7Log(L"%s 安装完成但需要重启 code=0x%08lX", name, code);
    history[name] = 2;
    word = L"NEED_REBOOT";
  } else {
    WriteWin7Log(L"%s 首次安装失败 code=0x%08lX，尝试自动修复", name, code);
    // Codes ending in 0x0037 skip RepairByErrorCode and the wusa retry and go straight to the cab
    // route. For example, 0x80240037 has low word 0x0037.
    if (code == 0x80240037 || (code & 0xFFFF) == 0x0037) {
      WriteWin7Log(L"自动修复 0x80240037：将 MSU 展开为 CAB 后用 DISM 安装");
      WriteWin7Log(L"参考文档: %s", Win7PatchHelpPage());
      if (InstallMsuViaCab(path, name)) {
        settle();
      } else {
        WriteWin7Log(L"0x80240037 自动修复失败。请按文档手动处理：%s", Win7PatchHelpPage());
        AppendLastError(L"错误码 0x80240037，请参考 " + Win7PatchHelpPage());
        WriteWin7Log(L"%s 遇 0x80240037 且自动修复失败，请查看: %s", name, Win7PatchHelpPage());
        return fail(code, true);
      }
    } else if (!servicingToolStillRunning() && RepairByErrorCode(code)) {
      os::os().clock().Sleep(2000);
      uint32_t retry = 0;
      // A retry that cannot be run fails with the first code, not with 0xFFFFFFFF.
      if (!InstallMsu(path, &retry)) return fail(code, true);
      if (IsSuccessCode(retry)) {
        WriteWin7Log(L"%s 重试安装成功 code=0x%08lX", name, retry);
        // Unlike settle, kRebootRequired from the retry gives NEED_REBOOT even if the store
        // already shows the package.
        if (retry == kRebootRequired || !installedNow()) {
          history[name] = 2;
          word = L"NEED_REBOOT";
        } else {
          history[name] = 1;
          word = L"INSTALLED";
        }
      } else if (InstallMsuViaCab(path, name)) {
        settle();
      } else {
        return fail(retry, true);
      }
    } else {
      return fail(code, true);
    }
  }
  // Every branch that reaches here has set word, so each successful update ends with exactly one
  // state line.
  StateLine(name, word);
  return true;
}

// ------------------------------------------------------------------------------ flows
bool Sha2PatchEngine::InstallPatchesSilent() {
  // With no key yet, the environment is detected again into env. If detection still yields no key,
  // canPatchDirectly is false and the check below stops the flow.
  if (env.patchMapKey.empty()) {
    OsEnvironment ignored;
    if (!CheckSystemEnvironment(ignored)) return false;
  }
  if (!env.canPatchDirectly) {
    WriteWin7Log(L"当前系统 SP 级别不足，无法安装 SHA-2 补丁。请先升级到 SP1/SP2。");
    return false;
  }
  const PatchSetRow* row = FindPatchSet(env.patchMapKey);
  if (!row) {
    WriteWin7Log(L"InstallPatchesSilent: 无补丁映射 %s", env.patchMapKey);
    return false;
  }
  WriteWin7Log(L"======== 静默安装补丁（不依赖 Tessium 用户工具）os=%s ========", env.patchMapKey);
  CheckWindowsUpdateService();
  bool all = true, needRebootHint = false;
  // Updates are installed in row order, the k*Ssu entry before the k*Sha entry, and one failure
  // does not stop the rest.
  for (const PatchUpdate& u : row->updates) {
    WriteWin7Log(L"---- 安装 %s (%s) ----", u.name, u.file);
    if (!InstallOneMsuWithRetry(u.name, u.file)) {
      all = false;
      continue;
    }
    uint32_t cs = 0;
    // needRebootHint only feeds the closing log line; the return value reflects just whether every
    // install call succeeded.
    if (QueryCbsPackageState(u.name, &cs) != PatchState::Installed) needRebootHint = true;
  }
  if (all)
    WriteWin7Log(L"======== 补丁静默安装流程完成 needRebootHint=%d ========", int(needRebootHint));
  else
    WriteWin7Log(L"======== 补丁静默安装存在失败项，请查看上方日志 ========");
  return all;
}

Sha2Result Sha2PatchEngine::InstallAndVerify() {
  if (!InstallPatchesSilent()) {
    // A default advice is used only when no step has already put its own into lastError.
    if (lastError.empty()) lastError = L"需要手动安装当前目录下的temp/内对应KB补丁";
    WriteWin7Log(L"手动安装提示: %s", lastError);
    ResultLine(Sha2Result::Failed);
    return Sha2Result::Failed;
  }
  // This is the same env.patchMapKey that InstallPatchesSilent just resolved to a row, so row is
  // not null here.
  const PatchSetRow* row = FindPatchSet(env.patchMapKey);
  bool allVisible = true;
  for (const PatchUpdate& u : row->updates) {
    uint32_t cs = 0;
    PatchState state = QueryCbsPackageState(u.name, &cs);
    WriteWin7Log(L"复核 %s 安装状态: %s", u.name,
                 state == PatchState::Installed ? L"已安装"
                                                : L"未检测到(可能需重启或已由其它更新取代)");
    // Only packages the store shows as installed get a fresh INSTALLED line. Any other state makes
    // the result NeedReboot rather than Failed, because the installs themselves were accepted.
    if (state == PatchState::Installed) {
      history[u.name] = 1;
      StateLine(u.name, L"INSTALLED");
    } else {
      allVisible = false;
    }
  }
  if (!allVisible) {
    WriteWin7Log(L"补丁已提交安装但 CBS 尚未全部可见，通常需要重启");
    ResultLine(Sha2Result::NeedReboot);
    return Sha2Result::NeedReboot;
  }
  WriteWin7Log(L"SHA-2 补丁修复成功");
  ResultLine(Sha2Result::Ok);
  return Sha2Result::Ok;
}

namespace {
// A line of 60 '#' that marks the start of each flow in the win7log.
const std::wstring kHashLine(60, L'#');
}

Sha2Result Sha2PatchEngine::RunSha2PatchRepair() {
  // Cleared so that advice from an earlier run does not carry over into this one.
  lastError.clear();
  WriteWin7Log(L"");
  WriteWin7Log(L"%s", kHashLine);
  WriteWin7Log(L"# SHA-2 补丁修复开始 RunSha2PatchRepair");
  WriteWin7Log(L"%s", kHashLine);
  // History from all win7log files is read before the environment check, so it is in place when
  // InstallOneMsuWithRetry consults it.
  LoadHistoryState();
  OsEnvironment ignored;
  if (!CheckSystemEnvironment(ignored)) return Sha2Result::Failed;
  if (!env.affectedFamily) {
    WriteWin7Log(L"当前系统不在需打 SHA-2 补丁的列表中，跳过");
    ResultLine(Sha2Result::Skipped);
    return Sha2Result::Skipped;
  }
  if (!env.canPatchDirectly) {
    WriteWin7Log(L"当前系统属于受影响家族，但 SP 级别不足（需 Win7/2008R2→SP1 或 Vista/2008→SP2）");
    ResultLine(Sha2Result::NeedSp);
    return Sha2Result::NeedSp;
  }
  PatchStatus current;
  // A failed status query is not fatal: the flow downloads and installs as if nothing were
  // present.
  if (QueryCurrentOsPatchStatus(current)) {
    if (current.allInstalled) {
      WriteWin7Log(L"所需补丁已全部安装（CBS CurrentState=0x70），跳过下载与安装");
      ResultLine(Sha2Result::Ok);
      return Sha2Result::Ok;
    }
    // Pending with nothing missing means every package is either installed or waiting for a
    // restart, so installing again is skipped. A Staged package counts as missing and lets the
    // install go ahead.
    if (current.anyPending && !current.anyMissing) {
      WriteWin7Log(L"补丁已提交安装但待重启生效，跳过重复安装，请先重启");
      ResultLine(Sha2Result::NeedReboot);
      return Sha2Result::NeedReboot;
    }
  } else {
    WriteWin7Log(L"查询补丁安装状态失败，继续尝试下载安装");
  }
  CheckWindowsUpdateService();
  // InstallAndVerify is reached only after a successful download, and it writes its own result
  // line.
  if (DownloadCurrentOsPatches()) return InstallAndVerify();
  WriteWin7Log(L"当前系统补丁下载失败");
  ResultLine(Sha2Result::Failed);
  return Sha2Result::Failed;
}

Sha2Result Sha2PatchEngine::RunSha2PatchRepairTest() {
  // Unlike RunSha2PatchRepair, this flow neither clears lastError nor loads history. It downloads
  // every OS's packages first, installs without asking whether the patches are already present,
  // and writes no result line for Skipped or NeedSp.
  WriteWin7Log(L"");
  WriteWin7Log(L"%s", kHashLine);
  WriteWin7Log(L"# SHA-2 补丁修复测试 RunSha2PatchRepairTest");
  WriteWin7Log(L"%s", kHashLine);
  OsEnvironment ignored;
  if (!CheckSystemEnvironment(ignored)) return Sha2Result::Failed;
  if (!DownloadAllPatches()) WriteWin7Log(L"警告：部分补丁下载失败，仍继续后续步骤");
  if (!env.affectedFamily) {
    WriteWin7Log(L"当前系统不在受影响列表；已完成补丁下载与 PatchMap 生成，跳过安装");
    return Sha2Result::Skipped;
  }
  if (!env.canPatchDirectly) return Sha2Result::NeedSp;
  // The result of this download is not checked; InstallOneMsuWithRetry obtains and verifies each
  // package again through ObtainPackage.
  DownloadCurrentOsPatches();
  return InstallAndVerify();
}

Sha2Result Sha2PatchEngine::InstallWin7Sp1(const Sha2Progress& progress) {
  // Does nothing when no progress callback was given.
  auto report = [&](int percent, const wchar_t* stage) {
    if (progress) progress(percent, stage);
  };
  lastError.clear();
  WriteWin7Log(L"");
  WriteWin7Log(L"%s", kHashLine);
  WriteWin7Log(L"# Windows 7 SP0 → SP1 (KB976932) 开始");
  WriteWin7Log(L"%s", kHashLine);
  OsEnvironment ignored;
  if (!CheckSystemEnvironment(ignored)) return Sha2Result::Failed;
  if (!IsWin7Sp0(&env)) {
    WriteWin7Log(L"当前不是 Win7/2008R2 SP0，跳过 SP1 安装");
    return Sha2Result::Skipped;
  }
  // The work folder must pass the trusted-path check because the downloaded installer is run from
  // it.
  if (!EnsureWorkDir()) return Sha2Result::Failed;
  CheckWindowsUpdateService();
  const std::wstring file = Sp1InstallerFile(env.is64);
  const std::wstring url = CatalogUrl(L"/msdownload/update/software/svpk/2011/02/" + file);
  const std::wstring path = JoinPath(workDir, file);
  WriteWin7Log(L"准备下载 Windows 7 SP1: %s", url);
  report(0, L"download");
  // The installer is checked against PinnedSha1Of(file), and progress is passed through for the
  // download. held stays in scope while the installer runs.
  os::VerifiedFile held = ObtainPackage(url, path, PinnedSha1Of(file), progress);
  if (!held.hold) {
    WriteWin7Log(L"Windows 7 SP1 下载失败");
    lastError = L"请手动下载并安装 Windows 7 SP1（KB976932）";
    return Sha2Result::Failed;
  }
  WriteWin7Log(L"开始静默安装 Windows 7 SP1: %s", path);
  report(0, L"install");
  uint32_t code = 0;
  // The installer itself is the program: RunCommand takes it from the quoted first token and
  // limits it to kSp1Ms.
  bool ran = RunCommand(Quoted(path) + L" /quiet /norestart", &code, sha2limits::kSp1Ms);
  report(100, L"install");
  if (!ran) {
    // A timed-out installer is left running and reported as Failed. No further servicing command
    // starts in this object while it stays recorded.
    if (servicingToolStillRunning()) {
      WriteWin7Log(L"SP1 安装程序超过 3 小时仍在运行，未终止；请等待其结束并重启电脑");
      return Sha2Result::Failed;
    }
    WriteWin7Log(L"启动 SP1 安装失败");
    return Sha2Result::Failed;
  }
  WriteWin7Log(L"SP1 安装进程退出码: %lu (0x%08lX)", code, code);
  // Any accepted code, 0 included, still needs a restart before SP1 counts, so the result is
  // NeedReboot and never Ok.
  if (IsSuccessCode(code)) {
    WriteWin7Log(L"Windows 7 SP1 已提交安装，请重启电脑后再继续一键修复");
    ResultLine(Sha2Result::NeedReboot);
    return Sha2Result::NeedReboot;
  }
  WriteWin7Log(L"Windows 7 SP1 安装失败 code=0x%08lX", code);
  lastError = L"请手动运行 " + file + L" 安装 SP1 后重启";
  return Sha2Result::Failed;
}

}  // namespace mendaro
