/*
 * Lists and removes driver packages of a given provider through the system's pnputil tool.
 * FindDriverPackagesByProvider runs pnputil -e, and ParseDriverPackages splits the listing into
 * blank-line-separated blocks. It keeps the published oem INF name of each block that names the
 * provider. ForceDeleteDriverPackages then runs pnputil -f -d on each name. DeleteFamily ties
 * these steps together with progress lines and log entries, and its result tells an unreadable
 * listing apart from one without matching packages.
 */
#include "drivers/driver_store.h"

#include "core/format.h"
#include "core/process_runner.h"
#include "core/repair_log.h"
#include "drivers/programdata_access.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

constexpr uint32_t kRebootRequired = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED

std::wstring TrimBlanks(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == L' ' || s[b] == L'\t')) ++b;
  while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t')) --e;
  return s.substr(b, e - b);
}

std::wstring TrimLeadingBlanks(const std::wstring& s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == L' ' || s[b] == L'\t')) ++b;
  return s.substr(b);
}

bool Contains(const std::wstring& s, const wchar_t* needle) {
  return s.find(needle) != std::wstring::npos;
}

// tag labels the removal's log entries and findTag labels the listing run. provider is the text
// searched for in the listing, and the other fields are progress lines.
struct FamilyTexts {
  const char* tag;
  const char* findTag;
  const wchar_t* provider;
  const wchar_t* notFound;
  const wchar_t* preparing;
  const wchar_t* done;
  const wchar_t* failed;
};

// Gives one of four outcomes: ListingFailed, NoneFound, Removed, or Failed when at least one
// package stayed.
DriverRemoval DeleteFamily(const FamilyTexts& f, const ProgressSink* sink) {
  LogInfo(f.tag, L"start");
  std::vector<std::wstring> packages;
  bool listingFailed = false;
  if (!FindDriverPackagesByProvider(f.provider, f.findTag, packages, sink, &listingFailed)) {
    // A listing that could not be read says nothing about the drivers: not "not found".
    if (listingFailed) {
      LogError(f.tag, 0, L"driver listing failed");
      return DriverRemoval::ListingFailed;
    }
    ReportLine(sink, f.notFound);
    return DriverRemoval::NoneFound;
  }
  for (const auto& name : packages) ReportLine(sink, std::wstring(f.preparing) + name);
  if (ForceDeleteDriverPackages(packages, sink)) {
    ReportLine(sink, f.done);
    LogInfo(f.tag, L"done");
    return DriverRemoval::Removed;
  }
  ReportLine(sink, f.failed);
  LogInfo(f.tag, L"done");
  return DriverRemoval::Failed;
}

}  // namespace

std::wstring PnputilPath() { return SystemToolsFolder() + L"\\pnputil.exe"; }

// Returns false only when pnputil could not be started, whether the pipe or the process creation
// failed. A started run returns true whatever its exit code, which comes back through exitCode;
// kNotStarted remains there otherwise.
bool RunPnputil(const std::wstring& arguments, std::wstring& output, const ProgressSink* sink,
                const char* tag, uint32_t* exitCode) {
  output.clear();
  if (exitCode) *exitCode = kNotStarted;
  const std::wstring path = PnputilPath();
  LogDebug(tag, L"%s %s", path, arguments);
  // Started directly, not through cmd: no interpreter between us and the driver store.
  auto run = os::os().processes().RunCaptured(path, L"\"" + path + L"\" " + arguments, true);
  if (run.stage == os::CapturedRun::Stage::PipeFailed) {
    LogError(tag, run.error, L"CreatePipe failed");
    return false;
  }
  if (run.stage == os::CapturedRun::Stage::CreateFailed) {
    ReportLine(sink, Fmt(L"无法启动 pnputil: %s，错误 %lu", path, run.error),
               Fmt(L"Cannot start pnputil: %s, error %lu", path, run.error));
    LogError(tag, run.error, L"CreateProcess failed: %s", path);
    return false;
  }
  // Decoded once, after the last read: a double-byte character may straddle two reads.
  output = os::os().system().DecodeAnsi(run.output);
  LogCapturedOutput(tag, run.exitCode, output);
  if (run.exitCode != 0) LogError(tag, run.exitCode, L"pnputil exit non-zero, args=%s", arguments);
  if (exitCode) *exitCode = run.exitCode;
  return true;
}

