/*
 * Offers three ways to free a dongle from the process that holds it (stop one of its services,
 * close its handles on the device, end it), then scans the whole handle table again to report
 * whether the device is free. Each remedy first refuses PID 0, PID 4 and critical holders. It then
 * reopens the holder and compares its start time with the one the scan recorded, and only after
 * that asks the system to act. Every outcome is built by Result, so its English line is also
 * written to the log. DebugPrivilege is held only while a remedy runs.
 */
#include "dongle/holder_release.h"

#include <algorithm>
#include <memory>

#include "core/format.h"
#include "core/repair_log.h"
#include "core/service_control.h"
#include "core/ui_language.h"
#include "dongle/process_kill.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

constexpr const char* kTag = "ReleaseDongle";

std::wstring W(const std::string& utf8) { return text::FromUtf8(utf8); }

// Falls back to the dongle's name as it stands when TranslateToEnglish has no English for it, so
// the English line never shows an empty name.
std::wstring DongleEnglish(const std::string& type) {
  const std::wstring name = W(type);
  const std::wstring english = TranslateToEnglish(name);
  return english.empty() ? name : english;
}

// Builds every remedy's answer in one place, so each outcome, refusals included, leaves its
// English line in the log.
RemedyResult Result(RemedyOutcome outcome, std::wstring chinese, std::wstring english) {
  RemedyResult r;
  r.outcome = outcome;
  r.line = TextPair{std::move(chinese), std::move(english)};
  LogInfo(kTag, L"%s", r.line.english);
  return r;
}

RemedyResult KernelRefusal() {
  return Result(RemedyOutcome::Refused, L"[提示] 被 System PID 4 占用，无法解除占用",
                L"[Tip] Occupied by System (PID 4); cannot release");
}

RemedyResult CriticalRefusal(const OccupationRecord& h) {
  const std::wstring name = W(h.process);
  return Result(RemedyOutcome::Refused,
                Fmt(L"[提示] 被系统关键进程 %s（PID %lu）占用，无法解除占用", name, h.pid),
                Fmt(L"[Tip] Occupied by the critical system process %s (PID %lu); cannot release",
                    name, h.pid));
}

RemedyResult NotTheSameProcess(const OccupationRecord& h) {
  return Result(RemedyOutcome::Refused,
                Fmt(L"[提示] PID %lu 已不是扫描找到的 %s（它已退出，或这个PID已属于另一个进程），"
                    L"未做任何更改；请重新检测占用",
                    h.pid, W(h.process)),
                Fmt(L"[Tip] PID %lu is no longer the %s the scan found (it exited, or the id now "
                    L"belongs to another process); nothing was changed. Detect the occupancy again",
                    h.pid, W(h.process)));
}

// Either sign is enough: the critical flag the scan read from the system, or an image name on the
// list of processes Windows cannot live without.
bool IsCritical(const OccupationRecord& h) {
  return h.critical || IsCriticalSystemImage(h.process);
}

// Enables the debug privilege for a remedy (processes of other accounts, services) and puts it
// back as it was.
class DebugPrivilege {
 public:
  // on_ records whether the privilege was actually turned on, so the destructor restores the
  // earlier state only when there is something to restore.
  DebugPrivilege() : h_(os::os().handles()) { on_ = h_.EnableDebugPrivilege(&previous_, &error_); }
  ~DebugPrivilege() {
    if (on_) h_.RestoreDebugPrivilege(previous_);
  }
  DebugPrivilege(const DebugPrivilege&) = delete;
  DebugPrivilege& operator=(const DebugPrivilege&) = delete;

 private:
  os::Handles& h_;
  os::PrivilegeState previous_;
  uint32_t error_ = 0;
  bool on_ = false;
};

