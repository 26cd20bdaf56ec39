/*
 * Simulates a Windows PC: a virtual clock, a service table, canned HTTP answers, code-page
 * conversion, system facts, queued dialog answers, and the PC object that wires them together.
 * Most calls take the PC's recursive lock, so calls may nest, as when Stop calls Get and Tick.
 * Time moves only through SimClock::Advance, which first settles pending service states through
 * the service table's Tick and then runs the onAdvance hooks. HTTP delays and time-outs advance
 * that same clock. The constructor sets a fixed start date, folders, environment and registry
 * values, then installs the system programs and tools.
 */
#include <stdexcept>
#include <algorithm>

#include "os/sim/SimPc.h"
#include "os/sim/programs/system_tools.h"
#include "os/text.h"

#include <iconv.h>
#include <map>
#include <memory>

namespace sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
// Lets callers pass a null error pointer when they don't need the code.
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}

// Days since 1601-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year and the leap
  // day falls at the end of a year. era is the 400-year block of 146097 days, rounded toward minus
  // infinity for negative years.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked case: 1601-01-01 gives y 1600, era 4, yoe 0, doy 306 and doe 306, and 4*146097 + 306 -
  // 719468 + 134774 = 0, so day 0 is that date.
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 134774;  // 1970 -> 1601 offset
}
// Inverse of DaysFromCivil: it undoes the 1601 offset, then splits the day count into a 400-year
// era, a year of the era and a March-based day of year, before mapping back to a January-based
// month.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z -= 134774;
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February fall in the next calendar year after the March-based year, hence the +1.
  y = static_cast<int>(yy + (m <= 2));
}
}  // namespace

// ------------------------------------------------------------------------------ clock
void SimClock::SetLocalTime(int year, int month, int day, int hour, int minute, int second) {
  Guard g(pc_.lock());
  // Local time is kept as milliseconds since 1601-01-01 and the tick counter is left alone, so
  // tick and local time can drift apart. Example: 1601-01-02 10:00:00 gives (1*86400 + 36000)*1000
  // = 122400000.
  localMs_ = (DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) * 1000;
}

os::LocalTime SimClock::Now() {
  Guard g(pc_.lock());
  os::LocalTime t;
  // Splits the milliseconds into whole days and the time of day: 122400000 gives day 1 and
  // 36000000 ms, which is 10:00:00.000.
  int64_t days = localMs_ / 86400000;
  int64_t msOfDay = localMs_ % 86400000;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(msOfDay / 3600000);
  t.minute = static_cast<int>(msOfDay / 60000 % 60);
  t.second = static_cast<int>(msOfDay / 1000 % 60);
  t.milliseconds = static_cast<int>(msOfDay % 1000);
  t.dayOfWeek = static_cast<int>((days + 1) % 7);  // 1601-01-01 was a Monday
  return t;
}

uint64_t SimClock::TickCount64() {
  Guard g(pc_.lock());
  // In this code the tick counter changes only in Advance; SetLocalTime does not touch it.
  return tick_;
}

void SimClock::Advance(uint64_t milliseconds) {
  // The hooks are copied under the lock and called after it is released, so a hook that adds to or
  // clears onAdvance does not disturb the loop that is running it.
  std::vector<std::function<void(uint64_t)>> hooks;
  uint64_t now;
  {
    Guard g(pc_.lock());
    tick_ += milliseconds;
    localMs_ += static_cast<int64_t>(milliseconds);
    now = tick_;
    hooks = onAdvance;
  }
  // Services settle before the hooks run, so a hook sees every pending start or stop whose delay
  // has run out as already finished.
  pc_.svc().Tick(now);
  for (auto& h : hooks) h(now);
}

// Sleeping costs no real time. It only moves the virtual clock, with the same service and hook
// effects as Advance.
void SimClock::Sleep(uint32_t milliseconds) { Advance(milliseconds); }

