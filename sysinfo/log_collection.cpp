#include "sysinfo/log_collection.h"

#include "core/file_ops.h"
#include "core/process_runner.h"
#include "core/repair_log.h"
#include "core/runtime_detect.h"
#include "core/service_control.h"
#include "core/trust/safe_files.h"
#include "core/zip_archive.h"
#include "dongle/usb_tree.h"
#include "os/Os.h"
#include "os/text.h"
#include "sysinfo/sysinfo_logs.h"
#include "sysinfo/system_environment.h"

namespace mendaro {

namespace {

constexpr const char* kTag = "N5ProCollectSystemInfo";
// chcp 936 makes the console write code page 936 whatever the ANSI code page is.
constexpr uint32_t kChcpCodePage = 936;

// The files of the runtime's install folder that are collected, in this order.
constexpr const wchar_t* kKvRootLogNames[] = {L"changelog.txt", L"DebugInfo.txt", L"install.log",
                                              L"kv_log.log", L"uninstall.log"};

// A drive root ("X:\\") keeps its one separator.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

// Creates a folder inside the collection folder (made new by this run, so nothing is there).
bool MakeFolder(const std::wstring& folder, uint32_t* error) {
  *error = 0;
  if (os::os().files().CreateFolder(folder, error)) return true;
  if (*error == 0) *error = os::err::kPathNotFound;
  return false;
}

// Names of one collection tried in turn when a name is taken: the stamp is known to the
// second in advance, so anyone who can write the base folder can take a few of them.
constexpr int kCollectionNameTries = 10;

// The collection folder, made new in `base` and held for the whole run (see
// CreateHeldFolder): a folder, junction or file already at the name is never used, and the
// zip's name beside it must be free too. *name is the folder's name.
std::unique_ptr<os::HeldFolder> MakeCollectionFolder(const std::wstring& base, const std::wstring& stamp,
                                                     std::wstring* name, uint32_t* error) {
  for (int i = 1; i <= kCollectionNameTries; ++i) {
    *name = i == 1 ? stamp : Fmt(L"%s_%d", stamp, i);
    if (os::os().files().Attributes(Join(base, L"Mendaro_" + *name + L".zip"))) {
      *error = os::err::kAlreadyExists;
      continue;
    }
    auto held = os::os().security().CreateHeldFolder(Join(base, *name), error);
    if (held) return held;
    if (*error != os::err::kAlreadyExists) return nullptr;
  }
  return nullptr;
}

// Appends text as a file opened for appending in UTF-8 text mode does: a byte-order mark
// on a new file, every line end CR LF.
bool AppendUtf8Text(const std::wstring& path, const std::wstring& text, uint32_t* error) {
  auto size = os::os().files().Size(path);
  return WriteLogFileNoLinks(path, Utf8TextModeBytes(text, !size || *size == 0), true, error);
}

// The files the collection means to write that it could not: each a line now, and the run
// ends as not complete.
struct Missing {
  std::vector<std::wstring> files;
  void Note(const ProgressSink* sink, const std::wstring& path, uint32_t error) {
    files.push_back(path);
    LogError(kTag, error, L"cannot write %s", path);
    ReportLine(sink, Fmt(L"无法写入 %s (Win32=%lu)", path, error),
               Fmt(L"Could not write %s (Win32=%lu)", path, error));
  }
};

// A summary line goes into the summary file; the line of the kv log folder holds a CR LF of
// its own, which the text-mode write would double.
void Summary(const std::wstring& summaryFile, const std::wstring& line) {
  std::wstring l = line;
  for (size_t p; (p = l.find(L"\r\n")) != std::wstring::npos;) l.erase(p, 1);
  AppendLineUtf8(summaryFile, l);
}

void CollectSystemInfo(const std::wstring& folder, Missing& missing, const ProgressSink* sink) {
  SystemEnvironment env;
  std::wstring description = DescribeWindowsVersion(env);
  std::wstring output;
  N5ProExecuteCommandEx(L"cmd /c chcp 936 >nul & systeminfo", kChcpCodePage, output, nullptr);
  uint32_t e = 0;
  if (!AppendUtf8Text(Join(folder, kCollectSystemInfoFile), description + L"\n" + output + L"\n", &e))
    missing.Note(sink, Join(folder, kCollectSystemInfoFile), e);
}

void CollectInstalledSoftware(const std::wstring& folder, Missing& missing, const ProgressSink* sink) {
  const std::wstring list = Join(folder, kCollectSoftwareFile);
  uint32_t e = 0;
  if (!AppendUtf8Text(list, InstalledSoftwareList(os::os().system().Is64BitWindows()), &e))
    missing.Note(sink, list, e);
}

// wevtutil epl <log> <file>: a failure to start, a non-zero exit code or a missing file is
// recorded in Errors.txt.
void ExportEventLog(const std::wstring& folder, const std::wstring& logName,
                    const std::wstring& fileName) {
  const std::wstring target = Join(folder, fileName);
  std::wstring output;
  uint32_t code = kNotStarted;
  // Started directly: the folder is the user's (--out, the program's folder) and cmd would
  // expand a %NAME% in it, quotes or not.
  bool started = RunSystemToolCaptured(L"wevtutil.exe", {L"epl", logName, target}, 0, output, &code);
  bool exported = started && code == 0 && os::os().files().Exists(target);
  if (exported) return;
  const std::wstring errors = Join(folder, kCollectErrorsFile);
  AppendLineUtf8(errors, L"[警告] 无法导出 " + logName + L" 日志");
  while (!output.empty() && (output.back() == L'\r' || output.back() == L'\n' || output.back() == L' '))
    output.pop_back();
  std::wstring detail = !started ? std::wstring(L"  wevtutil 无法启动")
                        : code != 0 ? Fmt(L"  wevtutil 退出码=%lu：%s", code, output)
                                    : Fmt(L"  wevtutil 未生成 %s", target);
  AppendLineUtf8(errors, detail);
  LogError(kTag, code == kNotStarted ? 0 : code, L"export of %s failed", logName);
}

void CollectSysInfoLogs(const std::wstring& summaryFile) {
  bool appended = N5ProWriteSysInfoLogsNow();
  Summary(summaryFile, appended ? L"[sysinfo] 已追加 N5\\sysinfo_YYYYMMDD.log，并检查首次 sysinfo.log"
                                : L"[sysinfo] 追加失败（仍将尽量打包已有文件）");
}

// Files left out because they were links: named in the summary, so support sees the gap.
void SummaryRefused(const std::wstring& summaryFile, const TreeCopy& copy) {
  for (const std::wstring& path : copy.refusedFiles)
    Summary(summaryFile, L"未复制（链接或重解析点）: " + path);
}

void CollectRepairLogs(const std::wstring& folder, const std::wstring& summaryFile) {
  const std::wstring source = kRepairLogRoot;
  const std::wstring target = Join(folder, L"RepairLog");
  uint32_t sourceCount = CountFilesRecursive(source);
  if (!os::os().files().IsFolder(source)) {
    Summary(summaryFile, L"[RepairLog] 源目录不存在，已跳过");
    return;
  }
  // Copied by the program itself, file by file through handles that refuse links: a copier
  // that follows a hard link would hand out a file the user may not read. The data folder
  // holds the downloaded installers (and a collection that fell back there).
  TreeCopy copy = CopyOwnTree(source, target, {kMendaroDataDir});
  uint32_t targetCount = CountFilesRecursive(target);
  std::wstring line = Fmt(L"[RepairLog] src=%s files=%lu -> dest files=%lu refused=%lu failed=%lu %s (已排除 Mendaro 安装包目录)",
                          source, sourceCount, targetCount, copy.refused, copy.failed,
                          copy.ok ? L"OK" : L"WARN");
  Summary(summaryFile, line);
  SummaryRefused(summaryFile, copy);
  LogDebug(kTag, L"%s", line);
}

// The runtime's folder: its registry value, or the default folder when there is none.
std::wstring KvFolder(bool* atDefault) {
  std::wstring folder;
  bool isDefault = GetKvInstallDir(folder);
  *atDefault = folder.empty() || isDefault;
  return folder.empty() ? std::wstring(kKvDefaultInstallDir) : folder;
}

void CollectKvRootLogs(const std::wstring& kvFolder, const std::wstring& folder,
                       const std::wstring& summaryFile) {
  const std::wstring target = Join(folder, L"kvRootLogs");
  uint32_t e = 0;
  MakeFolder(target, &e);
  int copied = 0, missing = 0, failed = 0;
  for (const wchar_t* name : kKvRootLogNames) {
    const std::wstring source = Join(kvFolder, name);
    if (!os::os().files().Exists(source)) {
      ++missing;
      continue;
    }
    uint32_t error = 0;
    if (CopyUserFileToNew(source, Join(target, name), &error)) {
      ++copied;
    } else {
      ++failed;
      Summary(summaryFile, Fmt(L"[kvRootLogs] 复制失败: %s (Win32=%lu)", std::wstring(name), error));
    }
  }
  Summary(summaryFile, Fmt(L"[kvRootLogs] 路径=%s 已复制=%d 不存在=%d 失败=%d", kvFolder, copied, missing, failed));
}

// What happened to the service before the copy; the note under the copy says so.
enum class ServiceBeforeCopy { Stopped, StillRunning, NotRunning, NotFound };

std::wstring CopyNote(ServiceBeforeCopy service) {
  switch (service) {
    case ServiceBeforeCopy::Stopped:
      return L"说明: 收集前已停止 Korvel Service；若目标仍少于源，请查看本摘要中未复制的文件或权限。\r\n"
             L"Note: Korvel Service was stopped before the copy; if the target still has fewer files "
             L"than the source, check the files this summary lists as not copied, or the permissions.";
    case ServiceBeforeCopy::StillRunning:
      return L"说明: 收集前未能停止 Korvel Service，其日志文件可能被占用；若目标少于源，请查看本摘要中未复制的文件或权限。\r\n"
             L"Note: Korvel Service could not be stopped before the copy, so its log files may have "
             L"been in use; if the target has fewer files than the source, check the files this summary "
             L"lists as not copied, or the permissions.";
    case ServiceBeforeCopy::NotRunning:
      return L"说明: Korvel Service 未运行，收集前未停止任何服务；若目标少于源，请查看本摘要中未复制的文件或权限。\r\n"
             L"Note: Korvel Service was not running and nothing was stopped before the copy; if the "
             L"target has fewer files than the source, check the files this summary lists as not copied, or the permissions.";
    case ServiceBeforeCopy::NotFound:
      break;
  }
  return L"说明: 未找到 Korvel Service，收集前未停止任何服务；若目标少于源，请查看本摘要中未复制的文件或权限。\r\n"
         L"Note: Korvel Service was not found and nothing was stopped before the copy; if the "
         L"target has fewer files than the source, check the files this summary lists as not copied, or the permissions.";
}

// A stage of the collection: a line in the views (so the log says how far it got) and the
// activity text with its percentage.
void Stage(const ProgressSink* sink, const wchar_t* chinese, const wchar_t* english, int percent) {
  ReportLine(sink, Fmt(L"[%d%%] %s", percent, std::wstring(chinese)),
             Fmt(L"[%d%%] %s", percent, std::wstring(english)));
  ReportProgress(sink, chinese, english, percent);
}

void CollectKvLogFolder(const std::wstring& kvFolder, bool atDefault, const std::wstring& folder,
                        const std::wstring& summaryFile, ServiceBeforeCopy service,
                        const ProgressSink* sink) {
  const std::wstring source = Join(kvFolder, L"log");
  const std::wstring target = Join(folder, atDefault ? L"kvLog" : L"NoDefaultPath_kvLog");
  uint32_t sourceCount = CountFilesRecursive(source);
  TreeCopy copy = CopyOwnTree(source, target, {});
  const bool ok = copy.ok;
  uint32_t targetCount = CountFilesRecursive(target);
  std::wstring line = Fmt(L"[kvLog] src=%s 源文件数=%lu -> dest=%s 目标文件数=%lu refused=%lu failed=%lu %s\r\n%s",
                          source, sourceCount, target, targetCount, copy.refused, copy.failed,
                          ok ? L"OK" : L"WARN", CopyNote(service));
  Summary(summaryFile, line);
  SummaryRefused(summaryFile, copy);
  LogDebug(kTag, L"%s", line);
  if (sourceCount > 0 && targetCount < sourceCount) {
    std::wstring warn = Fmt(L"[kvLog] 警告: 可能漏拷 %lu 个文件，请查看 collect_summary 或稍后重试",
                            sourceCount - targetCount);
    Summary(summaryFile, warn);
    ReportLine(sink, warn,
               Fmt(L"[kvLog] Warning: %lu file(s) may not have been copied; see collect_summary or retry later",
                   sourceCount - targetCount));
  } else if (!ok) {
    if (sourceCount > 0)
      ReportLine(sink, L"kv\\log 拷贝未完全成功，详见 collect_summary.txt",
                 L"kv\\log was not copied completely; see collect_summary.txt");
    else
      ReportLine(sink, L"kv\\log 目录不存在或为空，已跳过", L"kv\\log does not exist or is empty; skipped");
  }
}

// Packs the folder (under its own name inside the archive). The archive is built inside the
// held folder, read back whole there, and only then takes its name in the base folder, as a
// new file: the base is the user's, and nothing there is replaced or written into. Files are
// read through the handle that refuses links. An archive that does not come back whole is
// deleted and reported, and the folder is what to send.
bool PackCollection(const std::wstring& folder, const std::wstring& name,
                    const std::wstring& zipPath, const ProgressSink* sink) {
  ReportLine(sink, L"正在生成日志压缩包...", L"Creating the log archive...");
  ZipPackOptions options;
  options.level = 6;
  options.rootInArchive = name;
  options.skipUnreadable = true;
  options.refuseLinks = true;
  options.stagingPath = Join(folder, L"Mendaro_" + name + L".zip.partial");
  options.newFileOnly = true;
  options.verify = true;
  ZipResult packed = ZipPackFolder(folder, zipPath, options);
  if (packed.ok) {
    LogInfo(kTag, L"zip %s files=%llu bytes=%llu", zipPath, packed.files, packed.bytes);
    for (auto& s : packed.skipped)
      ReportLine(sink, L"未能打包（文件被占用或无法读取）: " + s, L"Not packed (file in use or unreadable): " + s);
    ReportLine(sink, L"日志信息压缩包已生成！", L"Log archive created.");
    ReportLine(sink, L"压缩包: " + zipPath, L"Archive: " + zipPath);
    return true;
  }
  LogError(kTag, packed.win32Error, L"zip failed: %s", packed.error);
  ReportLine(sink, L"日志压缩包生成失败：" + packed.error,
             L"Creating the log archive failed: " + packed.errorEnglish);
  ReportLine(sink, L"请直接发送日志文件夹: " + folder, L"Please send the log folder instead: " + folder);
  return false;
}

}  // namespace

namespace {

// The DisplayName values of the key and every key below it, in the layout reg query prints.
void ListDisplayNames(const std::wstring& key, os::RegView view, int depth, std::wstring& out) {
  auto& reg = os::os().registry();
  uint32_t e = 0;
  auto v = reg.ReadValue(os::RegRoot::LocalMachine, key, L"DisplayName", view, &e);
  if (v && (v->type == os::kRegSz || v->type == os::kRegExpandSz)) {
    std::wstring name = text::FromUtf16LeBytes(v->data);
    while (!name.empty() && name.back() == L'\0') name.pop_back();
    out += L"    DisplayName    " + std::wstring(v->type == os::kRegSz ? L"REG_SZ" : L"REG_EXPAND_SZ") +
           L"    " + name + L"\n";
  }
  if (depth >= 4) return;  // uninstall entries sit one level down; nothing useful lies deeper
  auto subkeys = reg.EnumSubkeys(os::RegRoot::LocalMachine, key, view, &e);
  if (!subkeys) return;
  for (const auto& sub : *subkeys) ListDisplayNames(key + L"\\" + sub, view, depth + 1, out);
}

}  // namespace

std::wstring InstalledSoftwareList(bool windows64) {
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  std::wstring out = L"已安装软件列表(32位和64位)\n=============================================\n";
  // Each view is named: a 32-bit process would otherwise read the 32-bit list twice.
  if (windows64) {
    ListDisplayNames(key, os::RegView::Bits64, 0, out);
    ListDisplayNames(key, os::RegView::Bits32, 0, out);
  } else {
    ListDisplayNames(key, os::RegView::Default, 0, out);
  }
  return out;
}

LogPackageResult CollectLogPackage(const std::wstring& baseIn, const ProgressSink* sink,
                                   const CollectionPageWriter& page) {
  LogPackageResult result;
  if (baseIn.empty()) return result;
  std::wstring base = baseIn;
  LogInfo(kTag, L"start base=%s", base);
  os::LocalTime t = os::os().clock().Now();
  const std::wstring stamp = Fmt(L"SystemInfo_%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second);
  std::wstring name;
  uint32_t e = 0;
  std::unique_ptr<os::HeldFolder> held = MakeCollectionFolder(base, stamp, &name, &e);
  if (!held) {
    LogError(kTag, e, L"cannot create %s", Join(base, stamp));
    const std::wstring wanted = Join(base, stamp);
    if (!text::EqualsNoCase(base, kMendaroDataDir) && N5ProEnsureMendaroDataDir())
      held = MakeCollectionFolder(kMendaroDataDir, stamp, &name, &e);
    if (!held) {
      ReportLine(sink, Fmt(L"无法创建日志收集目录: %s (Win32=%lu)，日志收集失败", wanted, e),
                 Fmt(L"Cannot create the log collection folder: %s (Win32=%lu); log collection failed", wanted, e));
      return result;
    }
    ReportLine(sink, Fmt(L"程序所在目录不可写（%s），日志改为收集到 %s", base, std::wstring(kMendaroDataDir)),
               Fmt(L"The program's folder is not writable (%s); collecting the logs into %s instead", base,
                   std::wstring(kMendaroDataDir)));
  }
  // Everything below goes through the held folder's own path, which names it whatever
  // happens to the names on the way; the zip goes beside it.
  const std::wstring folder = held->Path();
  const size_t cut = folder.find_last_of(L'\\');
  result.folder = folder;
  result.zipPath = folder.substr(0, cut == std::wstring::npos ? 0 : cut + 1) + L"Mendaro_" + name + L".zip";
  Missing missing;

  Stage(sink, L"正在收集系统信息", L"Collecting system information", 10);
  CollectSystemInfo(folder, missing, sink);
  // What Windows says about every USB device, as a tree, for the support engineer.
  if (!AppendUtf8Text(Join(folder, kCollectDevicesFile), DevicesFileText(), &e))
    missing.Note(sink, Join(folder, kCollectDevicesFile), e);
  Stage(sink, L"正在收集已安装软件列表", L"Listing installed software", 20);
  CollectInstalledSoftware(folder, missing, sink);
  Stage(sink, L"正在导出系统事件日志", L"Exporting event logs", 30);
  ExportEventLog(folder, L"System", kCollectSystemLogFile);
  ExportEventLog(folder, L"Application", kCollectApplicationLogFile);

  const std::wstring summaryFile = Join(folder, kCollectSummaryFile);
  AppendLineUtf8(summaryFile, L"========== Mendaro 日志收集摘要 ==========");
  if (!os::os().files().Exists(summaryFile)) missing.Note(sink, summaryFile, os::err::kFileNotFound);
  Stage(sink, L"正在写入系统信息日志", L"Writing system information logs", 45);
  CollectSysInfoLogs(summaryFile);
  Stage(sink, L"正在复制修复日志", L"Copying repair logs", 55);
  CollectRepairLogs(folder, summaryFile);

  // Only a running service is stopped for the copy, and only that one is started again: a
  // stopped or disabled service stays as the user left it.
  KorvelServiceStatus service = QueryKorvelServiceStatus();
  const bool wasRunning = service.found && service.running;
  ServiceBeforeCopy before = service.found ? ServiceBeforeCopy::NotRunning : ServiceBeforeCopy::NotFound;
  if (wasRunning) {
    StopKorvelServiceForCollection(sink, summaryFile);
    // Asked again: a stop that did not take leaves the log files in use.
    uint32_t state = 0;
    before = FindKorvelService(nullptr, &state) && state != os::kServiceStopped
                 ? ServiceBeforeCopy::StillRunning
                 : ServiceBeforeCopy::Stopped;
  } else {
    Summary(summaryFile, service.found
                             ? Fmt(L"[Service] Korvel Service 未运行（状态: %s），收集前后不停止也不启动",
                                   service.stateName)
                             : std::wstring(L"[Service] 未找到 Korvel Service，已跳过停止与启动"));
  }

  Stage(sink, L"正在复制 kv 日志", L"Copying KV logs", 65);
  bool atDefault = false;
  const std::wstring kvFolder = KvFolder(&atDefault);
  CollectKvRootLogs(kvFolder, folder, summaryFile);
  CollectKvLogFolder(kvFolder, atDefault, folder, summaryFile, before, sink);

  // The service is back as soon as its logs are copied, not only after the zip: packing a
  // large tree takes a while, and the summary inside the archive then holds the restart.
  if (wasRunning) StartKorvelServiceAfterCollection(sink, summaryFile);

  if (page && !page(folder, sink)) missing.files.push_back(Join(folder, L"index.html"));
  Stage(sink, L"正在生成日志压缩包", L"Packing", 80);
  result.zipped = PackCollection(folder, name, result.zipPath, sink);
  result.done = true;
  result.missing = missing.files;
  result.complete = result.zipped && missing.files.empty();
  if (result.complete) {
    Stage(sink, L"日志收集完成", L"Log collection completed", 100);
  } else {
    const std::wstring what = !result.zipped ? std::wstring(L"压缩包未能生成") : Fmt(L"%zu 个文件未能写入", missing.files.size());
    const std::wstring whatEnglish = !result.zipped ? std::wstring(L"the archive could not be made")
                                                    : Fmt(L"%zu file(s) could not be written", missing.files.size());
    ReportLine(sink, Fmt(L"[100%%] 日志收集未完成：%s；请查看上面的原因，并发送文件夹 %s", what, folder),
               Fmt(L"[100%%] Log collection incomplete: %s; see the reason above and send the folder %s", whatEnglish,
                   folder));
    ReportProgress(sink, L"日志收集未完成", L"Log collection incomplete", 100);
  }
  LogInfo(kTag, L"done folder=%s zip=%s complete=%d", folder, result.zipPath, result.complete ? 1 : 0);
  return result;
}

LogPackageResult CollectLogsAndOpenFolder(const ProgressSink* sink, const CollectionPageWriter& page) {
  uint32_t e = 0;
  std::wstring self = os::os().processes().OwnExecutablePath(&e).value_or(L"");
  size_t cut = self.find_last_of(L"\\/");
  std::wstring base = cut == std::wstring::npos ? L"" : self.substr(0, cut);
  if (base.empty()) return {};
  LogPackageResult r = CollectLogPackage(base, sink, page);
  if (r.done && !os::os().processes().ShellExecute(L"open", r.folder, L"", &e))
    LogError(kTag, e, L"cannot open %s", r.folder);
  return r;
}

}  // namespace mendaro