// The holder's process, opened with `access`, when it is still the process the scan found:
// the same start time (a pid is given to a new process once the old one has ended).
enum class Reopen { Same, Changed, Failed };
// An invalid-parameter error from the open is taken to mean the pid names no process any more, so
// it counts as Changed. Any other open error is Failed, which the callers handle differently. A
// recorded start time of 0, an unreadable one, or one that differs also counts as Changed, so a
// holder whose start time the scan did not learn can never be acted on. The opened handle is
// handed out only on Same.
Reopen OpenSameProcess(const OccupationRecord& h, uint32_t access, os::OwnedRef* out,
                       uint32_t* error) {
  os::Handles& handles = os::os().handles();
  os::OwnedRef process(handles, handles.OpenProcess(h.pid, access, error));
  if (!process) return *error == os::err::kInvalidParameter ? Reopen::Changed : Reopen::Failed;
  const std::optional<uint64_t> started = handles.ProcessCreationTime(process.get());
  if (h.creationTime == 0 || !started || *started != h.creationTime) return Reopen::Changed;
  *out = std::move(process);
  return Reopen::Same;
}

}  // namespace

std::wstring HolderLabel(const OccupationRecord& h) {
  // PID 4 is always labelled System, whatever process name the record carries.
  const std::wstring name = h.pid == 4 ? std::wstring(L"System") : W(h.process);
  return Fmt(L"%s (PID %lu)", name, h.pid);
}

std::wstring HolderStartText(const OccupationRecord& h) {
  // A start time of 0 means the scan did not learn it; both that and a failed conversion give an
  // empty text rather than a made-up time.
  if (h.creationTime == 0) return L"";
  const std::optional<os::LocalTime> t = os::os().machine().FileTimeToLocal(h.creationTime);
  if (!t) return L"";
  return Fmt(L"%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour, t->minute,
             t->second);
}

std::wstring HandleValueText(uint64_t value) { return Fmt(L"0x%llX", value); }

// Accepts only the form HandleValueText prints: a 0x or 0X prefix and 1 to 16 hex digits. At most
// 16 digits keeps v inside 64 bits. For example "0x1A4" gives 1*256 + 10*16 + 4 = 420. A bare
// "0x", any other character, and the value 0 are all rejected.
std::optional<uint64_t> ParseHandleValue(const std::wstring& s) {
  size_t i = 0;
  if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) i = 2;
  if (i == 0 || s.size() - i > 16) return std::nullopt;  // hexadecimal, as the scan prints it
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const wchar_t c = s[i];
    uint64_t d;
    if (c >= L'0' && c <= L'9') d = static_cast<uint64_t>(c - L'0');
    else if (c >= L'a' && c <= L'f') d = static_cast<uint64_t>(c - L'a' + 10);
    else if (c >= L'A' && c <= L'F') d = static_cast<uint64_t>(c - L'A' + 10);
    else return std::nullopt;
    v = v * 16 + d;
  }
  if (v == 0) return std::nullopt;
  return v;
}

bool IsRuntimeService(const HolderService& s) {
  // Matches either the service name or the display name, case ignored, so the runtime service is
  // recognised whichever of the two a caller holds.
  return text::EqualsNoCase(s.name, kKorvelServiceName) || text::EqualsNoCase(s.displayName, kKorvelServiceName);
}

std::vector<HolderService> StoppableServices(const OccupationRecord& h) {
  std::vector<HolderService> out;
  // Kernel holders and critical holders get an empty list, matching the refusals that
  // StopHolderService makes for them.
  if (h.pid == 0 || h.pid == 4 || IsCritical(h)) return out;
  for (const HolderService& s : h.services)
    if (!IsRuntimeService(s)) out.push_back(s);
  return out;
}

TextPair RuntimeServiceNotStoppedLine() {
  return TextPair{
      L"[提示] 不从这里停止 Korvel Service：它是加密锁运行环境自己的服务，每个受保护的程序都要通过它使用加密锁；"
      L"它工作不正常时请用“一键修复Norva5”",
      L"[Tip] Korvel Service is not stopped from here: it is the dongle runtime's own service, "
      L"and every protected program reaches the dongle through it; if it misbehaves, use N5 Repair"};
}

