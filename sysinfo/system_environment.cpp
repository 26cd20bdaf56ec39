/*
 * Fills a SystemEnvironment from the registry, the version call, CPUID, system metrics and the C:
 * disk, and formats parts of it for display. CollectEnvironment resets the record and runs
 * DescribeWindowsVersion first, which sets the name, service pack, release, install date and
 * build. It then adds the kernel version, architecture, disk figures, maker and model.
 * CollectAboutPageFacts and CollectVirtualizationState run last because they read osName, build,
 * spMajor, spText, release and architecture. EnvironmentSummaryText, LowDiskWarningText and
 * PadToWidth turn the record into aligned two-line panel text and a disk warning.
 */
#include "sysinfo/system_environment.h"

#include <cwchar>

#include "core/format.h"
#include "drivers/driver_inventory.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Byte cap for registry text; larger values are treated as unreadable.
constexpr size_t kRegistryTextBytes = 1024;

std::optional<uint32_t> ReadDword(const std::wstring& key, const wchar_t* name) {
  uint32_t e = 0;
  auto v = os::os().registry().ReadValue(os::RegRoot::LocalMachine, key, name,
                                         os::RegView::Bits64, &e);
  // Data of another type, or shorter than four bytes, gives no value; otherwise the first four
  // bytes are read little-endian.
  if (!v || v->type != os::kRegDword || v->data.size() < 4) return std::nullopt;
  const auto* d = reinterpret_cast<const unsigned char*>(v->data.data());
  return static_cast<uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24));
}

