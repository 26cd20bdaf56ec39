// Simulated system command-line tools: pnputil (driver store listing and deletion), takeown,
// icacls and netsh. Installed into every SimPc; reach their state through pc.tools().
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class SimPc;

struct SimDriverPackage {
  std::wstring publishedName;  // "oem12.inf"
  std::wstring provider;       // "Beijing Korvel Corp"
  std::wstring className = L"USB";
  std::wstring version = L"05/12/2022 1.2.3.4";
};

struct SimSystemTools {
  // pnputil -e lists these (in Chinese when the system UI language is Chinese, else in
  // English); pnputil -f -d <name> removes one.
  std::vector<SimDriverPackage> driverStore;
  std::map<std::wstring, uint32_t> deleteExitCodes;  // by lower-case name: a refused deletion
  std::optional<std::wstring> listingOverride;       // printed by -e as it stands
  std::vector<std::wstring> deleted;                 // names removed, in order

  // takeown exits with this code (1 = a few files could not be taken, as is common).
  uint32_t takeownExitCode = 0;
  // Virtual milliseconds takeown takes (a run over a huge tree, or one that hangs).
  uint32_t takeownMs = 0;
  // icacls /grant *S-1-5-32-544:F or :(OI)(CI)F on a folder lifts its read and write denials when true.
  bool icaclsRepairs = true;
  uint32_t icaclsExitCode = 0;

  uint32_t netshExitCode = 0;
  int winsockResets = 0;
};

// Registers the programs with the PC; called by the SimPc constructor.
void InstallSystemTools(SimPc& pc, SimSystemTools& tools);

}  // namespace sim
