// The runtime's Windows service "Korvel Service": find it, read its state and start type,
// start and stop it, and make it start automatically.
#pragma once

#include <cstdint>
#include <string>

#include "core/progress.h"

namespace mendaro {

constexpr const wchar_t* kKorvelServiceName = L"Korvel Service";

struct KorvelServiceStatus {
  bool found = false;
  bool running = false;    // state RUNNING
  bool autoStart = false;  // start type automatic
  std::wstring stateName;
  std::wstring startTypeLabel;
};

std::wstring ServiceStateName(uint32_t state);
std::wstring StartTypeLabel(uint32_t startType);

// The first Win32 service whose display name or service name is "Korvel Service" (any case):
// its service (key) name and current state. Outputs are cleared first; either may be null.
bool FindKorvelService(std::wstring* serviceName, uint32_t* state);
KorvelServiceStatus QueryKorvelServiceStatus();

bool N5ProEnsureKorvelServiceRunning(const ProgressSink* sink);
void N5ProEnsureKorvelServiceAutoStart(const ProgressSink* sink);
void N5ProCheckKorvelServiceAfterRepair(const ProgressSink* sink);
void StopKorvelServiceForCollection(const ProgressSink* sink, const std::wstring& summaryFile);
void StartKorvelServiceAfterCollection(const ProgressSink* sink, const std::wstring& summaryFile);

// How long a start that is still pending is waited for, and how often it is looked at.
constexpr uint32_t kServiceStartFirstWaitMs = 2000;
constexpr uint32_t kServiceStartPollMs = 500;
constexpr uint32_t kServiceStartLimitMs = 30000;

}  // namespace mendaro
