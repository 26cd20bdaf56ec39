#include "net/domain_check.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <optional>
#include <future>
#include <mutex>
#include <thread>

#include "core/byte_text.h"
#include "core/endpoints.h"
#include "core/repair_log.h"
#include "core/thread_guard.h"
#include "net/http_client.h"
#include "os/Os.h"

namespace mendaro {

namespace {

constexpr const char* kTag = "N5ProCheckKorvelnetDomains";
constexpr const wchar_t* kPingPath = L"/ping.do";
constexpr size_t kBodyTextMax = 120;

struct EndpointRow {
  const wchar_t* label;
  Endpoint endpoint;
  const wchar_t* labelEnglish;
};
constexpr EndpointRow kEndpoints[] = {
    {L"账号登录", Endpoint::CloudLogin, L"Account login"},
    {L"云锁", Endpoint::CloudLock, L"Cloud lock"},
    {L"软锁", Endpoint::SoftLock, L"Soft lock"},
    {L"更新服务", Endpoint::UpdateService, L"Update service"},
    {L"时钟同步", Endpoint::ClockSync, L"Clock sync"},
    {L"硬件锁", Endpoint::HardwareLock, L"Hardware lock"},
};

struct Answer {
  bool requestOk = false;
  std::string body;
  uint32_t error = 0;
  std::wstring failedCall;
};

Answer Ask(const std::wstring& host, const wchar_t* path, uint32_t timeoutMs) {
  Answer a;
  a.requestOk = HttpsGet(host, path, a.body, timeoutMs, &a.error, &a.failedCall);
  return a;
}

// Called with each answer as it arrives, from the thread that asked.
using AnswerSeen = std::function<void(size_t index, const Answer& answer)>;

// One request; a request that throws is a failed request (an exception must not leave a
// thread body: it would end the elevated process).
void AskInto(const std::vector<std::wstring>& hosts, size_t i, const wchar_t* path,
             uint32_t timeoutMs, std::vector<Answer>& answers, const AnswerSeen& seen) {
  if (!RunCatchingAll(kTag, [&] { answers[i] = Ask(hosts[i], path, timeoutMs); })) {
    answers[i] = Answer{};
    answers[i].failedCall = L"HttpsGet";
  }
  if (seen) RunCatchingAll(kTag, [&] { seen(i, answers[i]); });
}

// Runs every request on its own thread; the answers come back in the order asked.
std::vector<Answer> AskAll(const std::vector<std::wstring>& hosts, const wchar_t* path,
                           uint32_t timeoutMs, bool concurrent, const AnswerSeen& seen = {}) {
  std::vector<Answer> answers(hosts.size());
  if (!concurrent) {
    for (size_t i = 0; i < hosts.size(); ++i) AskInto(hosts, i, path, timeoutMs, answers, seen);
    return answers;
  }
  std::vector<std::thread> workers;
  workers.reserve(hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    try {
      workers.emplace_back([&, i] { AskInto(hosts, i, path, timeoutMs, answers, seen); });
    } catch (const std::system_error&) {
      // No thread to be had: this one is asked here, in turn.
      AskInto(hosts, i, path, timeoutMs, answers, seen);
    }
  }
  for (auto& w : workers) w.join();
  return answers;
}

EndpointResult Judge(const EndpointRow& row, const std::wstring& host, const Answer& a) {
  EndpointResult r;
  r.label = row.label;
  r.labelEnglish = row.labelEnglish;
  r.host = host;
  r.url = L"https://" + host + kPingPath;
  if (!a.requestOk) {
    // An untrusted chain: 12175 on Windows, 12157 where the TLS layer reports it itself
    // (Wine); the same advice fits both.
    if (a.error == 12175 || a.error == 12157) {
      r.detail = Fmt(L"无法访问（HTTPS 安全通道失败 win32=12175，常见于 Win7 未启用 TLS1.2/证书链过旧；已尝试启用系统 TLS1.2，若仍失败请重启后再试）；URL=%s", r.url);
      r.detailEnglish = Fmt(L"not reachable (HTTPS secure channel failed, win32=12175, common on Windows 7 "
                            L"without TLS 1.2 or with an old certificate chain; TLS 1.2 was switched on, "
                            L"reboot and retry if it still fails); URL=%s", r.url);
    } else {
      const std::wstring call = a.failedCall.empty() ? std::wstring(L"HTTPS") : a.failedCall;
      r.detail = Fmt(L"无法访问（%s 失败，win32=%lu）；URL=%s", call, a.error, r.url);
      r.detailEnglish = Fmt(L"not reachable (%s failed, win32=%lu); URL=%s", call, a.error, r.url);
    }
    return r;
  }
  if (ContainsAsciiNoCase(a.body, "success")) {
    r.ok = true;
    r.detail = L"正常";
    r.detailEnglish = L"OK";
    return r;
  }
  std::wstring t = BytesToText(a.body);
  if (t.size() > kBodyTextMax) t = t.substr(0, kBodyTextMax) + L"...";
  r.detail = L"未返回 success";
  r.detailEnglish = L"did not answer success";
  if (!t.empty()) {
    r.detail += L"，响应: " + t;
    r.detailEnglish += L", answer: \"" + t + L"\"";  // the server's own words
  }
  r.detail += L"；URL=" + r.url;
  r.detailEnglish += L"; URL=" + r.url;
  return r;
}

}  // namespace

std::wstring BytesToText(const std::string& bytes) {
  if (bytes.empty()) return {};
  // Decoding without an error check would turn every non-UTF-8 body into replacement
  // characters; invalid UTF-8 is read from the ANSI code page instead.
  std::wstring t = DecodeUtf8OrAnsi(bytes);
  return t;
}

namespace {

// onAnswer runs (on the asking thread) for each endpoint as soon as it has answered or
// failed, with whether it is well.
NetworkCheckResult CheckDomains(const ProgressSink* sink, bool brief, uint32_t timeoutMs,
                                bool concurrent, const std::function<void(bool ok)>& onAnswer) {
  LogInfo(kTag, L"start briefIfAllOk=%d", brief ? 1 : 0);
  NetworkCheckResult result;
  result.allOk = true;
  EnableModernTlsOnOldWindows();

  std::vector<std::wstring> hosts;
  for (const auto& row : kEndpoints) hosts.push_back(EndpointHost(row.endpoint));
  AnswerSeen seen;
  if (onAnswer) seen = [&](size_t i, const Answer& a) { onAnswer(Judge(kEndpoints[i], hosts[i], a).ok); };
  const std::vector<Answer> answers = AskAll(hosts, kPingPath, timeoutMs, concurrent, seen);
  for (size_t i = 0; i < hosts.size(); ++i) {
    EndpointResult r = Judge(kEndpoints[i], hosts[i], answers[i]);
    if (!r.ok) result.allOk = false;
    LogDebug(kTag, L"%s ok=%d detail=%s", r.host, r.ok ? 1 : 0, r.detail);
    result.results.push_back(std::move(r));
  }

  ReportSectionTitle(sink, L"域名网络检查：", L"Domain network check:");
  int failed = 0;
  for (const auto& r : result.results) {
    if (!r.ok) ++failed;
    if (brief && result.allOk) continue;
    if (r.ok)
      ReportLine(sink, L"[域名检查] " + r.label + L" (" + r.host + L") 正常",
                 L"[Domain check] " + r.labelEnglish + L" (" + r.host + L") OK");
    else
      ReportLine(sink, L"[域名检查] " + r.label + L" (" + r.host + L") 异常：" + r.detail,
                 L"[Domain check] " + r.labelEnglish + L" (" + r.host + L") failed: " + r.detailEnglish);
  }
  if (result.allOk)
    ReportLine(sink, L"域名检查完成：全部正常", L"Domain check completed: all OK");
  else
    ReportLine(sink, Fmt(L"域名检查完成：共 %zu 项，%d 项异常", result.results.size(), failed),
               Fmt(L"Domain check completed: %d of %zu failed", failed, result.results.size()));
  ReportSectionEnd(sink);
  LogInfo(kTag, L"done allOk=%d", result.allOk ? 1 : 0);
  return result;
}

}  // namespace

NetworkCheckResult CheckKorvelnetDomainsWith(const ProgressSink* sink, bool brief,
                                             uint32_t timeoutMs, bool concurrent) {
  return CheckDomains(sink, brief, timeoutMs, concurrent, {});
}

NetworkCheckResult N5ProCheckKorvelnetDomains(const ProgressSink* sink, bool brief) {
  return CheckKorvelnetDomainsWith(sink, brief, kEndpointTimeoutMs, true);
}

bool PublicSiteReachable() {
  // Both sites at once: an offline PC is known after one time-out instead of two.
  const std::vector<Answer> answers =
      AskAll({EndpointHost(Endpoint::PublicSite1), EndpointHost(Endpoint::PublicSite2)}, L"/",
             kPublicProbeTimeoutMs, true);
  return answers[0].requestOk || answers[1].requestOk;
}

NetworkCheckResult CheckNetwork(const ProgressSink* sink, bool brief, bool probeAlongside,
                                bool concurrentEndpoints) {
  return CheckNetworkWith(sink, brief, probeAlongside, concurrentEndpoints, kProbeWhenUnansweredMs);
}

NetworkCheckResult CheckNetworkWith(const ProgressSink* sink, bool brief, bool probeAlongside,
                                    bool concurrentEndpoints, uint32_t probeWhenUnansweredMs) {
  // The public sites are asked only once an endpoint has failed or has kept us waiting:
  // alongside, the probe starts as soon as the first endpoint fails, or when they have not
  // all answered within probeWhenUnansweredMs, while the others are still being asked. So an
  // offline PC is known after one time-out, whether its requests fail at once or hang; a PC
  // whose endpoints all answer in time never sends the public sites a request, and when they
  // answer after the probe started, its answer is not used.
  struct Tally {
    std::mutex lock;
    std::condition_variable changed;
    size_t answered = 0;
    bool failed = false;
    bool checkDone = false;
  } tally;
  const size_t endpointCount = std::size(kEndpoints);
  std::future<std::optional<bool>> probe;  // empty: the public sites were not asked
  std::function<void(bool)> onAnswer;
  if (probeAlongside) {
    try {
      probe = std::async(std::launch::async, [&tally, endpointCount, probeWhenUnansweredMs] {
        std::optional<bool> reachable;
        {
          std::unique_lock<std::mutex> hold(tally.lock);
          tally.changed.wait_for(hold, std::chrono::milliseconds(probeWhenUnansweredMs), [&] {
            return tally.failed || tally.checkDone || tally.answered == endpointCount;
          });
          if (!tally.failed && (tally.checkDone || tally.answered == endpointCount)) return reachable;
        }
        bool answer = false;
        RunCatchingAll(kTag, [&] { answer = PublicSiteReachable(); });
        reachable = answer;
        return reachable;
      });
      onAnswer = [&tally](bool ok) {
        {
          std::lock_guard<std::mutex> hold(tally.lock);
          ++tally.answered;
          if (!ok) tally.failed = true;
        }
        tally.changed.notify_all();
      };
    } catch (const std::system_error&) {
      // No thread to be had: the probe is asked after the endpoints instead.
    }
  }
  NetworkCheckResult result =
      CheckDomains(sink, brief, kEndpointTimeoutMs, concurrentEndpoints, onAnswer);
  {
    std::lock_guard<std::mutex> hold(tally.lock);
    tally.checkDone = true;
  }
  tally.changed.notify_all();
  // Waited for in any case (at most its own time-out) so that no request outlives the check.
  const std::optional<bool> publicAnswer = probe.valid() ? probe.get() : std::nullopt;
  const bool probed = publicAnswer.has_value();
  result.online = result.allOk;
  result.publicProbeDone = false;
  result.offline = false;
  if (!result.allOk) {
    result.publicProbeDone = true;
    result.online = probed ? *publicAnswer : PublicSiteReachable();
    result.offline = !result.online;
    if (result.online)
      ReportLine(sink, L"公网连通正常，Korvel域名访问异常",
                 L"The public network is reachable; the Korvel domains are not");
    else
      ReportLine(sink, L"公网连通性检测失败，当前判断为离线状态",
                 L"The public network check failed; the PC is taken to be offline");
  }
  return result;
}

}  // namespace mendaro