// The checks run from cheapest to most costly: the rule refusals, then whether the scan saw this
// service in the holder, then the runtime-service refusal. Only after these is the debug privilege
// taken and the process reopened.
RemedyResult StopHolderService(const OccupationRecord& h, const std::wstring& name) {
  if (h.pid == 0 || h.pid == 4) return KernelRefusal();
  if (IsCritical(h)) return CriticalRefusal(h);
  auto it = std::find_if(h.services.begin(), h.services.end(),
                         [&](const HolderService& s) { return text::EqualsNoCase(s.name, name); });
  if (it == h.services.end())
    return Result(RemedyOutcome::Refused,
                  Fmt(L"[提示] 服务 %s 不在占用进程 %s 中运行，未停止任何服务", name, HolderLabel(h)),
                  Fmt(L"[Tip] The service %s does not run in the holder %s; no service was stopped",
                      name, HolderLabel(h)));
  if (IsRuntimeService(*it)) {
    RemedyResult r;
    r.outcome = RemedyOutcome::Refused;
    r.line = RuntimeServiceNotStoppedLine();
    LogInfo(kTag, L"%s", r.line.english);
    return r;
  }
  const HolderService service = *it;
  DebugPrivilege privilege;
  // Still the same process, and the service still runs in it.
  uint32_t error = 0;
  os::OwnedRef process;
  const Reopen reopened =
      OpenSameProcess(h, os::kProcessQueryLimitedInformation, &process, &error);
  // Only Changed stops the remedy here. When the open merely fails (Failed), the service manager's
  // own listing below still decides whether the service runs in this pid.
  if (reopened == Reopen::Changed) return NotTheSameProcess(h);
  os::Services& services = os::os().services();
  const auto listed = services.Enumerate(&error);
  // The service must still be listed for this same pid and must not be stopped. When the listing
  // itself fails, no check is made and the stop request goes ahead.
  const bool stillThere =
      listed && std::any_of(listed->begin(), listed->end(), [&](const os::ServiceInfo& s) {
        return text::EqualsNoCase(s.serviceName, service.name) && s.processId == h.pid &&
               s.state != os::kServiceStopped;
      });
  if (listed && !stillThere)
    return Result(RemedyOutcome::Refused,
                  Fmt(L"[提示] 服务 %s 已不在 %s 中运行，未停止任何服务；请重新检测占用",
                      service.displayName, HolderLabel(h)),
                  Fmt(L"[Tip] The service %s no longer runs in %s; no service was stopped. Detect "
                      L"the occupancy again",
                      service.displayName, HolderLabel(h)));

  LogInfo(kTag, L"stopping service %s (%s) in PID %lu", service.name, service.displayName, h.pid);
  if (!services.Stop(service.name, &error)) {
    LogError(kTag, error, L"ControlService(STOP) failed, service=%s", service.name);
    return Result(RemedyOutcome::Failed,
                  Fmt(L"[失败] 服务 %s 未能停止（错误 %lu）；请在“服务”中查看它，或结束占用进程", service.displayName,
                      error),
                  Fmt(L"[Failed] The service %s could not be stopped (error %lu); look at it in "
                      L"Services, or end the holder",
                      service.displayName, error));
  }
  os::Clock& clock = os::os().clock();
  const uint64_t start = clock.TickCount64();
  uint32_t state = 0;
  // Reads the state every kServiceStopPollMs until it reads stopped or kServiceStopLimitMs have
  // passed since the request: at most about 30000 / 250 = 120 reads. A failed read counts as state
  // 0, which is not stopped, so polling continues until the time runs out.
  for (;;) {
    state = services.QueryState(service.name, &error).value_or(0);
    if (state == os::kServiceStopped) break;
    if (clock.TickCount64() - start >= kServiceStopLimitMs) break;
    clock.Sleep(kServiceStopPollMs);
  }
  if (state != os::kServiceStopped)
    return Result(RemedyOutcome::Failed,
                  Fmt(L"[失败] 服务 %s 在 %lu 秒内没有停止（状态 %s）；请稍后重新检测占用，或结束占用进程",
                      service.displayName, kServiceStopLimitMs / 1000, ServiceStateName(state)),
                  Fmt(L"[Failed] The service %s did not stop within %lu seconds (state %s); detect "
                      L"the occupancy again later, or end the holder",
                      service.displayName, kServiceStopLimitMs / 1000, ServiceStateName(state)));
  return Result(RemedyOutcome::Done,
                Fmt(L"[确定] 已停止服务 %s（%s）", service.displayName, service.name),
                Fmt(L"[OK] Stopped the service %s (%s)", service.displayName, service.name));
}

