/*
 * Turns one examination result and a fresh reading of the PC into a single JSON findings record,
 * plus a bilingual list of problems. PcFindings reads the detectors once through ReadPcState. It
 * works out which repairs would be proposed and renders the environment, network, runtime,
 * service, drivers, dongles, patches, device health and typed checks. It then lists the problems
 * in a fixed order. The run's occupancy scan is kept in a mutex-guarded optional, so "holders"
 * appears only after RememberOccupancyScan has stored a scan. CollectionFindings builds the
 * examination inputs itself, without repairs, and drops the keys a collection never looks at.
 */
#include "ui/model/findings.h"

#include <mutex>
#include <optional>

#include "core/format.h"
#include "core/runtime_detect.h"
#include "diagnosis/findings.h"
#include "diagnosis/verified_repair.h"
#include "core/security_software.h"
#include "core/service_control.h"
#include "dongle/dongle_families.h"
#include "dongle/holder_release.h"
#include "dongle/usb_enum.h"
#include "drivers/driver_inventory.h"
#include "drivers/programdata_access.h"
#include "os/Os.h"
#include "os/text.h"
#include "ui/model/device_health_view.h"
#include "ui/model/diagnostics.h"
#include "ui/model/startup_report.h"
#include "win7patch/sha2_patch.h"