// ------------------------------------------------------------------------------ services
SimService& SimServices::Add(const std::wstring& serviceName, const std::wstring& displayName,
                             uint32_t state, uint32_t startType) {
  Guard g(pc_.lock());
  SimService s;
  s.serviceName = serviceName;
  s.displayName = displayName;
  s.state = state;
  s.startType = startType;
  // There is no duplicate check: a second service with the same name is kept, but Get and the
  // Query methods find only the first match.
  services_.push_back(s);
  return services_.back();
}

SimService* SimServices::Get(const std::wstring& serviceName) {
  Guard g(pc_.lock());
  // Names are compared without regard to case. The returned pointer points into services_.
  for (auto& s : services_)
    if (text::EqualsNoCase(s.serviceName, serviceName)) return &s;
  return nullptr;
}

void SimServices::Remove(const std::wstring& serviceName) {
  Guard g(pc_.lock());
  // Erases every service whose name matches, duplicates included. An unknown name is not an error.
  services_.erase(std::remove_if(services_.begin(), services_.end(),
                                 [&](const SimService& s) {
                                   return text::EqualsNoCase(s.serviceName, serviceName);
                                 }),
                  services_.end());
}

std::optional<std::vector<os::ServiceInfo>> SimServices::Enumerate(uint32_t* error) {
  Guard g(pc_.lock());
  if (failEnumerate) {
    SetErr(error, os::err::kAccessDenied);
    return std::nullopt;
  }
  std::vector<os::ServiceInfo> r;
  for (auto& s : services_)
    r.push_back({s.serviceName, s.displayName, s.state, s.state == os::kServiceStopped ? 0 : s.processId});
  return r;
}

std::optional<uint32_t> SimServices::QueryState(const std::wstring& serviceName,
                                                uint32_t* error) {
  Guard g(pc_.lock());
  SimService* s = Get(serviceName);
  if (!s) {
    SetErr(error, os::err::kServiceDoesNotExist);
    return std::nullopt;
  }
  return s->state;
}

std::optional<uint32_t> SimServices::QueryStartType(const std::wstring& serviceName,
                                                    uint32_t* error) {
  Guard g(pc_.lock());
  SimService* s = Get(serviceName);
  if (!s) {
    SetErr(error, os::err::kServiceDoesNotExist);
    return std::nullopt;
  }
  if (s->denyQueryConfig) {
    SetErr(error, os::err::kAccessDenied);
    return std::nullopt;
  }
  return s->startType;
}

bool SimServices::SetStartType(const std::wstring& serviceName, uint32_t startType,
                               uint32_t* error) {
  Guard g(pc_.lock());
  SimService* s = Get(serviceName);
  if (!s) {
    SetErr(error, os::err::kServiceDoesNotExist);
    return false;
  }
  s->startType = startType;
  return true;
}

bool SimServices::SetBinaryPath(const std::wstring& serviceName, const std::wstring& binaryPath,
                                uint32_t* error) {
  Guard g(pc_.lock());
  SimService* s = Get(serviceName);
  if (!s) {
    SetErr(error, os::err::kServiceDoesNotExist);
    return false;
  }
  s->binaryPath = binaryPath;
  return true;
}

std::optional<uint32_t> SimServices::QueryStartTypeForChange(const std::wstring& serviceName,
                                                             Step* failedStep, uint32_t* error) {
  Guard g(pc_.lock());
  // The step is reset first, so a success leaves None. A missing service and denyChange are both
  // reported as failing at OpenService; only the error code tells them apart.
  if (failedStep) *failedStep = Step::None;
  SimService* s = Get(serviceName);
  if (!s || s->denyChange) {
    if (failedStep) *failedStep = Step::OpenService;
    SetErr(error, s ? os::err::kAccessDenied : os::err::kServiceDoesNotExist);
    return std::nullopt;
  }
  return s->startType;
}

