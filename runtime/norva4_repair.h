// The one-click repair of the generation-4 (Norva4) driver: find or obtain the maker's driver
// package, make its wizard DrvPilot3.exe available, clear the former provider's packages
// from the driver store and run the wizard silently to uninstall, then install the driver.
#pragma once

#include <string>

#include "core/progress.h"

namespace mendaro {

constexpr const wchar_t* kNorva4PackageName = L"norva4_drivers_v5.3.0.0_cn.zip";
constexpr const wchar_t* kDrvPilot3Name = L"DrvPilot3.exe";
// The package is unpacked into this sub-folder of the data folder, emptied each time.
constexpr const wchar_t* kNorva4SdkFolderName = L"norva4_sdk";
constexpr int kDrvPilot3MaxDepth = 6;
// The unpacked SDK may hold this much; a larger archive is refused as broken or hostile.
constexpr uint64_t kNorva4SdkUnpackCap = 512ull << 20;

// While set, the driver folder is where the SDK was unpacked (a PC without the runtime).
std::wstring Norva4DriverFolderOverride();
void SetNorva4DriverFolderOverride(const std::wstring& folder);
// The override when set, else the runtime install folder + "\Drivers\norva4drivers".
std::wstring Norva4DriverFolder();
std::wstring DrvPilot3Path();
// data folder + "\norva4_sdk".
std::wstring Norva4SdkFolder();

bool CopyLocalNorva4Package(std::wstring& path, const ProgressSink* sink);
bool ObtainNorva4Package(std::wstring& path, const ProgressSink* sink);
bool ExtractNorva4Sdk(std::wstring& driverFolder, const ProgressSink* sink);
bool FindDrvPilot3(const std::wstring& folder, std::wstring& path, int depth);
bool EnsureNorva4Drivers(const ProgressSink* sink);
bool RunDrvPilot3(const std::wstring& arguments, const ProgressSink* sink);
bool N5ProOneClickRepairNorva4Drivers(const ProgressSink* sink);

}  // namespace mendaro
