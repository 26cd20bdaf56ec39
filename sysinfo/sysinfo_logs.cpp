/*
 * Builds the plain-text support snapshots and writes them under the repair-log root: a one-time
 * machine snapshot, and a daily file that gains one snapshot per call. RuntimeStatusBlock
 * assembles the kv, service and three driver-family lines, plus environment lines when an
 * environment is given. Both writers wrap that block between rules under a time stamp.
 * N5ProWriteSysInfoLogsNow gathers fresh records and runs the first-run writer before the daily
 * one, returning only the daily result. Each writer checks its folder with TrustedFolder first and
 * writes through WriteTextFile, which decides the byte-order mark from the file's current size.
 */
#include "sysinfo/sysinfo_logs.h"

#include "core/file_ops.h"
#include "core/repair_log.h"
#include "core/trust/safe_folders.h"
#include "os/Os.h"

namespace mendaro {

namespace {

// Rule of 40 '=' characters that frames each block in both snapshot files.
const std::wstring kRule(40, L'=');

// Empty values print as the "unknown" text, so every labelled line ends with a value.
std::wstring OrUnknown(const std::wstring& s) { return s.empty() ? std::wstring(L"未知") : s; }

// Bracketed, zero-padded local date and time that heads each snapshot.
std::wstring TimeStamp(const os::LocalTime& t) {
  return Fmt(L"[%04d-%02d-%02d %02d:%02d:%02d]", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Writes as the C runtime's UTF-8 text mode does: a byte-order mark at the start of a new (or
// empty) file, CR LF line ends.
bool WriteTextFile(const std::wstring& path, const std::wstring& text, bool append, uint32_t* error) {
  // A non-append write always starts a new file and so gets the mark; an append gets it only when
  // the file is missing (no size) or empty, so a mark never lands mid-file.
  bool fresh = true;
  if (append) {
    auto size = os::os().files().Size(path);
    fresh = !size || *size == 0;
  }
  return WriteLogFileNoLinks(path, Utf8TextModeBytes(text, fresh), append, error);
}

// The folders are created (or must already be) real folders of a trusted owner: other users
// can create folders under ProgramData before the tool first runs.
bool TrustedFolder(const std::wstring& folder, const char* tag, const std::wstring& path) {
  // On refusal the log names the target file, the trust verdict and the folder that failed, with
  // the system error.
  FolderRefusal refusal;
  if (EnsureTrustedFolderPath(folder, &refusal)) return true;
  LogError(tag, refusal.error, L"open failed: %s (%s: %s)", path, FolderTrustText(refusal.trust),
           refusal.folder);
  return false;
}

}  // namespace

// Found with a version reads as installed with that version; found without one reads as detected,
// version unknown; not found reads as not detected. A known path goes on an indented second line,
// and every entry ends with CR LF.
std::wstring DriverPlaceLine(const std::wstring& familyLabel, const std::wstring& placeLabel,
                             bool found, const std::wstring& version, const std::wstring& path) {
  std::wstring line = familyLabel + L"（" + placeLabel + L"）：";
  if (found) {
    line += version.empty() ? std::wstring(L"已检测到，版本未知") : L"已安装，版本 " + version;
    if (!path.empty()) line += L"\r\n  路径：" + path;
  } else {
    line += L"未检测到";
  }
  return line + L"\r\n";
}

// One entry per place, in a fixed order: the system driver store, the default driver path, then
// the kv install folder.
std::wstring DriverFamilyLines(const std::wstring& familyLabel, const DriverFamilyStatus& s) {
  return DriverPlaceLine(familyLabel, L"系统驱动库", s.inDriverStore, s.storeVersion, s.storeInfPath) +
         DriverPlaceLine(familyLabel, L"Dravik默认驱动路径", s.inDefaultFolder, s.defaultVersion,
                         s.defaultInfPath) +
         DriverPlaceLine(familyLabel, L"kv安装目录", s.inRuntimeFolder, s.runtimeVersion,
                         s.runtimeInfPath);
}

// Starts with kv (version, WebServer support) and the service (state, start type), then the three
// driver families; environment lines are appended only when env is non-null.
std::wstring RuntimeStatusBlock(const KvInstallation& kv, const KorvelServiceStatus& service,
                                const DriverFamilyStatus& norva5, const DriverFamilyStatus& gen4,
                                const DriverFamilyStatus& pellin, const SystemEnvironment* env) {
  std::wstring t = L"Tessium用户工具(kv)：";
  if (!kv.installed) {
    t += L"未安装";
  } else {
    t += kv.versionKnown ? L"已安装，版本 " + kv.version : std::wstring(L"已安装，版本未知");
    t += kv.hasWebServer ? L"；支持 WebServer" : L"；不支持 WebServer";
  }
  t += L"\r\n";
  t += L"Korvel Service：";
  if (!service.found)
    t += L"未找到服务";
  else
    t += std::wstring(service.running ? L"运行中" : L"未运行") + L"，启动类型=" +
         OrUnknown(service.startTypeLabel);
  t += L"\r\n";
  t += DriverFamilyLines(L"Norva5驱动", norva5);
  t += DriverFamilyLines(L"Norva4驱动", gen4);
  t += DriverFamilyLines(L"Pellin驱动", pellin);
  if (env) {
    t += L"当前电脑网络：";
    // State 1 is online and 2 offline; any other value, including the 0 that
    // N5ProWriteSysInfoLogsNow passes, prints as unknown.
    t += env->networkState == 1 ? L"在线" : env->networkState == 2 ? L"离线" : L"未知";
    t += L"\r\n";
    // A zero total marks a failed disk query, so the line says unknown instead of 0.0GB.
    if (env->diskTotal == 0)
      t += L"C盘容量：未知\r\n";
    else
      t += Fmt(L"C盘容量：总容量 %s，剩余 %s（约 %lu%%）\r\n", FormatGigabytes(env->diskTotal),
               FormatGigabytes(env->diskFree), env->diskFreePercent);
    t += L"内核隔离（内存完整性）：" + OrUnknown(env->hvciText) + L"\r\n";
    t += L"CPU虚拟化：" + OrUnknown(env->virtualizationText) + L"\r\n";
  }
  return t;
}

bool N5ProWriteFirstRunSysInfoLogIfNeeded(const KvInstallation& kv,
                                          const KorvelServiceStatus& service,
                                          const DriverFamilyStatus& norva5,
                                          const DriverFamilyStatus& gen4,
                                          const DriverFamilyStatus& pellin,
                                          const SystemEnvironment* env) {
  const char* tag = "N5ProWriteFirstRunSysInfoLogIfNeeded";
  const std::wstring path = kFirstRunSysInfoLog;
  // The folder check comes before the existence test, so an untrusted folder is refused even when
  // the file is already there.
  if (!TrustedFolder(kRepairLogRoot, tag, path)) return false;
  // An existing file means the one-time snapshot is done; the call reports success without
  // rewriting it.
  if (os::os().files().Exists(path)) {
    LogDebug(tag, L"skip, already exists: %s", path);
    return true;
  }
  // With a null env, an empty default record feeds the labelled lines, which then read unknown;
  // RuntimeStatusBlock still gets the null and leaves its environment lines out.
  SystemEnvironment none;
  const SystemEnvironment& e = env ? *env : none;
  std::wstring t = TimeStamp(os::os().clock().Now()) +
                   L" Mendaro 首次运行固定机型/环境快照（仅记录一次）\r\n" + kRule + L"\r\n";
  auto line = [&](const wchar_t* label, const std::wstring& value) {
    t += label + OrUnknown(value) + L"\r\n";
  };
  line(L"电脑品牌：", e.manufacturer);
  line(L"电脑型号：", e.model);
  line(L"电脑系列：", e.family);
  line(L"设备名称：", e.deviceName);
  line(L"设备全名：", e.deviceFullName);
  line(L"处理器：", e.processor);
  if (e.ramTotal == 0) {
    t += L"机带 RAM：未知\r\n";
  } else {
    t += L"机带 RAM：" + FormatGigabytes(e.ramTotal);
    if (e.ramAvailable != 0) t += L"（" + FormatGigabytes(e.ramAvailable) + L" 可用）";
    t += L"\r\n";
  }
  line(L"设备 ID：", e.deviceId);
  line(L"产品 ID：", e.productId);
  line(L"系统类型：", e.systemType);
  line(L"笔和触控：", e.penAndTouch);
  // The edition when one was read, otherwise the OS name.
  line(L"版本：", e.edition.empty() ? e.osName : e.edition);
  line(L"版本号：", e.release);
  line(L"安装日期：", e.installDate);
  line(L"操作系统版本：", e.build);
  // The product wording is added only when a pack version was found; otherwise the line just says
  // unknown.
  t += L"功能体验包：" +
       (e.experiencePack.empty() ? std::wstring(L"未知") : L"Windows 功能体验包 " + e.experiencePack) +
       L"\r\n";
  t += kRule + L"\r\n" + RuntimeStatusBlock(kv, service, norva5, gen4, pellin, env) + kRule + L"\r\n";

  uint32_t error = 0;
  // A link planted in the file's place is refused by the write, not followed.
  if (!WriteTextFile(path, t, false, &error)) {
    LogError(tag, error, L"open failed: %s", path);
    return false;
  }
  LogInfo(tag, L"wrote %s", path);
  return true;
}

bool N5ProWriteKorvelSysInfoLog(const KvInstallation& kv, const KorvelServiceStatus& service,
                                const DriverFamilyStatus& norva5, const DriverFamilyStatus& gen4,
                                const DriverFamilyStatus& pellin, const SystemEnvironment* env) {
  const char* tag = "N5ProWriteKorvelSysInfoLog";
  // One clock reading gives both the file name (sysinfo_YYYYMMDD.log under the repair-log
  // sub-folder) and the heading stamp, so they agree.
  const std::wstring n5 = std::wstring(kRepairLogRoot) + L"\\" + kRepairLogSub;
  os::LocalTime now = os::os().clock().Now();
  const std::wstring path = Fmt(L"%s\\%s_%04d%02d%02d.log", n5, std::wstring(L"sysinfo"), now.year,
                                now.month, now.day);
  if (!TrustedFolder(n5, tag, path)) return false;
  std::wstring t = TimeStamp(now) + L" Mendaro 产品环境快照\r\n" + kRule + L"\r\n" +
                   RuntimeStatusBlock(kv, service, norva5, gen4, pellin, env) + kRule + L"\r\n";
  auto size = os::os().files().Size(path);
  if (size && *size > 0) t = L"\r\n" + t;  // an empty line between snapshots
  uint32_t error = 0;
  // Appending keeps every snapshot taken that day in the same file.
  if (!WriteTextFile(path, t, true, &error)) {
    LogError(tag, error, L"open failed: %s", path);
    return false;
  }
  LogInfo(tag, L"appended %s", path);
  return true;
}

// Network state 0 is passed, so the block reports the network as unknown; the first-run writer's
// result is ignored and only the daily write decides the return value.
bool N5ProWriteSysInfoLogsNow() {
  SystemEnvironment env;
  CollectEnvironment(env, 0);
  KvInstallation kv = DetectKvInstallation();
  KorvelServiceStatus service = QueryKorvelServiceStatus();
  DriverFamilyStatus norva5, gen4, pellin;
  DetectNorva5Driver(norva5);
  DetectGen4Driver(gen4);
  DetectPellinDriver(pellin);
  N5ProWriteFirstRunSysInfoLogIfNeeded(kv, service, norva5, gen4, pellin, &env);
  return N5ProWriteKorvelSysInfoLog(kv, service, norva5, gen4, pellin, &env);
}

}  // namespace mendaro