uint32_t SimServices::Start(const std::wstring& serviceName) {
  Guard g(pc_.lock());
  SimService* s = Get(serviceName);
  if (!s) return os::err::kServiceDoesNotExist;
  if (s->startType == os::kStartDisabled) return 1058;  // ERROR_SERVICE_DISABLED
  if (s->state != os::kServiceStopped) return 1056;     // ERROR_SERVICE_ALREADY_RUNNING
  // Example: startDelayMs 500 at tick 1000 leaves StartPending with pendingUntil 1500. The first
  // Tick at 1500 or later sets Running, or Stopped when failsToStart is set. With no delay the
  // state jumps straight to the target.
  s->state = os::kServiceStartPending;
  s->pendingTarget = s->failsToStart ? os::kServiceStopped : os::kServiceRunning;
  s->pendingUntil = pc_.simClock().TickCount64() + s->startDelayMs;
  if (s->startDelayMs == 0) s->state = s->pendingTarget;
  // Only an immediate failure is reported here. A delayed failure returns 0 and shows up only as
  // the later Stopped state.
  return s->failsToStart && s->startDelayMs == 0 ? 1053 : 0;  // ERROR_SERVICE_REQUEST_TIMEOUT
}

uint32_t SimServices::Stop(const std::wstring& serviceName) {
  Guard g(pc_.lock());
  SimService* s = Get(serviceName);
  if (!s) return os::err::kServiceDoesNotExist;
  if (s->state == os::kServiceStopped) return 1062;  // ERROR_SERVICE_NOT_ACTIVE
  s->state = os::kServiceStopPending;
  s->pendingTarget = os::kServiceStopped;
  s->pendingUntil = pc_.simClock().TickCount64() + s->stopDelayMs;
  // No Tick runs here, so a zero-delay stop keeps its process id until the next Tick. The bool
  // overload below calls Tick for that reason.
  if (s->stopDelayMs == 0) s->state = os::kServiceStopped;
  return 0;
}

bool SimServices::Stop(const std::wstring& serviceName, uint32_t* error) {
  Guard g(pc_.lock());
  SimService* s = Get(serviceName);
  // A service that ignores stop requests reports success with error 0, and its state stays as it
  // was.
  if (s && s->ignoresStop) {
    SetErr(error, 0);
    return true;
  }
  const uint32_t e = Stop(serviceName);
  SetErr(error, e);
  // Calling Tick at the current time finishes a zero-delay stop's process cleanup at once. A
  // delayed stop stays StopPending until the clock passes pendingUntil.
  if (e == 0) Tick(pc_.simClock().TickCount64());
  return e == 0;
}

void SimServices::Tick(uint64_t now) {
  Guard g(pc_.lock());
  for (auto& s : services_) {
    // The first pass settles every pending state whose deadline has come, so the second pass also
    // sees services that have only just stopped.
    if ((s.state == os::kServiceStartPending || s.state == os::kServiceStopPending) &&
        now >= s.pendingUntil)
      s.state = s.pendingTarget;
  }
  // A service process ends with the last service running in it.
  for (auto& s : services_) {
    if (s.state != os::kServiceStopped || s.processId == 0) continue;
    const uint32_t pid = s.processId;
    const bool othersRun = std::any_of(services_.begin(), services_.end(), [&](const SimService& o) {
      return o.processId == pid && o.state != os::kServiceStopped;
    });
    // Example: services A and B share pid 40. A stops while B runs, so the process stays and only
    // A's id is cleared. When B stops later, nothing else runs in 40 and the process is removed.
    if (!othersRun && pc_.hnd().Process(pid)) pc_.hnd().RemoveProcess(pid);
    s.processId = 0;
  }
}

// ------------------------------------------------------------------------------ http
void SimHttp::Serve(const std::wstring& host, const std::wstring& path, SimHttpReply reply) {
  Guard g(pc_.lock());
  // Only the host is upper-cased, so hosts match without regard to case while the path must match
  // exactly. A later Serve with the same key replaces the earlier reply.
  routes_[text::Upper(host) + L"/" + path] = std::move(reply);
}