namespace mendaro::ui {

namespace {

using nlohmann::json;

// Every JSON string must be UTF-8, so each wide text goes through this before it is stored.
std::string U(const std::wstring& wide) { return text::ToUtf8(wide); }

// One UTF-8 string per line, order kept; an empty input gives an empty array, never null.
json Lines(const std::vector<std::wstring>& lines) {
  json list = json::array();
  for (const std::wstring& l : lines) list.push_back(U(l));
  return list;
}

// The found flag comes apart from the status because PcState keeps it separately; both language
// texts are embedded so either interface can render the driver line.
json DriverFinding(bool found, const DriverFamilyStatus& s) {
  return {{"found", found},
          {"inDriverStore", s.inDriverStore},
          {"storeVersion", U(s.storeVersion)},
          {"inDefaultFolder", s.inDefaultFolder},
          {"inRuntimeFolder", s.inRuntimeFolder},
          {"text", U(DriverStatusText(s))},
          {"textEnglish", U(DriverStatusTextEnglish(s))}};
}

// NotFound falls through to "missing", and so does any value outside the four enumerators, so the
// word is never empty.
const char* PatchStateWord(PatchState state) {
  switch (state) {
    case PatchState::Installed: return "installed";
    case PatchState::PendingReboot: return "pending-reboot";
    case PatchState::Staged: return "staged";
    case PatchState::NotFound: break;
  }
  return "missing";
}

// Guards g_lastScan, which the occupation run writes and PcFindings reads, possibly from different
// threads.
std::mutex g_scanLock;
// An empty optional means no scan ran this run, while an empty vector means a scan found no
// holders; PcFindings then omits "holders" or writes an empty array.
std::optional<std::vector<OccupationRecord>> g_lastScan;

}  // namespace

// One object per endpoint in the order checked, each label and detail given in both languages.
json EndpointFindings(const std::vector<EndpointResult>& endpoints) {
  json list = json::array();
  for (const EndpointResult& e : endpoints)
    list.push_back({{"label", U(e.label)}, {"labelEnglish", U(e.labelEnglish)}, {"host", U(e.host)},
                    {"url", U(e.url)}, {"ok", e.ok}, {"detail", U(e.detail)},
                    {"detailEnglish", U(e.detailEnglish)}});
  return list;
}

// PID 4 is always shown as "System" whatever process name was recorded, and always counts as
// critical; an unknown user or start time becomes null rather than an empty string.
json HolderFinding(const OccupationRecord& r) {
  json handles = json::array();
  for (const HeldHandle& h : r.handles)
    handles.push_back({{"value", U(HandleValueText(h.value))}, {"object", h.objectName}});
  json services = json::array();
  for (const HolderService& s : r.services)
    services.push_back({{"name", U(s.name)}, {"displayName", U(s.displayName)}});
  const std::wstring started = HolderStartText(r);
  return {{"pid", r.pid},
          {"process", r.pid == 4 ? std::string("System") : r.process},
          {"dongle", r.type},
          {"handle", r.handle},
          {"handles", handles},
          {"user", r.user.empty() ? json(nullptr) : json(r.user)},
          {"started", started.empty() ? json(nullptr) : json(U(started))},
          {"services", services},
          {"critical", r.pid == 4 || r.critical || IsCriticalSystemImage(r.process)}};
}

// Null when there is no reading; the reading's updates keep their order, each with its state word.
json Sha2PatchJson(const std::optional<diagnosis::Sha2Reading>& reading) {
  if (!reading) return nullptr;
  json updates = json::array();
  for (const diagnosis::PatchReading& u : reading->updates)
    updates.push_back({{"name", U(u.name)}, {"state", PatchStateWord(u.state)}});
  return {{"windows", U(reading->windows)},
          {"servicePack", reading->servicePack},
          {"canPatchDirectly", reading->canPatchDirectly},
          {"updates", updates},
          {"allInstalled", reading->allInstalled}};
}

json Sha2PatchFindings() { return Sha2PatchJson(diagnosis::ReadSha2StateIfAffected()); }

// One entry per verdict, with the finding id and the before and after facts in both languages.
json VerificationJson(const std::vector<diagnosis::Verdict>& verdicts) {
  json list = json::array();
  for (const diagnosis::Verdict& v : verdicts)
    list.push_back({{"finding", v.finding}, {"before", U(v.before.chinese)}, {"beforeEnglish", U(v.before.english)},
                    {"after", U(v.after.chinese)}, {"afterEnglish", U(v.after.english)},
                    {"verdict", diagnosis::VerdictWord(v.verdict)}});
  return list;
}

// Only RepairKind::Norva4 gives "n4"; any other kind is reported as "n5".
json RepairRunJson(const diagnosis::RepairRun& run) {
  const TextPair closing = diagnosis::ClosingLine(run);
  return {{"target", run.kind == diagnosis::RepairKind::Norva4 ? "n4" : "n5"},
          {"closing", U(closing.chinese)},
          {"closingEnglish", U(closing.english)},
          {"verification", VerificationJson(run.verdicts)}};
}

// The id and problem pass through as they are; only the fact texts need converting.
json FindingsJson(const std::vector<diagnosis::Finding>& findings) {
  json list = json::array();
  for (const diagnosis::Finding& f : findings)
    list.push_back({{"id", f.id}, {"problem", f.problem}, {"fact", U(f.fact.chinese)}, {"factEnglish", U(f.fact.english)}});
  return list;
}

// Replaces any earlier scan of this run with a copy of these records.
void RememberOccupancyScan(const std::vector<OccupationRecord>& records) {
  std::lock_guard<std::mutex> g(g_scanLock);
  g_lastScan = records;
}

// Back to "no scan", so later findings leave "holders" out entirely.
void ForgetOccupancyScanForTest() {
  std::lock_guard<std::mutex> g(g_scanLock);
  g_lastScan.reset();
}

// problems may be null; when given, it receives exactly the lines counted in the "problems" flag.
json PcFindings(const StartupResult& r, const json& dongleListing, std::vector<TextPair>* problems) {
  json f = json::object();
  // Asked of USB enumeration directly, apart from the dongle summary inside state.
  const bool anyDongle = N5ProHasAnyUsbDongle();
  const ReadableFamilies readable = DetectReadableFamilies();
  // One reading of the detectors; the document below renders it.
  const diagnosis::PcState state = diagnosis::ReadPcState();
  const KvInstallation& kv = state.runtime;
  const KorvelServiceStatus& svc = state.service;
  const DriverFamilyStatus &n5 = state.norva5Driver, &gen4 = state.norva4Driver, &pellin = state.pellinDriver;
  const bool hasN5 = state.norva5DriverFound, hasGen4 = state.norva4DriverFound, hasPellin = state.pellinDriverFound;
  const UsbDongleSummary& usb = state.dongles;
  const std::vector<DeviceHealthFinding>& health = state.health;
  // One remedy context shared by HealthOffers, DeviceHealthJson and StartupHealthLines, so the
  // offers, the JSON and the problem line agree.
  const RemedyContext remedyContext = diagnosis::RemedyContextOf(state);

  // The repairs the window would propose after its report.
  json proposed = json::array();
  // A dongle whose driver is missing has no device name yet; its remedy still counts.
  const std::vector<RemedyOffer> healthOffers = HealthOffers(health, remedyContext);
  // With no dongle and no health remedy, proposed stays empty and the questions are never asked.
  if (anyDongle || !healthOffers.empty()) {
    StartupQuestionFacts facts;
    facts.dongles = usb;
    facts.readable = readable;
    // The runtime counts as fine only when it is installed and the service is both found and
    // running.
    facts.runtimeOk = kv.installed && svc.found && svc.running;
    facts.occupationFamilyPresent = N5ProShouldPromptOccupationRepair();
    // The occupation check is only considered when an occupation-prone family is present.
    facts.occupationCheckNeeded = facts.occupationFamilyPresent && NeedsOccupationCheck(readable);
    facts.healthOffers = healthOffers;
    // Any question other than the three named ones maps to "scan-occupancy".
    for (StartupQuestion q : StartupQuestions(facts))
      proposed.push_back(q == StartupQuestion::Sha2Patches    ? "sha2-patches"
                         : q == StartupQuestion::Norva5Repair ? "repair-n5"
                         : q == StartupQuestion::Norva4Repair ? "repair-n4"
                                                              : "scan-occupancy");
  }

  const SystemEnvironment& env = r.environment;
  f["environment"] = {{"osName", U(env.osName)},       {"release", U(env.release)},
                      {"build", U(env.build)},         {"architecture", U(env.architecture)},
                      {"diskFreePercent", env.diskFreePercent}, {"lowDisk", env.lowDisk}};
  // "online" and "offline" are both written and are always opposite.
  f["network"] = {{"allOk", r.domainsOk}, {"online", !r.offline}, {"offline", r.offline}};
  f["endpoints"] = EndpointFindings(r.endpoints);
  f["programDataAccessible"] = r.programDataOk;
  f["securitySoftware"] = Lines(r.securitySoftware);
  f["runtime"] = {{"installed", kv.installed}, {"version", U(kv.version)}, {"installDir", U(kv.installDir)}};
  f["service"] = {{"found", svc.found}, {"running", svc.running}, {"autoStart", svc.autoStart},
                  {"state", U(svc.stateName)}, {"startType", U(svc.startTypeLabel)}};
  f["drivers"] = {{"norva5", DriverFinding(hasN5, n5)},
                  {"norva4", DriverFinding(hasGen4, gen4)},
                  {"pellin", DriverFinding(hasPellin, pellin)}};
  // The summary's fields are compared with zero to give JSON booleans.
  f["dongles"] = {{"any", usb.hasAny != 0}, {"norva4", usb.hasNorva4 != 0}, {"norva5", usb.hasNorva5 != 0},
                  {"listing", dongleListing}};
  f["sha2Patches"] = Sha2PatchJson(state.sha2);
  f["deviceHealth"] = DeviceHealthJson(health, remedyContext);
  {
    // The lock is held only while the stored scan is rendered.
    std::lock_guard<std::mutex> g(g_scanLock);
    if (g_lastScan) {
      json holders = json::array();
      for (const OccupationRecord& h : *g_lastScan) holders.push_back(HolderFinding(h));
      f["holders"] = holders;
    }
  }
  f["installerReady"] = r.installerReady;
  f["updateAvailable"] = r.update.newerAvailable;
  f["proposedRepairs"] = proposed;
  // False when the key is absent (no scan) or the scan listed nobody.
  const bool holdersFound = f.contains("holders") && !f["holders"].empty();
  const bool deviceProblem = !StartupHealthLines(health, remedyContext).empty();
  // The same facts as typed findings with stable ids: what a repair's plan and verdicts name.
  std::vector<diagnosis::Finding> checks = diagnosis::FindingsOf(state);
  // Program data as the examination found it (it may have mended it since).
  for (diagnosis::Finding& c : checks)
    if (c.id == diagnosis::kProgramData) c = diagnosis::ProgramDataFinding(r.programDataOk);
  // The network finding comes from the examination alone, so it is appended after the detector
  // findings.
  checks.push_back(diagnosis::NetworkFinding(r.domainsOk, r.offline));
  f["checks"] = FindingsJson(checks);
  // Each problem once, in the order a support engineer would look at them.
  std::vector<TextPair> found;
  if (!r.programDataOk) found.push_back({L"程序数据目录无法访问", L"the program-data folder cannot be accessed"});
  // Offline takes precedence: an offline PC gets one network line, not also the endpoint line.
  if (r.offline) found.push_back({L"网络离线或异常", L"the network is offline"});
  else if (!r.domainsOk) found.push_back({L"Korvel域名检查存在异常项", L"a Korvel endpoint is unreachable"});
  if (!kv.installed) found.push_back({L"未安装运行环境", L"the runtime is not installed"});
  if (!svc.found) found.push_back({L"未找到 Korvel Service", L"Korvel Service was not found"});
  else if (!svc.running) found.push_back({L"Korvel Service 未运行", L"Korvel Service is not running"});
  // Each proposed repair adds its own line, in the order StartupQuestions gave them.
  for (const auto& offer : proposed) {
    const std::string o = offer.get<std::string>();
    if (o == "sha2-patches") found.push_back({L"需要安装 SHA-2 补丁", L"the SHA-2 patches are needed"});
    else if (o == "repair-n5") found.push_back({L"Norva5 加密狗需要一键修复", L"a Norva5 dongle needs the N5 repair"});
    else if (o == "repair-n4") found.push_back({L"Norva4 加密狗需要一键修复", L"a Norva4 dongle needs the N4 repair"});
    else found.push_back({L"需要检查加密狗占用", L"the dongle occupancy needs a scan"});
  }
  if (holdersFound) found.push_back({L"有进程占用加密狗", L"a process holds a dongle"});
  if (deviceProblem) found.push_back({L"Windows 报告加密狗设备有问题", L"Windows reports a problem with a dongle"});
  // Each further term also adds a line to found above, so this flag agrees with the list.
  f["problems"] = !found.empty() || !r.programDataOk || !r.domainsOk || !kv.installed || !svc.found ||
                  !svc.running || !proposed.empty() || holdersFound || deviceProblem;
  // Moved out, so found is not read after this point.
  if (problems) *problems = std::move(found);
  return f;
}

// Example: problems A and B give "发现 2 个问题：A；B" and "2 problems found: A; B"; with one problem the
// English uses the singular.
TextPair DiagnoseVerdict(const std::vector<TextPair>& problems) {
  if (problems.empty()) return {L"未发现问题", L"No problems found"};
  std::wstring chinese, english;
  for (const TextPair& p : problems) {
    // The separator goes only between items, never before the first.
    chinese += (chinese.empty() ? L"" : L"；") + p.chinese;
    english += (english.empty() ? L"" : L"; ") + p.english;
  }
  const size_t n = problems.size();
  return {Fmt(L"发现 %u 个问题：%s", n, chinese),
          Fmt(n == 1 ? L"%u problem found: %s" : L"%u problems found: %s", n, english)};
}

// Builds a StartupResult by hand; fields not set here keep their defaults, and those not checked
// are erased at the end.
json CollectionFindings() {
  StartupResult r;
  // Asked without the repair the examination would make: a collection changes nothing.
  r.programDataOk = ProgramDataAccessible();
  const NetworkCheckResult network = CheckNetwork(nullptr, true, true);
  r.domainsOk = network.allOk;
  r.offline = network.offline;
  r.endpoints = network.results;
  CollectEnvironment(r.environment, r.offline ? 2 : 1);
  r.securitySoftwareFound = DetectSecuritySoftware(r.securitySoftware);
  json listing = json::array();
  // The dongle listing is filled only when a USB dongle is present; otherwise it stays an empty
  // array.
  if (N5ProHasAnyUsbDongle())
    for (const std::wstring& line : ListUsbDongles(GetGlobalDosDevices())) listing.push_back(U(line));
  json f = PcFindings(r, listing);
  // "lastRepair" appears only when a repair has been recorded.
  if (const std::optional<diagnosis::RepairRun> last = diagnosis::LastRepair()) f["lastRepair"] = RepairRunJson(*last);
  // Neither looked for in a collection: left out rather than reported as "no".
  f.erase("installerReady");
  f.erase("updateAvailable");
  return f;
}

}  // namespace mendaro::ui
