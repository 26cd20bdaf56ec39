// The simulated PC's identifying facts: the version call, names, memory, processor and
// display metrics, all plain fields a test sets.
#include <mutex>

#include "os/sim/SimPc.h"

namespace sim {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Counts years from March, so the leap day ends a year, and splits them into 400-year eras. For z
// = 0 the shifted 719468 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month
// 1, year 369 + 1600 + 1 = 1970.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {  // days since 1970-01-01
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

}  // namespace

std::optional<os::WindowsVersion> SimMachine::RtlVersion() {
  Guard g(pc_.lock());
  // rtlVersionFails makes the call fail; otherwise the version comes from the PC's shared system
  // settings.
  if (rtlVersionFails) return std::nullopt;
  return pc_.sys().version;
}

uint16_t SimMachine::NativeArchitecture() {
  Guard g(pc_.lock());
  return architecture;
}

std::optional<std::wstring> SimMachine::ComputerNameOf(os::NameKind kind) {
  Guard g(pc_.lock());
  std::optional<std::wstring> name;
  switch (kind) {
    case os::NameKind::NetBios: name = pc_.sys().computerName; break;
    case os::NameKind::DnsHostname: name = dnsHostName; break;
    case os::NameKind::DnsFullyQualified: name = dnsFullName; break;
  }
  // The system's call fails when the name does not fit the caller's 256 characters.
  if (name && name->size() >= 256) return std::nullopt;
  return name;
}

std::optional<os::MemoryStatus> SimMachine::Memory() {
  Guard g(pc_.lock());
  return memory;
}

bool SimMachine::ProcessorFeature(uint32_t feature) {
  Guard g(pc_.lock());
  return processorFeatures.count(feature) != 0;
}

os::CpuidRegisters SimMachine::Cpuid(uint32_t leaf) {
  Guard g(pc_.lock());
  auto it = cpuid.find(leaf);
  return it == cpuid.end() ? os::CpuidRegisters{} : it->second;
}

std::optional<uint32_t> SimMachine::CodeIntegrityOptions() {
  Guard g(pc_.lock());
  return codeIntegrityOptions;
}

int SimMachine::SystemMetric(int index) {
  Guard g(pc_.lock());
  auto it = metrics.find(index);
  return it == metrics.end() ? 0 : it->second;
}

std::optional<os::LocalTime> SimMachine::FileTimeToLocal(uint64_t fileTimeUtc) {
  Guard g(pc_.lock());
  if (localTimeFails) return std::nullopt;
  constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
  // File times count 100 ns units, so dividing by 10,000,000 gives seconds, which are moved to
  // 1970 and then by the local offset.
  int64_t seconds = static_cast<int64_t>(fileTimeUtc / 10000000) - kEpochDiff +
                    static_cast<int64_t>(utcOffsetMinutes) * 60;
  // Floor division keeps times before 1970 right: seconds = -1 gives days -1 and rest 86399, that
  // is 23:59:59 the day before.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t rest = seconds - days * 86400;
  os::LocalTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  // For days = -1 this gives (-1 + 11) % 7 = 3, one less than Thursday's 4.
  t.dayOfWeek = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return t;
}

}  // namespace sim