void SimHttp::ServeHost(const std::wstring& host, SimHttpReply reply) {
  Guard g(pc_.lock());
  // A host-wide reply, used by Get when no route exists for the exact host and path.
  routes_[text::Upper(host)] = std::move(reply);
}

os::HttpResponse SimHttp::Get(const os::HttpRequest& request, const std::wstring& toFile) {
  SimHttpReply reply;
  {
    Guard g(pc_.lock());
    // A host on another port than 443 is served as "host:port".
    const std::wstring host =
        request.port == 443 ? request.host : request.host + L":" + std::to_wstring(request.port);
    // requests keeps the host as the caller wrote it, with the port added when it is not 443.
    requests.push_back(host + L"/" + request.path);
    auto it = routes_.find(text::Upper(host) + L"/" + request.path);
    // Falls back from the exact path to the whole host. When neither is found, the request is
    // answered as a name that did not resolve.
    if (it == routes_.end()) it = routes_.find(text::Upper(host));
    if (it == routes_.end()) {
      os::HttpResponse r;
      r.failedCall = "WinHttpSendRequest";
      r.error = 12007;  // ERROR_WINHTTP_NAME_NOT_RESOLVED
      return r;
    }
    reply = it->second;
    // failTimes counts the failures still to come. A negative value fails every time; a positive
    // one fails and counts down; 0 clears failAt on this copy only. Example: failTimes 2 fails the
    // first two requests and lets the third succeed.
    if (!it->second.failAt.empty() && it->second.failTimes >= 0) {
      if (it->second.failTimes == 0) reply.failAt.clear();
      else --it->second.failTimes;
    }
  }
  // The hook and the thrown fault run outside the lock, on the copied reply.
  if (reply.beforeAnswer) reply.beforeAnswer();
  if (reply.throws) throw std::runtime_error("simulated fault inside the HTTP request");
  os::HttpResponse r;
  // A server slower than the caller's receive time-out: the wait ends at the time-out.
  if (reply.failAt.empty() && reply.delayMs > request.receiveTimeoutMs) {
    // The clock moves by the receive time-out, not by the server's delay. A delay equal to the
    // time-out does not time out, because the test is strictly greater.
    pc_.simClock().Advance(request.receiveTimeoutMs);
    r.failedCall = "WinHttpReceiveResponse";
    r.error = 12002;  // ERROR_WINHTTP_TIMEOUT
    return r;
  }
  // A trickling answer within every per-call time-out, but longer than the whole exchange
  // may take: the status came, the body stops at the limit.
  if (reply.failAt.empty() && request.totalTimeoutMs && reply.delayMs > request.totalTimeoutMs) {
    pc_.simClock().Advance(request.totalTimeoutMs);
    r.ok = true;
    r.status = reply.status;
    r.failedCall = "total time";
    r.error = 12002;
    // Half the body lands in the file and any write error is ignored, so the caller finds a
    // cut-off download.
    if (!toFile.empty()) {
      uint32_t e = 0;
      pc_.fs().WriteAll(toFile, reply.body.substr(0, reply.body.size() / 2), &e);
    }
    return r;
  }
  // A reply with failAt set still spends its delay before it fails.
  if (reply.delayMs) pc_.simClock().Advance(reply.delayMs);
  if (!reply.failAt.empty()) {
    r.failedCall = reply.failAt;
    r.error = reply.failError;
    return r;
  }
  r.ok = true;
  r.status = reply.status;
  // With neither an override nor sendContentLength, contentLength keeps the default of
  // os::HttpResponse.
  if (reply.contentLengthOverride) r.contentLength = reply.contentLengthOverride;
  else if (reply.sendContentLength) r.contentLength = reply.body.size();
  r.bytesReceived = reply.body.size();
  if (toFile.empty()) {
    r.body = reply.body;
    // maxBodyBytes 0 means no cap. A cap trims the body and bytesReceived alike and sets
    // bodyCapped.
    if (request.maxBodyBytes && r.body.size() > request.maxBodyBytes) {
      r.body.resize(request.maxBodyBytes);
      r.bytesReceived = r.body.size();
      r.bodyCapped = true;
    }
  } else {
    uint32_t e = 0;
    std::string body = reply.body;
    if (request.maxBodyBytes && body.size() > request.maxBodyBytes) {
      body.resize(request.maxBodyBytes);
      r.bytesReceived = body.size();
      r.bodyCapped = true;
    }
    if (pc_.fs().Node(toFile)) {  // created new: whatever stands there is not written through
      r.ok = false;
      r.failedCall = "CreateFileW";
      r.error = os::err::kFileExists;
    } else if (!pc_.fs().WriteAll(toFile, body, &e)) {
      r.ok = false;
      r.failedCall = "CreateFileW";
      r.error = e;
    }
  }
  // Only a successful answer reports progress, so a failed file write never calls onProgress.
  if (r.ok && request.onProgress) {
    // Two chunks, so that a caller's percentages move as they would on a real line.
    if (r.bytesReceived > 1) request.onProgress(r.bytesReceived / 2, r.contentLength);
    // Example: 1000 bytes report 500 and then 1000; a body of 0 or 1 byte gets only this final
    // call.
    request.onProgress(r.bytesReceived, r.contentLength);
  }
  return r;
}