RemedyResult CloseHolderHandles(const OccupationRecord& h, std::optional<uint64_t> onlyValue) {
  if (h.pid == 0 || h.pid == 4) return KernelRefusal();
  if (IsCritical(h)) return CriticalRefusal(h);
  std::vector<HeldHandle> chosen;
  for (const HeldHandle& held : h.handles)
    if (!onlyValue || held.value == *onlyValue) chosen.push_back(held);
  if (chosen.empty())
    return Result(RemedyOutcome::Refused,
                  Fmt(L"[提示] %s 不是扫描找到的 %s 在加密锁上的句柄，未关闭任何句柄",
                      onlyValue ? HandleValueText(*onlyValue) : std::wstring(L"-"), HolderLabel(h)),
                  Fmt(L"[Tip] %s is not a handle of %s on the dongle that the scan found; no "
                      L"handle was closed",
                      onlyValue ? HandleValueText(*onlyValue) : std::wstring(L"-"), HolderLabel(h)));

  DebugPrivilege privilege;
  os::Handles& handles = os::os().handles();
  uint32_t error = 0;
  os::OwnedRef process;
  switch (OpenSameProcess(h, os::kProcessDupHandle | os::kProcessQueryLimitedInformation, &process,
                          &error)) {
    case Reopen::Changed: return NotTheSameProcess(h);
    case Reopen::Failed:
      LogError(kTag, error, L"OpenProcess failed, PID=%lu", h.pid);
      return Result(RemedyOutcome::Failed,
                    Fmt(L"[失败] 无法打开 %s（错误 %lu），未关闭任何句柄", HolderLabel(h), error),
                    Fmt(L"[Failed] %s could not be opened (error %lu); no handle was closed",
                        HolderLabel(h), error));
    case Reopen::Same: break;
  }
  // Checked again on the live process, because the flag in the record dates from the scan. When
  // the system cannot say, the process is treated as not critical.
  if (handles.IsCriticalProcess(process.get()).value_or(false)) return CriticalRefusal(h);

  // Re-identify every handle before closing any: a value the holder closed since the scan may
  // have been given to its next open, which is not ours to close.
  std::unique_ptr<os::NameQuery> query = handles.NewNameQuery();
  // A handle passes only when all of these hold: it can be duplicated, its type is File, its name
  // query answers within kNameQueryTimeoutMs, and that name in UTF-8 equals the object name the
  // scan stored. A failed duplicate or a timed-out query therefore refuses the whole request, and
  // `now` stays "-" in the message.
  for (const HeldHandle& held : chosen) {
    std::wstring now = L"-";
    bool same = false;
    os::ObjectRef dup = handles.Duplicate(process.get(), held.value, &error);
    if (dup) {
      const std::optional<std::wstring> type = handles.ObjectTypeName(dup);
      const os::NameResult name = query->Query(dup, true, kNameQueryTimeoutMs);  // takes dup
      if (name.outcome == os::NameOutcome::Named) now = name.name;
      same = type && *type == L"File" && name.outcome == os::NameOutcome::Named &&
             text::ToUtf8(name.name) == held.objectName;
    }
    if (!same) {
      LogInfo(kTag, L"handle 0x%llX of PID %lu changed since the scan: was %s, now %s", held.value,
              h.pid, W(held.objectName), now);
      return Result(
          RemedyOutcome::Refused,
          Fmt(L"[提示] %s 的句柄 %s 自扫描后已改变（现在：%s），未关闭任何句柄；请重新检测占用",
              HolderLabel(h), HandleValueText(held.value), now),
          Fmt(L"[Tip] The handle %s of %s changed since the scan (now: %s); no handle was "
              L"closed. Detect the occupancy again",
              HandleValueText(held.value), HolderLabel(h), now));
    }
  }
  std::wstring closed;
  // Stops at the first handle that cannot be closed. Handles closed before it stay closed, and the
  // Failed result names only the handle that failed. On success, `closed` lists the values
  // separated by commas, such as "0x1A4, 0x2B0".
  for (const HeldHandle& held : chosen) {
    if (!handles.CloseRemoteHandle(process.get(), held.value, &error)) {
      LogError(kTag, error, L"DuplicateHandle(CLOSE_SOURCE) failed, PID=%lu handle=0x%llX", h.pid,
               held.value);
      return Result(RemedyOutcome::Failed,
                    Fmt(L"[失败] 无法关闭 %s 的句柄 %s（错误 %lu）", HolderLabel(h),
                        HandleValueText(held.value), error),
                    Fmt(L"[Failed] The handle %s of %s could not be closed (error %lu)",
                        HandleValueText(held.value), HolderLabel(h), error));
    }
    LogInfo(kTag, L"closed handle 0x%llX of PID %lu (%s)", held.value, h.pid, W(held.objectName));
    closed += (closed.empty() ? L"" : L", ") + HandleValueText(held.value);
  }
  return Result(RemedyOutcome::Done,
                Fmt(L"[确定] 已关闭 %s 在加密锁上的句柄 %s；该程序仍在运行，但可能出错或工作异常，请保存它的工作后正常关闭它",
                    HolderLabel(h), closed),
                Fmt(L"[OK] Closed the handle(s) %s of %s on the dongle; the program keeps running "
                    L"but may fail or misbehave: save its work and close it normally",
                    closed, HolderLabel(h)));
}