// The lower-casing touches ASCII letters only, so offsets in lower match line. Each "oem" in turn
// is tried with the next ".inf" after it. The first ".inf" starting within 32 characters wins, in
// its original case and trimmed. For example, "Published name :   OEM12.inf" gives OEM12.inf.
std::wstring ExtractOemInfName(const std::wstring& line) {
  std::wstring lower = line;
  for (auto& c : lower)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  for (size_t oem = lower.find(L"oem"); oem != std::wstring::npos;
       oem = lower.find(L"oem", oem + 1)) {
    size_t inf = lower.find(L".inf", oem);
    if (inf != std::wstring::npos && inf - oem < 33)
      return TrimBlanks(line.substr(oem, inf + 4 - oem));
  }
  return L"";
}

namespace {
bool IsOriginalNameLine(const std::wstring& line) {
  std::wstring t = TrimLeadingBlanks(line);
  for (auto& c : t)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  // The line must start with the English or the Chinese label, after leading blanks and ASCII
  // lower-casing.
  return t.rfind(L"original name", 0) == 0 || t.rfind(L"原始名称", 0) == 0;
}
}  // namespace

namespace {
// A published name becomes an argument of "pnputil -f -d": only a plain file name
// ("oem12.inf") is taken, never text with blanks, quotes or control characters.
bool IsPlainInfName(const std::wstring& name) {
  // At least one character before .inf, so oem12.inf passes while oem 12.inf and "oem12.inf" fail.
  if (name.size() < 5 || !text::EndsWithNoCase(name, L".inf")) return false;
  for (wchar_t c : name)
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
          c == L'.' || c == L'_' || c == L'-'))
      return false;
  return true;
}
}  // namespace

// A block is the lines between blank lines, with trailing CRs removed so that CRLF listings split
// the same way. A block is kept when any of its lines contains provider. It keeps the last plain
// oem name seen, and a Published name line's value takes precedence once read.
std::vector<std::wstring> ParseDriverPackages(const std::wstring& listing,
                                              const std::wstring& provider) {
  std::vector<std::wstring> packages;
  std::wstring name;
  bool matched = false;
  auto endBlock = [&] {
    if (matched && !name.empty()) packages.push_back(name);
    name.clear();
    matched = false;
  };
  size_t start = 0;
  // Using <= means a listing that ends in a line feed still reaches its final empty line, which
  // closes the last block.
  while (start <= listing.size()) {
    size_t lf = listing.find(L'\n', start);
    std::wstring line = listing.substr(start, lf == std::wstring::npos ? std::wstring::npos : lf - start);
    while (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.empty()) {
      endBlock();
    } else {
      if (line.find(provider) != std::wstring::npos) matched = true;
      // Newer listings name the package's original INF after the published one; that name
      // ("oemsetup.inf", even "oem60.inf") is unknown to the driver store and must not
      // replace the published name.
      if (IsOriginalNameLine(line)) {
        if (lf == std::wstring::npos) break;
        start = lf + 1;
        continue;
      }
      std::wstring oem = ExtractOemInfName(line);
      // Any line holding an oem name can set the name, and a later line in the same block replaces
      // it.
      if (IsPlainInfName(oem)) name = oem;
      bool published = Contains(line, L"Published name") || Contains(line, L"发布名称:");
      if (published) {
        size_t colon = line.find(L':');
        // The value is whatever follows the first colon. The oem name found in it is preferred;
        // otherwise the whole value is used if it is itself a plain name.
        std::wstring value = colon == std::wstring::npos ? L"" : TrimLeadingBlanks(line.substr(colon + 1));
        std::wstring fromValue = ExtractOemInfName(value);
        if (IsPlainInfName(fromValue)) name = fromValue;
        else if (IsPlainInfName(value)) name = value;
      } else if ((Contains(line, L"Driver package provider") ||
                  Contains(line, L"驱动程序程序包提供程序:")) &&
                 line.find(provider) != std::wstring::npos) {
        matched = true;
      }
    }
    if (lf == std::wstring::npos) break;
    start = lf + 1;
  }
  endBlock();  // the last block need not end with a blank line
  return packages;
}