// ------------------------------------------------------------------------------ system
namespace {
// The code pages the simulated PCs use; any other counts as 1252.
const char* IconvName(uint32_t codePage) {
  switch (codePage) {
    case 936: return "GBK";
    case 437: return "CP437";
    case 850: return "CP850";
    case 866: return "CP866";
    case 1251: return "CP1251";
    default: return "CP1252";
  }
}
}  // namespace

std::string SimSystem::EncodeCodePage(const std::wstring& textIn, uint32_t codePage) {
  std::string utf8 = text::ToUtf8(textIn);
  // 65001 is the UTF-8 code page, so no conversion is needed.
  if (codePage == 65001) return utf8;
  const char* name = IconvName(codePage);
  // //TRANSLIT asks iconv to approximate characters the target code page lacks instead of failing
  // on them. If the converter will not open, the text comes back as UTF-8.
  iconv_t cd = iconv_open((std::string(name) + "//TRANSLIT").c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = utf8.data();
  size_t inLeft = utf8.size();
  char* o = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    // Each byte iconv rejects becomes one '?' while room remains, and is then skipped, so a
    // rejected multi-byte character can give several '?'.
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
      if (outLeft > 0) { *o++ = '?'; --outLeft; }
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  // Trims the unused tail of the buffer, leaving only the bytes actually written.
  out.resize(out.size() - outLeft);
  return out;
}

std::wstring SimSystem::DecodeCodePage(const std::string& bytes, uint32_t codePage) {
  if (codePage == 65001) return text::FromUtf8(bytes);
  const char* name = IconvName(codePage);
  // One converter per code page and thread, kept: opening one loads the converter modules
  // again each time, which made every decode cost far more than the text itself.
  using Converter = std::unique_ptr<void, int (*)(iconv_t)>;  // closed when the thread ends
  thread_local std::map<uint32_t, Converter> converters;
  auto found = converters.find(codePage);
  if (found == converters.end()) {
    iconv_t opened = iconv_open("UTF-8", name);
    // A failed open is not cached, so the next call tries again. Until then the bytes are read as
    // UTF-8.
    if (opened == reinterpret_cast<iconv_t>(-1)) return text::FromUtf8(bytes);
    found = converters.emplace(codePage, Converter(opened, &iconv_close)).first;
  }
  iconv_t cd = found->second.get();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
  // A copy, because iconv takes a non-const input pointer.
  std::string in = bytes;
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = in.data();
  size_t inLeft = in.size();
  char* o = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &ip, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
      // An invalid or truncated sequence becomes U+FFFD, as MultiByteToWideChar does.
      const char repl[] = "\xEF\xBF\xBD";
      // With less than three bytes of room the replacement is dropped, but the bad byte is still
      // skipped.
      if (outLeft >= 3) { std::copy(repl, repl + 3, o); o += 3; outLeft -= 3; }
      ++ip;
      --inLeft;
    }
  }
  out.resize(out.size() - outLeft);
  return text::FromUtf8(out);
}

