// sc.exe on the simulated PC: query, start, stop and config against the PC's service
// manager, with the output and exit codes of the real program (the Win32 error of the
// failing call, 0 on success).
#include <string>

#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {

// Maps a service state code to the word sc prints after the number. Any code outside the seven
// listed gives UNKNOWN.
const wchar_t* StateWord(uint32_t state) {
  switch (state) {
    case os::kServiceStopped: return L"STOPPED";
    case os::kServiceStartPending: return L"START_PENDING";
    case os::kServiceStopPending: return L"STOP_PENDING";
    case os::kServiceRunning: return L"RUNNING";
    case os::kServiceContinuePending: return L"CONTINUE_PENDING";
    case os::kServicePausePending: return L"PAUSE_PENDING";
    case os::kServicePaused: return L"PAUSED";
  }
  return L"UNKNOWN";
}

// Text for each Win32 error sc reports. Any other code falls back to the invalid-parameter
// message.
const wchar_t* ErrorText(uint32_t code) {
  switch (code) {
    case 5: return L"Access is denied.";
    case 1053: return L"The service did not respond to the start or control request in a timely fashion.";
    case 1056: return L"An instance of the service is already running.";
    case 1058: return L"The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.";
    case 1060: return L"The specified service does not exist as an installed service.";
    case 1062: return L"The service has not been started.";
  }
  return L"The parameter is incorrect.";
}

// Prints the "[SC] <api> FAILED <code>:" block and returns the code, so callers can use it as the
// exit code.
uint32_t Failed(ProgramCall& call, const wchar_t* api, uint32_t code) {
  call.Print(L"[SC] " + std::wstring(api) + L" FAILED " + std::to_wstring(code) + L":\r\n\r\n" +
             ErrorText(code) + L"\r\n\r\n");
  return code;
}

// Only the name, display name and state come from the service; type, exit codes and checkpoint are
// fixed. The control flags depend only on whether the service runs, and WAIT_HINT is non-zero only
// while a start or stop is pending. Extended output adds a PID that is 0 only when the service is
// stopped.
void PrintStatus(ProgramCall& call, const SimService& s, bool extended, bool withDisplayName) {
  bool running = s.state == os::kServiceRunning;
  call.Print(L"\r\nSERVICE_NAME: " + s.serviceName + L" \r\n");
  if (withDisplayName) call.Print(L"DISPLAY_NAME: " + s.displayName + L"\r\n");
  call.Print(L"        TYPE               : 10  WIN32_OWN_PROCESS  \r\n");
  call.Print(L"        STATE              : " + std::to_wstring(s.state) + L"  " +
             StateWord(s.state) + L" \r\n");
  call.Print(running ? L"                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
                     : L"                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\r\n");
  call.Print(L"        WIN32_EXIT_CODE    : 0  (0x0)\r\n");
  call.Print(L"        SERVICE_EXIT_CODE  : 0  (0x0)\r\n");
  call.Print(L"        CHECKPOINT         : 0x0\r\n");
  call.Print(s.state == os::kServiceStartPending || s.state == os::kServiceStopPending
                 ? L"        WAIT_HINT          : 0x7d0\r\n"
                 : L"        WAIT_HINT          : 0x0\r\n");
  if (extended) {
    call.Print(L"        PID                : " +
               std::to_wstring(s.state == os::kServiceStopped ? 0 : 4242) + L"\r\n");
    call.Print(L"        FLAGS              : \r\n");
  }
}

// Matches the word ignoring case and sets *ok to false for anything unknown. "delayed-auto" gives
// the same value as "auto".
uint32_t StartTypeFromWord(const std::wstring& word, bool* ok) {
  *ok = true;
  std::wstring w = text::Lower(word);
  if (w == L"boot") return os::kStartBoot;
  if (w == L"system") return os::kStartSystem;
  if (w == L"auto" || w == L"delayed-auto") return os::kStartAuto;
  if (w == L"demand") return os::kStartDemand;
  if (w == L"disabled") return os::kStartDisabled;
  *ok = false;
  return 0;
}

// With no arguments, prints the description and exits 0. Otherwise the first argument is the verb,
// matched ignoring case, and every verb except bare query needs a service name second.
uint32_t Sc(ProgramCall& call) {
  SimPc& pc = *call.pc;
  SimServices& svc = pc.svc();
  std::lock_guard<std::recursive_mutex> guard(pc.lock());
  const auto& a = call.args;
  if (a.empty()) {
    call.Print(L"DESCRIPTION:\r\n        SC is a command line program used for communicating with the\r\n"
               L"        Service Control Manager and services.\r\n");
    return 0;
  }
  std::wstring verb = text::Lower(a[0]);
  // Bare "query" lists each enumerated service that is not stopped, with its display name. A
  // failed enumeration prints nothing and still exits 0.
  if (verb == L"query" && a.size() == 1) {  // the active services
    auto list = svc.Enumerate(nullptr);
    for (auto& info : list.value_or(std::vector<os::ServiceInfo>{})) {
      SimService* s = svc.Get(info.serviceName);
      if (s && s->state != os::kServiceStopped) PrintStatus(call, *s, false, true);
    }
    return 0;
  }
  // A verb with no service name reports 1060, the same code as an unknown service.
  if (a.size() < 2) return Failed(call, L"OpenService", 1060);
  const std::wstring& name = a[1];
  // The service control manager opens services by key name only, never by display name.
  SimService* s = svc.Get(name);
  if (!s) return Failed(call, L"OpenService", os::err::kServiceDoesNotExist);
  if (verb == L"query" || verb == L"queryex") {
    PrintStatus(call, *s, verb == L"queryex", false);
    return 0;
  }
  if (verb == L"start") {
    // Start and stop go through the service manager under the found service's key name. On success
    // the status is read again from the manager before printing.
    uint32_t e = svc.Start(s->serviceName);
    if (e) return Failed(call, L"StartService", e);
    PrintStatus(call, *svc.Get(name), true, false);
    return 0;
  }
  if (verb == L"stop") {
    uint32_t e = svc.Stop(s->serviceName);
    if (e) return Failed(call, L"ControlService", e);
    PrintStatus(call, *svc.Get(name), false, false);
    return 0;
  }
  if (verb == L"config") {
    // Options come as "start=" "auto" pairs (the blank after "=" is required).
    for (size_t i = 2; i + 1 < a.size(); i += 2) {
      std::wstring opt = text::Lower(a[i]);
      if (opt == L"start=") {
        bool ok = false;
        uint32_t t = StartTypeFromWord(a[i + 1], &ok);
        if (!ok) return Failed(call, L"ChangeServiceConfig", os::err::kInvalidParameter);
        svc.SetStartType(s->serviceName, t, nullptr);
      } else if (opt == L"binpath=") {
        svc.SetBinaryPath(s->serviceName, a[i + 1], nullptr);
      } else if (opt == L"displayname=") {
        // The display name is written straight onto the service record, not through the manager.
        s->displayName = a[i + 1];
      } else {
        return Failed(call, L"ChangeServiceConfig", os::err::kInvalidParameter);
      }
    }
    call.Print(L"[SC] ChangeServiceConfig SUCCESS\r\n");
    return 0;
  }
  // An unknown verb for an existing service fails with the invalid-parameter code, reported under
  // OpenService.
  return Failed(call, L"OpenService", os::err::kInvalidParameter);
}

}  // namespace

void InstallSc(SimPc& pc) { pc.procs().Add(L"sc", Sc); }

}  // namespace sim