RemedyResult EndHolderProcess(const OccupationRecord& h) {
  if (h.pid == 0 || h.pid == 4) return KernelRefusal();
  if (IsCritical(h)) return CriticalRefusal(h);
  // Exited means the pid no longer belongs to the process the scan found, and Protected means the
  // system refused to end a protected process. Only Failed falls through to the general failure
  // line below.
  switch (KillProcessByPID(h)) {
    case KillResult::Terminated:
      return Result(RemedyOutcome::Done, Fmt(L"[确定] 已结束进程 %s", HolderLabel(h)),
                    Fmt(L"[OK] Ended the process %s", HolderLabel(h)));
    case KillResult::Exited: return NotTheSameProcess(h);
    case KillResult::Protected: return CriticalRefusal(h);
    case KillResult::Failed: break;
  }
  return Result(RemedyOutcome::Failed, L"[确定] 进程终止失败，权限不足或PID无效",
                L"[OK] Failed to terminate process (access denied or invalid PID)");
}

ReleaseCheck LookAgain(const OccupationRecord& holder) {
  ReleaseCheck c;
  // A full scan with no progress callback, so it blocks until the whole table has been read.
  // Records are matched on the device's target path, case ignored, so every process still on that
  // device is listed (the original holder or a new one).
  c.all = SearchAllDravikDog(nullptr, nullptr);
  for (const OccupationRecord& r : c.all)
    if (EqualsNoCase(r.handle, holder.handle)) c.stillHeldBy.push_back(r);
  c.released = c.stillHeldBy.empty();
  if (c.released) {
    c.line = TextPair{Fmt(L"[确定] 重新检测：%s 已释放，没有进程再占用它", W(holder.type)),
                      Fmt(L"[OK] Scanned again: %s is released; no process holds it now",
                          DongleEnglish(holder.type))};
  } else {
    std::wstring who;
    for (const OccupationRecord& r : c.stillHeldBy) who += (who.empty() ? L"" : L", ") + HolderLabel(r);
    c.line = TextPair{Fmt(L"[注意] 重新检测：%s 仍被 %s 占用", W(holder.type), who),
                      Fmt(L"[Attention] Scanned again: %s is still held by %s",
                          DongleEnglish(holder.type), who)};
  }
  LogInfo(kTag, L"%s", c.line.english);
  return c;
}

// Used when the user keeps a holder; it names the holder and the dongle in both languages.
TextPair KeptLine(const OccupationRecord& h) {
  return TextPair{Fmt(L"[保留] %s 仍占用 %s，未做任何更改", HolderLabel(h), W(h.type)),
                  Fmt(L"[Kept] %s still holds %s; nothing was changed", HolderLabel(h),
                      DongleEnglish(h.type))};
}

}  // namespace mendaro