uint32_t SimSystem::AnsiCodePage() { return codePage; }
std::wstring SimSystem::DecodeAnsi(const std::string& bytes) { return DecodeCodePage(bytes, codePage); }
// WOW64 means a 32-bit process running on 64-bit Windows.
bool SimSystem::IsWow64() { return windows64 && !process64; }
bool SimSystem::Is64BitWindows() { return windows64; }
os::WindowsVersion SimSystem::Version() { return version; }

std::wstring SimSystem::FolderPath(os::Folder folder) {
  switch (folder) {
    case os::Folder::Windows: return L"C:\\Windows";
    // A 32-bit process on 64-bit Windows sees the WOW64 folders. ProgramFilesX86 depends only on
    // whether Windows is 64-bit.
    case os::Folder::System: return windows64 && !process64 ? L"C:\\Windows\\SysWOW64" : L"C:\\Windows\\System32";
    case os::Folder::ProgramFiles: return windows64 && !process64 ? L"C:\\Program Files (x86)" : L"C:\\Program Files";
    case os::Folder::ProgramFilesX86: return windows64 ? L"C:\\Program Files (x86)" : L"C:\\Program Files";
    case os::Folder::ProgramData: return L"C:\\ProgramData";
    case os::Folder::Temp: return L"C:\\Users\\user\\AppData\\Local\\Temp";
  }
  // Reached only for a folder value the switch does not list.
  return L"";
}

std::optional<std::wstring> SimSystem::Environment(const std::wstring& name) {
  Guard g(pc_.lock());
  // The lookup upper-cases the name, so keys in environment must be stored in upper case, as the
  // constructor does.
  auto it = environment.find(text::Upper(name));
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

os::LanguageIds SimSystem::Languages() { return languages; }

os::PreferredLanguages SimSystem::PreferredUiLanguages(bool user) {
  os::PreferredLanguages r;
  // A failure leaves ok false and the buffer empty.
  if (preferredFails) return r;
  r.ok = true;
  for (auto& name : user ? userPreferred : systemPreferred) {
    r.buffer += name;
    r.buffer += L'\0';
  }
  // Builds a double-null-terminated list: {en-US, de-DE} gives en-US\0de-DE\0\0, and an empty list
  // gives just \0.
  r.buffer += L'\0';
  return r;
}

std::wstring SimSystem::ComputerName() { return computerName; }

// ------------------------------------------------------------------------------ dialogs
int SimDialogs::ShowMessageBox(void*, const std::wstring& textIn, const std::wstring& caption,
                           uint32_t flags) {
  Guard g(pc_.lock());
  shown.push_back({textIn, caption, flags});
  // Queued answers are used first, oldest first. Every call is logged in shown, whether it is
  // answered from the queue or by default.
  if (!answers.empty()) {
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  // The low four bits of flags pick the button set. With no queued answer, a yes/no box returns
  // Yes, a retry/cancel box returns Retry, and any other box returns OK.
  switch (flags & 0xF) {
    case os::kMbYesNo: return os::kIdYes;
    case os::kMbRetryCancel: return os::kIdRetry;
    default: return os::kIdOk;
  }
}

int SimDialogs::AskChoice(void*, const std::wstring& textIn, const std::wstring& caption,
                          const std::vector<std::wstring>& buttons, uint32_t icon) {
  Guard g(pc_.lock());
  choices.push_back({textIn, caption, buttons, icon});
  // Without a queued answer the last button is chosen; an empty button list gives -1.
  if (choiceAnswers.empty()) return buttons.empty() ? -1 : static_cast<int>(buttons.size()) - 1;
  const std::wstring answer = choiceAnswers.front();
  choiceAnswers.pop_front();
  // The queued text must equal a button exactly, case included. An answer that matches no button
  // is still used up and gives -1.
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i] == answer) return static_cast<int>(i);
  return -1;
}