// Returns false both when the listing failed and when nothing matched, and listingFailed tells the
// two apart.
bool FindDriverPackagesByProvider(const std::wstring& provider, const char* tag,
                                  std::vector<std::wstring>& packages, const ProgressSink* sink,
                                  bool* listingFailed) {
  packages.clear();
  if (listingFailed) *listingFailed = false;
  std::wstring output;
  if (!RunPnputil(L"-e", output, sink, tag)) {
    ReportLine(sink, L"执行 pnputil -e 失败",
               L"Running pnputil -e failed");
    if (listingFailed) *listingFailed = true;
    return false;
  }
  // Empty output is treated as a failed listing, not as an absence of packages.
  if (output.empty()) {
    ReportLine(sink, L"pnputil -e 无输出",
               L"pnputil -e printed nothing");
    if (listingFailed) *listingFailed = true;
    return false;
  }
  packages = ParseDriverPackages(output, provider);
  return !packages.empty();
}

// Each package is tried even after an earlier one failed, and exit code 0 or the reboot-required
// code counts as removed. The loop pauses one second after every package, the last one included.
bool ForceDeleteDriverPackages(const std::vector<std::wstring>& packages,
                               const ProgressSink* sink) {
  bool result = true;
  for (const auto& name : packages) {
    std::wstring output;
    uint32_t code = kNotStarted;
    if (!RunPnputil(L"-f -d " + name, output, sink, "N5ProForceDeleteOldDrivers", &code)) {
      ReportLine(sink, L"删除驱动失败: " + name);
      result = false;
    } else if (code != 0 && code != kRebootRequired) {
      // pnputil refused (package in use, access denied): the package is still there.
      ReportLine(sink, Fmt(L"删除驱动失败: %s (退出码 %lu)", name, code));
      result = false;
    }
    os::os().clock().Sleep(1000);
  }
  return result;
}

DriverRemoval RemoveKorvelDrivers(const ProgressSink* sink) {
  return DeleteFamily({"N5ProDeleteKorvelDrivers", "N5ProFindKorvelDrivers", kKorvelProvider,
                       L"未找到 Beijing Korvel Corp（Norva5）相关的驱动", L"准备卸载Norva5驱动: ",
                       L"Norva5驱动卸载完成", L"卸载Norva5驱动失败"},
                      sink);
}

DriverRemoval RemoveDravikDrivers(const ProgressSink* sink) {
  return DeleteFamily({"N5ProDeleteDravikDrivers", "N5ProFindDravikDrivers", kDravikProvider,
                       L"未找到 Beijing Dravik Corp（Norva4）相关的驱动", L"准备卸载Norva4驱动: ",
                       L"Norva4驱动卸载完成", L"卸载Norva4驱动失败"},
                      sink);
}

// Only Removed gives true, so NoneFound and ListingFailed read as false too.
bool N5ProDeleteKorvelDrivers(const ProgressSink* sink) {
  return RemoveKorvelDrivers(sink) == DriverRemoval::Removed;
}

bool N5ProDeleteDravikDrivers(const ProgressSink* sink) {
  return RemoveDravikDrivers(sink) == DriverRemoval::Removed;
}

}  // namespace mendaro
