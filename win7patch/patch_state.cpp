// The patch object, the win7log, the OS record and the component-store query.
#include <cwctype>

#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/trust/safe_folders.h"
#include "os/text.h"
#include "win7patch/sha2_patch.h"

namespace mendaro {

namespace {
// CurrentState values of a CBS package. kCbsInstalled maps to Installed and kCbsPending to
// PendingReboot; both kCbsStaged and kCbsSuperseded map to Staged.
constexpr uint32_t kCbsInstalled = 0x70;
constexpr uint32_t kCbsPending = 0x60;
constexpr uint32_t kCbsStaged = 0x40;
constexpr uint32_t kCbsSuperseded = 0x50;
// Longer log messages are cut to this many characters before the timestamp is added.
constexpr size_t kLogLineMax = 2047;
const wchar_t* const kCbsPackages =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages";

}  // namespace

// For example, ("C:\w", "a") gives C:\w\a. A base already ending in a slash gets no separator
// added, and an empty base gives name alone.
std::wstring JoinPath(const std::wstring& base, const std::wstring& name) {
  if (base.empty()) return name;
  if (base.back() == L'\\' || base.back() == L'/') return base + name;
  return base + L"\\" + name;
}

std::wstring PatchStateText(PatchState state) {
  switch (state) {
    case PatchState::Installed: return L"已安装";
    case PatchState::PendingReboot: return L"已提交、待重启生效";
    case PatchState::Staged: return L"仅暂存/已被取代（不可靠）";
    default: return L"未安装";
  }
}

const wchar_t* Sha2ResultWord(Sha2Result result) {
  switch (result) {
    case Sha2Result::Ok: return L"OK";
    case Sha2Result::Skipped: return L"SKIPPED";
    case Sha2Result::NeedSp: return L"NEED_SP";
    case Sha2Result::NeedReboot: return L"NEED_REBOOT";
    default: return L"FAILED";
  }
}

// Scans the upper-cased text for KB followed by at least four digits and returns the first such
// match. For example, "windows6.1-kb4474419-v3" gives KB4474419, while "kb12" alone gives an empty
// string.
std::wstring KbNumberOf(const std::wstring& textIn) {
  std::wstring t = text::Upper(textIn);
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i] != L'K' || t[i + 1] != L'B') continue;
    size_t j = i + 2;
    while (j < t.size() && t[j] >= L'0' && t[j] <= L'9') ++j;
    // A KB number has several digits; "kb" alone or "KB1" inside a word is no number.
    if (j - (i + 2) >= 4) return L"KB" + t.substr(i + 2, j - (i + 2));
  }
  return L"";
}

// pathAndFile must begin with a slash, as the table's prefixes do.
std::wstring CatalogUrl(const std::wstring& pathAndFile) {
  return L"https://" + EndpointHost(Endpoint::UpdateCatalog) + pathAndFile;
}

std::wstring Win7PatchHelpPage() {
  return L"https://" + EndpointHost(Endpoint::HelpSite) +
         L"/docs/faq/usertool/win7_patch_installation_error_reported/";
}

// ------------------------------------------------------------------------------ the object
Sha2PatchEngine::Sha2PatchEngine(const std::wstring& workFolder) {
  // An empty work folder falls back to kSha2WorkFolder.
  workDir = workFolder.empty() ? std::wstring(kSha2WorkFolder) : workFolder;
  os::LocalTime now = os::os().clock().Now();
  // The log name carries the zero-padded local date, so each day gets its own file and the names
  // sort by date in LoadHistoryState.
  logPath = JoinPath(kWin7LogFolder,
                     Fmt(L"win7log_%04d%02d%02d.txt", now.year, now.month, now.day));
  FolderRefusal refusal;
  EnsureTrustedFolderPath(kWin7LogFolder, &refusal);  // a refused tree refuses every line
}

void Sha2PatchEngine::WriteWin7LogText(const std::wstring& textIn) {
  os::LocalTime t = os::os().clock().Now();
  // Only the message is cut; the timestamp and CRLF are always added.
  std::wstring body = textIn.size() > kLogLineMax ? textIn.substr(0, kLogLineMax) : textIn;
  std::wstring line = Fmt(L"[%04d-%02d-%02d %02d:%02d:%02d] ", t.year, t.month, t.day, t.hour,
                          t.minute, t.second) +
                      body + L"\r\n";
  // The line goes to debug output even when the file write below fails.
  os::os().system().DebugOutput(line);
  auto& files = os::os().files();
  std::string bytes = text::ToUtf8(line);
  // The byte order mark is added only when the file does not exist yet, so it stays at the very
  // start.
  if (!files.Exists(logPath)) bytes = "\xEF\xBB\xBF" + bytes;
  uint32_t e = 0;
  // Through the writer that refuses links: a log that cannot be written loses the line.
  WriteLogFileNoLinks(logPath, bytes, true, &e);
}

void Sha2PatchEngine::AppendLastError(const std::wstring& t) {
  // Entries are joined with a full-width semicolon.
  if (!lastError.empty()) lastError += L"；";
  lastError += t;
}