// ------------------------------------------------------------------------------ the PC
std::optional<os::WindowsVersion> SimSystem::ReadVersionRecord(uint32_t* error) {
  Guard g(pc_.lock());
  // versionUnreadable makes the read fail with kInvalidParameter; otherwise the same version as
  // Version() is returned.
  if (versionUnreadable) {
    if (error) *error = os::err::kInvalidParameter;
    return std::nullopt;
  }
  return version;
}

void SimSystem::DebugOutput(const std::wstring& line) {
  Guard g(pc_.lock());
  debugOutput.push_back(line);
}

SimPc::SimPc()
    : clock_(*this),
      files_(*this),
      registry_(*this),
      services_(*this),
      processes_(*this),
      http_(*this),
      system_(*this),
      dialogs_(*this),
      security_(*this),
      devices_(*this),
      lockLibraries_(*this),
      streams_(*this),
      verification_(*this) {
  // A fixed start date, so every fresh PC shows the same date and time.
  clock_.SetLocalTime(2024, 1, 31, 10, 0, 0);
  // The standard folders exist before any program is installed.
  for (const wchar_t* f : {L"C:\\Windows\\System32", L"C:\\Windows\\SysWOW64", L"C:\\ProgramData",
                           L"C:\\Program Files", L"C:\\Program Files (x86)",
                           L"C:\\Users\\user\\Downloads", L"C:\\Users\\user\\AppData\\Local\\Temp"})
    files_.AddFolder(f);
  system_.environment[L"SYSTEMROOT"] = L"C:\\Windows";
  system_.environment[L"PROGRAMDATA"] = L"C:\\ProgramData";
  system_.environment[L"TEMP"] = L"C:\\Users\\user\\AppData\\Local\\Temp";
  // InstallLanguage is written only in the 64-bit registry view.
  registry_.SetString(os::RegRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language",
                      L"InstallLanguage", L"0804", os::RegView::Bits64);
  // A 32-bit process finds the 64-bit program folder only through this variable.
  system_.environment[L"PROGRAMW6432"] = L"C:\\Program Files";
  // The program folders as Windows records them, in both views.
  registry_.SetString(os::RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                      L"ProgramFilesDir", L"C:\\Program Files", os::RegView::Bits64);
  registry_.SetString(os::RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                      L"ProgramFilesDir", L"C:\\Program Files (x86)", os::RegView::Bits32);
  // Programs and tools are installed last, once folders, environment and registry are in place.
  // tools_ is created first and held by the PC, because InstallSystemTools receives it by
  // reference.
  InstallSystemPrograms(*this);
  tools_ = std::make_shared<SimSystemTools>();
  InstallSystemTools(*this, *tools_);
}

std::wstring SimPc::RepairLogPath(const std::wstring& level) {
  os::LocalTime t = clock_.Now();
  wchar_t date[16];
  // The date comes from the simulated clock, so the file name changes when the clock passes
  // midnight; 2024-01-31 gives 20240131.
  swprintf(date, 16, L"%04d%02d%02d", t.year, t.month, t.day);
  return L"C:\\ProgramData\\korvel\\RepairLog\\N5\\" + level + L"_" + date + L".log";
}

std::wstring SimPc::RepairLogText(const std::wstring& level) {
  std::string bytes = files_.Contents(RepairLogPath(level));
  // A leading UTF-8 byte order mark is dropped before decoding.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes = bytes.substr(3);
  return text::FromUtf8(bytes);
}

}  // namespace sim
