// The maker's driver packages in the Windows driver store: listing them by provider from
// "pnputil -e" and force-deleting them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/progress.h"

namespace mendaro {

constexpr const wchar_t* kKorvelProvider = L"Beijing Korvel Corp";
constexpr const wchar_t* kDravikProvider = L"Beijing Dravik Corp";

// pnputil as the 64-bit system sees it (Sysnative under WOW64).
std::wstring PnputilPath();

// Runs pnputil with the arguments and captures its output (decoded once from the ANSI code
// page). True when pnputil was started, whatever its exit code; the exit code goes to
// *exitCode when given.
bool RunPnputil(const std::wstring& arguments, std::wstring& output, const ProgressSink* sink,
                const char* tag, uint32_t* exitCode = nullptr);

// The "oemNN.inf" name in a line (letter case kept), or empty text.
std::wstring ExtractOemInfName(const std::wstring& line);

// The published names of the packages of one provider, parsed from a pnputil -e listing.
std::vector<std::wstring> ParseDriverPackages(const std::wstring& listing,
                                              const std::wstring& provider);

// False when none was found; *listingFailed (when given) tells a listing that could not be
// read (pnputil not run, or it printed nothing) from one that holds no such package.
bool FindDriverPackagesByProvider(const std::wstring& provider, const char* tag,
                                  std::vector<std::wstring>& packages, const ProgressSink* sink,
                                  bool* listingFailed = nullptr);
// True when every package was deleted (pnputil exit code 0 or 3010).
bool ForceDeleteDriverPackages(const std::vector<std::wstring>& packages, const ProgressSink* sink);

// How a family's driver uninstall ended; the N5Pro forms are true for Removed only.
enum class DriverRemoval { Removed, NoneFound, ListingFailed, Failed };
DriverRemoval RemoveKorvelDrivers(const ProgressSink* sink);
DriverRemoval RemoveDravikDrivers(const ProgressSink* sink);
bool N5ProDeleteKorvelDrivers(const ProgressSink* sink);
bool N5ProDeleteDravikDrivers(const ProgressSink* sink);

}  // namespace mendaro
