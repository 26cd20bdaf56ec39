// At every start: make sure what a repair will need is at hand before the user asks for it
// (the runtime installer for a Norva5 dongle or no dongle at all, the generation-4 driver
// package for a generation-4 dongle without its drivers), fetching what is missing.
#pragma once

#include <cstdint>
#include <string>

#include "core/progress.h"
#include "dongle/usb_enum.h"

namespace mendaro {

struct InstallerNeeds {
  uint32_t inCurrentFolder = 0;
  uint32_t norva4DriversPresent = 0;
  uint32_t needRuntimeInstaller = 0;
  uint32_t needNorva4Package = 0;
};

struct StartupInstallerResult {
  uint32_t ready = 0;
  uint32_t failed = 0;
  uint32_t usedLocalInstaller = 0;
  uint32_t norva4DriversPresent = 0;
  uint32_t runtimeInstallerDownloaded = 0;
  uint32_t norva4PackageFetchedNow = 0;
  std::wstring installerPath;
  std::wstring norva4PackagePath;
  // SHA-256 of the installer as this start downloaded it: what is deleted at exit must
  // still be that file and not one a repair has put there since.
  std::string downloadedInstallerSha256;
};

InstallerNeeds DecideInstallerNeeds(const UsbDongleSummary& dongles);
// dongles: what the start-up's listing found plugged in.
StartupInstallerResult PrepareRuntimeInstallerAtStartup(const ProgressSink* sink, bool offline,
                                                        const UsbDongleSummary& dongles);

// At exit, for the installer this start downloaded. Kept when it is no longer the same file.
enum class ExitDeleteOutcome { Deleted, Failed, Changed };
ExitDeleteOutcome DeleteStartupInstallerIfUnchanged(const std::wstring& path,
                                                    const std::string& sha256,
                                                    uint32_t* error);

}  // namespace mendaro