// Writes the "[STATE] key=word" form that LoadHistoryState reads back on a later run.
void Sha2PatchEngine::StateLine(const std::wstring& key, const wchar_t* word) {
  WriteWin7Log(L"[STATE] %s=%s", key, word);
}

// Uses the same [STATE] form under the key SHA2_RESULT, which LoadHistoryState skips.
void Sha2PatchEngine::ResultLine(Sha2Result result) {
  WriteWin7Log(L"[STATE] SHA2_RESULT=%s", Sha2ResultWord(result));
}

bool Sha2PatchEngine::EnsureWorkDir() {
  // Packages are run from here elevated: every folder of the path must be one no user could
  // have planted or redirected (the work area's own folders are mended when they fail).
  FolderRefusal refusal;
  if (EnsureTrustedFolderPath(workDir, &refusal)) return true;
  if (refusal.trust == os::FolderTrust::ReparsePoint)
    WriteWin7Log(L"工作目录是重解析点（链接），拒绝使用: %s", refusal.folder);
  else
    WriteWin7Log(L"无法创建工作目录: %s (%s, win32=%lu)", workDir, FolderTrustText(refusal.trust),
                 refusal.error);
  return false;
}

// ------------------------------------------------------------------------------ OS record
bool DetectOsEnvironment(OsEnvironment& env, uint32_t* error) {
  // env is reset first, so fields not set below, such as affectedFamily and patchMapKey, keep
  // their default values.
  env = OsEnvironment{};
  auto& sys = os::os().system();
  uint32_t e = 0;
  auto v = sys.ReadVersionRecord(&e);
  if (!v) {
    if (error) *error = e;
    return false;
  }
  env.major = v->major;
  env.minor = v->minor;
  // productType 1 is a workstation; any other value is treated as a server.
  env.isServer = v->productType != 1;
  env.isServerR2 = env.isServer && sys.IsServerR2();
  env.servicePack = v->servicePackMajor;
  // When the record reports no service pack, builds 6001 and 7601 are taken as SP1 and build 6002
  // as SP2.
  if (env.servicePack == 0) {
    if (v->build == 6001 || v->build == 7601) env.servicePack = 1;
    else if (v->build == 6002) env.servicePack = 2;
  }
  env.is64 = sys.Is64BitWindows();
  std::wstring sp = Fmt(L"SP%lu", env.servicePack);
  const wchar_t* kind = env.isServerR2 ? L"ServerR2" : env.isServer ? L"Server" : L"Client";
  // For example, version 6.1 with SP1 on a 64-bit client gives "Windows 6.1 SP1 x64 Client".
  env.displayName = Fmt(L"Windows %lu.%lu %s %s %s", env.major, env.minor, sp,
                        env.is64 ? L"x64" : L"x86", kind);
  // Versions other than 6.x are outside the affected family, yet the call still succeeds.
  if (env.major != 6) return true;
  const wchar_t* arch = env.is64 ? L"x64" : L"x86";
  if (env.minor == 1) {
    env.affectedFamily = true;
    if (env.servicePack >= 1) {
      env.canPatchDirectly = true;
      env.patchMapKey = env.isServer ? std::wstring(L"Windows Server 2008 R2 x64 SP1")
                                     : Fmt(L"Windows 7 %s SP1", arch);
    } else {
      // These SP0 keys have no row in PatchSetTable, and canPatchDirectly stays false, which is
      // what callers check.
      env.patchMapKey = env.isServer ? std::wstring(L"Windows Server 2008 R2 SP0")
                                     : Fmt(L"Windows 7 %s SP0", arch);
    }
  } else if (env.minor == 0) {
    env.affectedFamily = true;
    // Version 6.0 below SP2 is affected but gets neither a key nor canPatchDirectly.
    if (env.servicePack >= 2) {
      env.canPatchDirectly = true;
      env.patchMapKey = env.isServer ? Fmt(L"Windows Server 2008 %s SP2", arch)
                                     : Fmt(L"Windows Vista %s SP2", arch);
    }
  }
  return true;
}

bool Sha2PatchEngine::CheckSystemEnvironment(OsEnvironment& out) {
  uint32_t e = 0;
  OsEnvironment detected;
  if (!DetectOsEnvironment(detected, &e)) {
    WriteWin7Log(L"CheckSystemEnvironment: 获取系统版本失败 win32=%lu", e);
    return false;
  }
  // env and out change only when detection succeeds; on failure both keep what they had.
  env = detected;
  out = detected;
  WriteWin7Log(L"======== 系统环境检查 ========");
  WriteWin7Log(L"显示名: %s", env.displayName);
  WriteWin7Log(L"版本: %lu.%lu  SP: %lu  x64=%d  Server=%d  ServerR2=%d", env.major, env.minor,
               env.servicePack, int(env.is64), int(env.isServer), int(env.isServerR2));
  WriteWin7Log(L"受影响OS家族: %d  可直接装补丁: %d  PatchMapKey: %s", int(env.affectedFamily),
               int(env.canPatchDirectly),
               env.patchMapKey.empty() ? std::wstring(L"(none)") : env.patchMapKey);
  WriteWin7Log(L"工作目录: %s", workDir);
  WriteWin7Log(L"日志文件: %s", logPath);
  return true;
}