// Registry string bytes of at most `limit` bytes up to the first zero character.
std::optional<std::wstring> ReadText(const std::wstring& key, const wchar_t* name, size_t limit) {
  uint32_t e = 0;
  auto v = os::os().registry().ReadValue(os::RegRoot::LocalMachine, key, name,
                                         os::RegView::Bits64, &e);
  if (!v || (v->type != os::kRegSz && v->type != os::kRegExpandSz)) return std::nullopt;
  // The system refuses a value that does not fit the caller's buffer (ERROR_MORE_DATA).
  if (v->data.size() > limit) return std::nullopt;
  std::string bytes = v->data;
  // An odd trailing byte is dropped so the bytes form whole UTF-16 units before conversion.
  bytes.resize(bytes.size() & ~static_cast<size_t>(1));
  return text::FromUtf16LeBytes(bytes);
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Reads digits from the start up to the first non-digit: "7601.123" gives 7601, and an empty or
// non-digit start gives 0. Values past 32 bits saturate at 0xFFFFFFFF instead of wrapping.
uint32_t LeadingNumber(const std::wstring& s) {
  uint64_t n = 0;
  for (wchar_t c : s) {
    if (c < L'0' || c > L'9') break;
    n = n * 10 + static_cast<uint32_t>(c - L'0');
    if (n > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(n);
}

// The build text read by the version call or the registry, kept between the steps.
std::wstring OsNameOfBuild(uint32_t build) {
  // Thresholds are checked from the newest down: 19045 gives Windows 10, 6002 falls through to
  // Vista (6000..7599), and anything below 6000 is unknown.
  if (build >= 22000) return L"Windows 11";
  if (build >= 10240) return L"Windows 10";
  if (build >= 9600) return L"Windows 8.1";
  if (build >= 9200) return L"Windows 8";
  if (build >= 7600) return L"Windows 7";
  if (build < 6000) return L"未知Windows版本";
  return L"Windows Vista";
}

// Only the first occurrence is replaced; the string is returned unchanged when from is absent.
std::wstring ReplaceFirst(std::wstring s, const std::wstring& from, const std::wstring& to) {
  size_t p = s.find(from);
  if (p != std::wstring::npos) s.replace(p, from.size(), to);
  return s;
}

// Shared by both: 14393 and later have memory integrity at all.
bool VersionAtLeast1607(const std::optional<os::WindowsVersion>& v) {
  if (!v) return false;
  // A major above 10 passes and one below fails; for major 10, a minor above 0 or a build of 14393
  // or later passes.
  if (v->major != 10) return v->major > 10;
  return v->minor > 0 || v->build >= 14393;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// 2 to 4 dot-separated numbers, the whole of s.
bool IsDottedVersion(const std::wstring& s) {
  // "10.0.22621.1" has four groups and passes; "1." fails on the empty group after the dot, "1"
  // has too few groups, and "1.2.3.4.5" has too many.
  size_t p = 0, groups = 0;
  while (true) {
    size_t start = p;
    while (p < s.size() && IsDigit(s[p])) ++p;
    if (p == start) return false;
    ++groups;
    if (p == s.size()) break;
    if (s[p] != L'.') return false;
    ++p;
  }
  return groups >= 2 && groups <= 4;
}

// The version of the first Identity element: Identity[^>]*Version="(2-4 numbers)", the
// rightmost such attribute before the element's '>' as a greedy match would take it.
std::wstring IdentityVersion(const std::wstring& t) {
  static const std::wstring kIdentity = L"Identity", kVersion = L"Version=\"";
  // Each occurrence of the word is tried in turn, and the first one that yields a valid version
  // wins.
  for (size_t id = t.find(kIdentity); id != std::wstring::npos; id = t.find(kIdentity, id + 1)) {
    const size_t from = id + kIdentity.size();
    // Candidates are bounded by the next '>' (or the end of the text), so Version attributes of
    // later elements are not taken.
    size_t end = t.find(L'>', from);
    if (end == std::wstring::npos) end = t.size();
    std::wstring best;
    for (size_t v = t.find(kVersion, from); v != std::wstring::npos && v < end;
         v = t.find(kVersion, v + 1)) {
      const size_t open = v + kVersion.size();
      const size_t close = t.find(L'"', open);
      if (close == std::wstring::npos) break;
      const std::wstring candidate = t.substr(open, close - open);
      // Later valid candidates overwrite earlier ones, so the rightmost dotted version before '>'
      // is kept and invalid ones are skipped.
      if (IsDottedVersion(candidate)) best = candidate;
    }
    if (!best.empty()) return best;
  }
  return {};
}

}  // namespace

bool ReadRegistryText(const std::wstring& subKey, const std::wstring& valueName,
                      std::wstring& value) {
  // Cleared first, so a failed read leaves the output empty; CollectEnvironment relies on this to
  // detect the empty maker and model and fall back.
  value.clear();
  auto raw = ReadText(subKey, valueName.c_str(), kRegistryTextBytes);
  if (!raw) return false;
  std::wstring s = *raw;
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  size_t lead = 0;
  while (lead < s.size() && IsBlank(s[lead])) ++lead;
  value = s.substr(lead);
  return !value.empty();
}

// Checked from the newest down: 22631 gives 22H2 (at least 22621, below 25992), builds from 19045
// below 22000 also give 22H2, and 19041 to 19044 and 18362 need exact matches.
std::wstring ReleaseNameOfBuild(uint32_t b) {
  if (b >= 26100) return L"24H2及以上";
  if (b >= 25992) return L"23H2";
  if (b >= 22621) return L"22H2";
  if (b >= 22000) return L"21H2";
  if (b >= 19045) return L"22H2";
  if (b == 19044) return L"21H2";
  if (b == 19043) return L"21H1";
  if (b == 19042) return L"20H2";
  if (b == 19041) return L"2004";
  if (b >= 18363) return L"1909";
  if (b == 18362) return L"1903";
  if (b >= 17763) return L"1809";
  if (b >= 17134) return L"1803";
  if (b >= 16299) return L"1709";
  if (b >= 15063) return L"1703";
  if (b >= 14393) return L"1607";
  if (b >= 10586) return L"1511";
  if (b >= 10240) return L"1507";
  return L"未知版本号";
}

std::wstring DescribeWindowsVersion(SystemEnvironment& env) {
  std::wstring buildText;
  // Reset so service-pack values from an earlier call cannot carry over.
  env.spMajor = 0;
  env.spText.clear();
  if (auto v = os::os().machine().RtlVersion()) {
    env.spMajor = v->servicePackMajor;
    // The version call's build is preferred; the registry's CurrentBuildNumber is used only when
    // the call fails or reports 0.
    if (v->build != 0) buildText = std::to_wstring(v->build);
  }
  std::wstring value;
  if (buildText.empty()) buildText = ReadText(kCurrentVersionKey, L"CurrentBuildNumber", kRegistryTextBytes).value_or(L"");
  const uint32_t ubr = ReadDword(kCurrentVersionKey, L"UBR").value_or(0);
  const uint32_t installDate = ReadDword(kCurrentVersionKey, L"InstallDate").value_or(0);
  const std::wstring csd = ReadText(kCurrentVersionKey, L"CSDVersion", 256).value_or(L"");
  // CSDVersion is parsed only when the version call gave no service pack: "Service Pack 2" skips
  // the 13-character prefix and yields 2.
  if (env.spMajor == 0 && !csd.empty()) {
    size_t p = csd.find(L"Service Pack ");
    if (p != std::wstring::npos) env.spMajor = LeadingNumber(csd.substr(p + 13));
  }
  const uint32_t build = LeadingNumber(buildText);
  std::wstring name;
  // These builds imply a service pack when none was reported: 7601 becomes Windows 7 SP1, and 6002
  // and 6001 become Vista SP2 and SP1.
  if (env.spMajor == 0 && build == 7601) {
    name = L"Windows 7";
    env.spMajor = 1;
  } else if (env.spMajor == 0 && build == 6002) {
    name = L"Windows Vista";
    env.spMajor = 2;
  } else if (env.spMajor == 0 && build == 6001) {
    name = L"Windows Vista";
    env.spMajor = 1;
  } else {
    name = OsNameOfBuild(build);
  }
  env.osName = name;
  // For example, spMajor 1 gives osName "Windows 7 SP1" and spText "Service Pack 1"; builds 6000
  // to 9199 with no pack get an explicit SP0.
  if (env.spMajor != 0) {
    env.osName += Fmt(L" SP%lu", env.spMajor);
    env.spText = Fmt(L"Service Pack %lu", env.spMajor);
  } else if (build >= 6000 && build <= 9199) {
    env.osName += L" SP0";
    env.spText = L"Service Pack 0";
  }
  env.release = ReleaseNameOfBuild(build);
  // For builds before Windows 10 (1 to 10239), the service-pack text replaces the release, which
  // would otherwise be the unknown text.
  if (build >= 1 && build <= 10239 && (env.spMajor != 0 || !env.spText.empty()))
    env.release = env.spText;
  env.installDate = kUnknownText;
  if (installDate != 0) {
    // InstallDate holds Unix seconds; adding the 11644473600 seconds between 1601 and 1970 and
    // scaling to 100-ns units gives a FILETIME that can be converted to local time.
    const uint64_t fileTime = (static_cast<uint64_t>(installDate) + 11644473600ull) * 10000000ull;
    if (auto t = os::os().machine().FileTimeToLocal(fileTime))
      env.installDate = Fmt(L"%04d/%02d/%02d", t->year, t->month, t->day);
  }
  // Build text "22631" with UBR 4317 gives "22631.4317"; with no build text the result is "0."
  // followed by the UBR.
  env.build = Fmt(L"%s.%lu", buildText.empty() ? std::wstring(L"0") : buildText, ubr);
  return Fmt(L"版本：%s；\r\n版本号：%s\r\n安装日期：%s\r\n操作系统内部版本：%s", env.osName,
             env.release, env.installDate, env.build);
}

void CollectEnvironment(SystemEnvironment& env, int32_t networkState) {
  // Reset so every field starts from its default before any step fills it.
  env = SystemEnvironment{};
  DescribeWindowsVersion(env);

  // Kernel version precedence: the registry's major/minor numbers override the version call, the
  // CurrentVersion string is used only when neither is available, and 10.0 is the default.
  auto rtl = os::os().machine().RtlVersion();
  uint32_t major = 10, minor = 0;
  bool known = false;
  if (rtl) {
    major = rtl->major;
    minor = rtl->minor;
    known = true;
  }
  if (auto m = ReadDword(kCurrentVersionKey, L"CurrentMajorVersionNumber")) {
    major = *m;
    minor = ReadDword(kCurrentVersionKey, L"CurrentMinorVersionNumber").value_or(0);
    known = true;
  }
  if (!known) {
    std::wstring cv;
    if (ReadRegistryText(kCurrentVersionKey, L"CurrentVersion", cv)) {
      size_t dot = cv.find(L'.');
      major = LeadingNumber(cv);
      // For example, "6.1" gives major 6 and minor 1; a string with no dot gives minor 0.
      minor = dot == std::wstring::npos ? 0 : LeadingNumber(cv.substr(dot + 1));
    }
  }
  env.kernelVersion = Fmt(L"%lu.%lu", major, minor);

  switch (os::os().machine().NativeArchitecture()) {
    case os::kArchAmd64: env.architecture = L"x64"; break;
    case os::kArchX86: env.architecture = L"x86"; break;
    case os::kArchArm64: env.architecture = L"ARM64"; break;
    default: env.architecture = kUnknownText; break;
  }
  env.networkState = networkState;

  uint64_t freeBytes = 0, totalBytes = 0;
  uint32_t e = 0;
  if (os::os().files().DiskSpace(L"C:\\", &freeBytes, &totalBytes, &e)) {
    env.diskFree = freeBytes;
    env.diskTotal = totalBytes;
    // A zero total gives 0 percent instead of dividing by zero; 50 GB free of 200 GB gives 25.
    env.diskFreePercent = totalBytes ? static_cast<uint32_t>(freeBytes * 100 / totalBytes) : 0;
    // Whole percent below 10 (multiplying first could overflow past 184 PB, not a concern).
    env.lowDisk = env.diskFreePercent < 10;
  }

  const std::wstring bios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
  const std::wstring sysInfo = L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";
  // The SystemInformation key is consulted only for a maker or model the BIOS key left empty;
  // family has no fallback.
  ReadRegistryText(bios, L"SystemManufacturer", env.manufacturer);
  ReadRegistryText(bios, L"SystemProductName", env.model);
  ReadRegistryText(bios, L"SystemFamily", env.family);
  if (env.manufacturer.empty()) ReadRegistryText(sysInfo, L"SystemManufacturer", env.manufacturer);
  if (env.model.empty()) ReadRegistryText(sysInfo, L"SystemProductName", env.model);

  // These must follow DescribeWindowsVersion and the architecture switch, since they read build,
  // spMajor, spText, osName, release and architecture.
  CollectAboutPageFacts(env);
  CollectVirtualizationState(env);
}

void CollectAboutPageFacts(SystemEnvironment& env) {
  auto& m = os::os().machine();
  // The DNS host name is preferred, with the NetBIOS name when it is missing or empty; the full
  // name falls back to the device name.
  auto dns = m.ComputerNameOf(os::NameKind::DnsHostname);
  if (dns && !dns->empty()) env.deviceName = *dns;
  else env.deviceName = m.ComputerNameOf(os::NameKind::NetBios).value_or(L"");
  auto full = m.ComputerNameOf(os::NameKind::DnsFullyQualified);
  env.deviceFullName = (full && !full->empty()) ? *full : env.deviceName;

  ReadRegistryText(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString",
                   env.processor);
  if (auto mem = m.Memory()) {
    env.ramTotal = mem->totalPhys;
    env.ramAvailable = mem->availPhys;
  }
  ReadRegistryText(L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId", env.deviceId);
  // Surrounding braces are stripped, so "{ABC}" is stored as "ABC".
  if (!env.deviceId.empty() && env.deviceId.front() == L'{') env.deviceId.erase(0, 1);
  if (!env.deviceId.empty() && env.deviceId.back() == L'}') env.deviceId.pop_back();

  std::wstring productName, displayVersion;
  ReadRegistryText(kCurrentVersionKey, L"ProductId", env.productId);
  ReadRegistryText(kCurrentVersionKey, L"ProductName", productName);
  ReadRegistryText(kCurrentVersionKey, L"DisplayVersion", displayVersion);

  // With a product name, a build of 22000 or later turns its first "Windows 10" into "Windows 11",
  // and the service-pack text is appended once unless already present.
  if (!productName.empty()) {
    env.edition = productName;
    if (LeadingNumber(env.build) >= 22000)
      env.edition = ReplaceFirst(env.edition, L"Windows 10", L"Windows 11");
    if (env.spMajor != 0 && !env.spText.empty() &&
        env.edition.find(L"Service Pack") == std::wstring::npos)
      env.edition += L" " + env.spText;
  } else {
    // Without a product name, the edition is the OS name plus the release, unless the release is
    // unknown or already contained.
    env.edition = env.osName;
    if (env.release != L"未知版本号" && env.edition.find(env.release) == std::wstring::npos)
      env.edition += L" " + env.release;
  }
  // DisplayVersion replaces the build-derived release; failing that, the service-pack text does.
  if (!displayVersion.empty()) env.release = displayVersion;
  else if (env.spMajor != 0 && !env.spText.empty()) env.release = env.spText;

  if (env.architecture == L"x64") env.systemType = L"64 位操作系统，基于 x64 的处理器";
  else if (env.architecture == L"x86") env.systemType = L"32 位操作系统，基于 x86 的处理器";
  else if (env.architecture == L"ARM64") env.systemType = L"64 位操作系统，基于 ARM64 的处理器";
  else if (!env.architecture.empty()) env.systemType = L"系统架构：" + env.architecture;
  else env.systemType = kUnknownText;

  const int digitizer = m.SystemMetric(os::kSmDigitizer);
  const int touches = m.SystemMetric(os::kSmMaximumTouches);
  // Touch is reported when either of the two low digitizer bits is set and the maximum touch count
  // is positive.
  if ((digitizer & 0x3) != 0 && touches > 0) env.penAndTouch = Fmt(L"为 %d 触摸点提供触控支持", touches);
  else env.penAndTouch = L"没有可用于此显示器的笔或触控输入";

  env.experiencePack = ReadExperiencePackVersion();
}

void CollectVirtualizationState(SystemEnvironment& env) {
  auto& m = os::os().machine();
  env.hvciSupported = env.hvciEnabled = env.virtualizationEnabled = false;
  env.hvciText = kUnknownText;
  env.virtualizationText = kUnknownText;

  // Virtualization counts as on when firmware reports it enabled or the CPUID hypervisor bit is
  // set. Otherwise CPU support comes from leaf 1 or, when the highest extended leaf reaches
  // 0x80000001, that leaf's bit; it only changes the wording of the "off" text.
  const bool firmware = m.ProcessorFeature(os::kPfVirtFirmwareEnabled);
  const os::CpuidRegisters leaf1 = m.Cpuid(1);
  const bool hypervisor = (leaf1.ecx >> 31) & 1;
  bool hardware = (leaf1.ecx >> 5) & 1;
  if (m.Cpuid(0x80000000u).eax >= 0x80000001u) hardware = hardware || ((m.Cpuid(0x80000001u).ecx >> 2) & 1);

  if (firmware || hypervisor) {
    env.virtualizationEnabled = true;
    env.virtualizationText = L"已开启";
  } else {
    env.virtualizationText = hardware ? L"未开启（CPU 支持，固件/BIOS 可能未启用）" : L"未开启";
  }

  // Before 1607, memory integrity is reported as unsupported and the registry checks are skipped.
  if (!VersionAtLeast1607(m.RtlVersion())) {
    env.hvciText = L"不支持（当前系统版本过低）";
    return;
  }
  const std::wstring guard = L"SYSTEM\\CurrentControlSet\\Control\\DeviceGuard";
  const std::wstring hvciKey = guard + L"\\Scenarios\\HypervisorEnforcedCodeIntegrity";
  const bool keyPresent =
      os::os().registry().KeyExists(os::RegRoot::LocalMachine, hvciKey, os::RegView::Bits64);
  // Enabled is read only when the scenario key exists; otherwise it counts as 0.
  const uint32_t enabled = keyPresent ? ReadDword(hvciKey, L"Enabled").value_or(0) : 0;
  const bool vbsPresent = ReadDword(guard, L"EnableVirtualizationBasedSecurity").has_value();
  auto options = m.CodeIntegrityOptions();
  const bool kernelHvci = options && (*options & 0x400);

  // Unsupported only when there is no evidence at all: no keys, no firmware or hypervisor flag,
  // and no CPU support.
  if (!keyPresent && !vbsPresent && !firmware && !hypervisor && !hardware) {
    env.hvciText = L"不支持（硬件/固件不满足要求）";
    return;
  }
  env.hvciSupported = true;
  // Enabled when the code-integrity options carry the tested flag or the registry's Enabled value
  // is 1.
  if (kernelHvci || enabled == 1) {
    env.hvciEnabled = true;
    env.hvciText = L"支持，已开启";
  } else {
    env.hvciText = L"支持，未开启";
  }
}

std::wstring ReadExperiencePackVersion() {
  std::wstring windows = os::os().system().FolderPath(os::Folder::Windows);
  if (windows.empty()) windows = L"C:\\Windows";
  uint32_t e = 0;
  // Only the first entry other than . and .. is considered; if its manifest is missing, empty is
  // returned without trying other entries.
  auto entries = os::os().files().Find(windows + L"\\SystemApps\\MicrosoftWindows.Client.CBS_*", &e);
  if (!entries) return {};
  for (const os::FileEntry& entry : *entries) {
    if (entry.name == L"." || entry.name == L"..") continue;
    const std::wstring manifest = windows + L"\\SystemApps\\" + entry.name + L"\\AppxManifest.xml";
    if (!os::os().files().Exists(manifest)) return {};
    return IdentityVersion(ReadInfText(manifest));
  }
  return {};
}

std::wstring FormatGigabytes(uint64_t bytes) {
  // Binary gigabytes (2^30 bytes): below 100 with one decimal, such as 1.5GB; from 100 up, whole
  // numbers.
  const double gb = static_cast<double>(bytes) / static_cast<double>(1ull << 30);
  return gb < 100 ? Fmt(L"%.1fGB", gb) : Fmt(L"%.0fGB", gb);
}

size_t DisplayWidth(const std::wstring& t) {
  size_t w = 0;
  // Code units of 128 and above count as two columns, like CJK text; ASCII counts as one.
  for (wchar_t c : t) w += static_cast<uint32_t>(c) >= 128 ? 2 : 1;
  return w;
}

// Never truncates. With plain spaces the text is padded with blanks; otherwise ideographic spaces
// (two columns each) fill it, plus one blank for an odd remainder: width 9 from 4 gives two U+3000
// and a space.
std::wstring PadToWidth(const std::wstring& t, size_t width, bool plainSpaces) {
  std::wstring out = t;
  size_t w = DisplayWidth(out);
  // A Latin font draws U+3000 as a box: the English panel pads with blanks only.
  while (plainSpaces && w < width) {
    out += L' ';
    ++w;
  }
  while (w + 2 <= width) {
    out += L'\x3000';
    w += 2;
  }
  if (w + 1 == width) out += L' ';
  return out;
}

std::wstring EnvironmentSummaryText(const SystemEnvironment& env, bool en) {
  // Any state other than 1 or 2 shows as still checking.
  const std::wstring network = env.networkState == 1   ? (en ? L"Online" : L"在线")
                               : env.networkState == 2 ? (en ? L"Offline" : L"离线")
                                                       : (en ? L"Checking..." : L"检测中...");
  const std::wstring a = (en ? L"OS: " : L"操作系统：") + env.osName;
  const std::wstring b = (en ? L"Arch: " : L"系统架构：") + env.architecture;
  const std::wstring c = (en ? L"Kernel: " : L"内核版本：") + env.kernelVersion;
  const std::wstring d = (en ? L"Network: " : L"当前网络：") + network;
  // The build is shown without UBR: "22631.4317" becomes "22631".
  const std::wstring e = (en ? L"Build: " : L"内部版本号：") + env.build.substr(0, env.build.find(L'.'));
  // Each column is as wide as the wider of its two rows, so the separators line up.
  const size_t w1 = std::max(DisplayWidth(a), DisplayWidth(b));
  const size_t w2 = std::max(DisplayWidth(c), DisplayWidth(d));
  // Without disk figures, the build is the last column and is left unpadded.
  if (env.diskTotal == 0)
    return PadToWidth(a, w1, en) + L" | " + PadToWidth(c, w2, en) + L" | " + e + L"\r\n" +
           PadToWidth(b, w1, en) + L" | " + PadToWidth(d, w2, en);
  const std::wstring f = (en ? L"C: Total " : L"C盘总容量：") + FormatGigabytes(env.diskTotal);
  const std::wstring g = (en ? L"C: Free " : L"C盘剩余：") + FormatGigabytes(env.diskFree);
  const size_t w3 = std::max(DisplayWidth(e), DisplayWidth(f));
  return PadToWidth(a, w1, en) + L" | " + PadToWidth(c, w2, en) + L" | " + PadToWidth(e, w3, en) + L"\r\n" +
         PadToWidth(b, w1, en) + L" | " + PadToWidth(d, w2, en) + L" | " + PadToWidth(f, w3, en) + L" | " + g;
}

std::wstring LowDiskWarningText(const SystemEnvironment& env, bool en) {
  // Empty unless the disk is low and its total is known.
  if (!env.lowDisk || env.diskTotal == 0) return {};
  const std::wstring total = FormatGigabytes(env.diskTotal), free = FormatGigabytes(env.diskFree);
  if (en)
    return Fmt(L"C: drive free space below 10%% (total %s, free %s, ~%lu%%). Please free disk space.",
               total, free, env.diskFreePercent);
  return Fmt(L"C盘剩余空间不足10%%（总容量%s，剩余%s，约%lu%%），请及时清理磁盘", total, free,
             env.diskFreePercent);
}

}  // namespace mendaro
