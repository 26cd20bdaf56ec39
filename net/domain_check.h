// Reachability of the maker's six cloud endpoints, and whether the PC is online at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/progress.h"

namespace mendaro {

struct EndpointResult {
  std::wstring label;
  std::wstring labelEnglish;
  std::wstring host;
  std::wstring url;
  bool ok = false;
  std::wstring detail;
  std::wstring detailEnglish;
};

struct NetworkCheckResult {
  std::vector<EndpointResult> results;  // in table order
  bool allOk = false;
  bool publicProbeDone = false;
  bool online = false;
  bool offline = false;
};

constexpr uint32_t kEndpointTimeoutMs = 15000;
constexpr uint32_t kPublicProbeTimeoutMs = 8000;
// Alongside, the public probe also starts when the endpoints have not all answered by then
// (well within one endpoint time-out less the probe's own).
constexpr uint32_t kProbeWhenUnansweredMs = 3000;

// Brief: one line when every endpoint answers. The endpoints are asked at the same time,
// so the check takes as long as the slowest one, whatever their number.
NetworkCheckResult N5ProCheckKorvelnetDomains(const ProgressSink* sink, bool brief);
// The check, and when it is not all well, whether the public web answers. With
// probeAlongside the public probe starts as soon as the first endpoint fails, or once
// kProbeWhenUnansweredMs have passed without every answer, while the others are still asked,
// instead of after all of them; when every endpoint answers in time it is never asked.
// concurrentEndpoints false asks the endpoints one after the other (for the benchmark).
NetworkCheckResult CheckNetwork(const ProgressSink* sink, bool brief, bool probeAlongside = false,
                                bool concurrentEndpoints = true);
// The same with the wait before an unanswered check starts the probe chosen by the caller.
NetworkCheckResult CheckNetworkWith(const ProgressSink* sink, bool brief, bool probeAlongside,
                                    bool concurrentEndpoints, uint32_t probeWhenUnansweredMs);
bool PublicSiteReachable();
// Server text for a message: UTF-8 when valid, else the ANSI code page.
std::wstring BytesToText(const std::string& bytes);

// The same check with its time-out and the way the requests are made chosen by the caller
// (the benchmark measures one request after the other against all at once).
NetworkCheckResult CheckKorvelnetDomainsWith(const ProgressSink* sink, bool brief,
                                             uint32_t timeoutMs, bool concurrent);

}  // namespace mendaro