bool Sha2PatchEngine::IsWin7Sp0(const OsEnvironment* given) {
  OsEnvironment detected;
  if (!given) {
    // Detects afresh only when no record is given; a failed detection answers false.
    if (!DetectOsEnvironment(detected)) return false;
    given = &detected;
  }
  // Only version and service pack are compared, so Windows 7 and Server 2008 R2 without SP1 both
  // match.
  return given->major == 6 && given->minor == 1 && given->servicePack == 0;
}

// ------------------------------------------------------------------------------ component store
PatchState QueryCbsPackageState(const std::wstring& updateName, uint32_t* currentState) {
  if (currentState) *currentState = 0;
  if (updateName.empty()) return PatchState::NotFound;
  auto& reg = os::os().registry();
  uint32_t e = 0;
  // The 64-bit registry view is tried first so that a 32-bit process still sees the full package
  // list. If that enumeration fails, the default view is used, and the same view is kept for the
  // value reads.
  os::RegView view = os::RegView::Bits64;
  auto keys = reg.EnumSubkeys(os::RegRoot::LocalMachine, kCbsPackages, view, &e);
  if (!keys) {
    view = os::RegView::Default;
    keys = reg.EnumSubkeys(os::RegRoot::LocalMachine, kCbsPackages, view, &e);
  }
  if (!keys) return PatchState::NotFound;
  const std::wstring wanted = text::Upper(updateName);
  PatchState result = PatchState::NotFound;
  uint32_t resultValue = 0;
  for (const std::wstring& key : *keys) {
    // Every subkey whose upper-cased name contains the upper-cased update name is weighed, so
    // several package keys for one KB all count.
    if (text::Upper(key).find(wanted) == std::wstring::npos) continue;
    auto value = reg.ReadValue(os::RegRoot::LocalMachine, std::wstring(kCbsPackages) + L"\\" + key,
                               L"CurrentState", view, &e);
    // A CurrentState that is missing, is not a DWORD or is shorter than four bytes is skipped.
    if (!value || value->type != os::kRegDword || value->data.size() < 4) continue;
    const auto* b = reinterpret_cast<const unsigned char*>(value->data.data());
    // The value bytes are read little-endian, the order in which registry DWORDs are stored.
    uint32_t state = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
    // Installed ends the search at once, PendingReboot replaces any earlier result, and Staged is
    // taken only while nothing else was found. For example, kCbsStaged then kCbsPending gives
    // PendingReboot, and kCbsPending then kCbsInstalled gives Installed.
    if (state == kCbsInstalled) {
      result = PatchState::Installed;
      resultValue = state;
      break;
    }
    if (state == kCbsPending) {
      result = PatchState::PendingReboot;
      resultValue = state;
    } else if ((state == kCbsStaged || state == kCbsSuperseded) && result == PatchState::NotFound) {
      result = PatchState::Staged;
      resultValue = state;
    }
  }
  // Receives the raw value behind the chosen result, or 0 when nothing matched.
  if (currentState) *currentState = resultValue;
  return result;
}

bool Sha2PatchEngine::QueryCurrentOsPatchStatus(PatchStatus& out) {
  out = PatchStatus{};
  // Without a key the environment is detected again. An OS that cannot be patched directly gives
  // false, which RunSha2PatchRepair treats as an unknown status.
  if (env.patchMapKey.empty()) {
    OsEnvironment ignored;
    if (!CheckSystemEnvironment(ignored)) return false;
  }
  if (!env.canPatchDirectly || env.patchMapKey.empty()) return false;
  const PatchSetRow* row = FindPatchSet(env.patchMapKey);
  if (!row) {
    WriteWin7Log(L"QueryCurrentOsPatchStatus: 未找到补丁集 %s", env.patchMapKey);
    return false;
  }
  out.found = true;
  out.allInstalled = true;
  out.summary = L"补丁查询结果：";
  WriteWin7Log(L"======== 查询 SHA-2 相关补丁安装状态（CBS） ========");
  for (const PatchUpdate& u : row->updates) {
    // items is filled in row order, with count as the index.
    PatchItem& item = out.items[out.count];
    item.name = u.name;
    item.state = QueryCbsPackageState(u.name, &item.currentState);
    WriteWin7Log(L"  %s => %s (CurrentState=0x%02lX)", item.name, PatchStateText(item.state),
                 item.currentState);
    if (item.state != PatchState::Installed) out.allInstalled = false;
    if (item.state == PatchState::PendingReboot) out.anyPending = true;
    // Staged counts as missing, so a package that is only staged or superseded keeps
    // RunSha2PatchRepair from skipping the install.
    if (item.state == PatchState::NotFound || item.state == PatchState::Staged) out.anyMissing = true;
    if (out.count > 0) out.summary += L"；";
    out.summary += item.name + L"=" + PatchStateText(item.state);
    ++out.count;
  }
  // The result is also kept in the status member.
  status = out;
  WriteWin7Log(L"%s", out.summary);
  return true;
}

}  // namespace mendaro
