// The "Collect Logs" action: everything support asks for, gathered into one folder next to
// the program (system information, installed software, event logs, the tool's repair logs,
// the runtime's log files, a summary) and packed into one zip file beside it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/progress.h"

namespace mendaro {

struct LogPackageResult {
  std::wstring folder;   // the collection folder
  std::wstring zipPath;
  bool done = false;      // the folder was made and collected into
  bool zipped = false;    // the zip at zipPath was written whole and read back
  bool complete = false;  // zipped, and every file the collection writes itself was written
  std::vector<std::wstring> missing;  // those files that could not be written
};

// Names inside the collection folder.
constexpr const wchar_t* kCollectSystemInfoFile = L"SystemInfo.txt";
constexpr const wchar_t* kCollectDevicesFile = L"Devices.txt";
constexpr const wchar_t* kCollectSoftwareFile = L"InstalledSoftware.txt";
constexpr const wchar_t* kCollectErrorsFile = L"Errors.txt";
constexpr const wchar_t* kCollectSystemLogFile = L"SystemLog.evtx";
constexpr const wchar_t* kCollectApplicationLogFile = L"ApplicationLog.evtx";
constexpr const wchar_t* kCollectSummaryFile = L"collect_summary.txt";

// Writes a page of the caller's into the collection folder just before it is packed (the
// support page lies in a higher room than the collection).
// False when it could not be written.
using CollectionPageWriter = std::function<bool(const std::wstring& folder, const ProgressSink* sink)>;

// Collects next to the program and opens the collection folder for the user when done.
LogPackageResult CollectLogsAndOpenFolder(const ProgressSink* sink, const CollectionPageWriter& page = {});
// Collects into base\SystemInfo_<stamp> and packs base\Mendaro_SystemInfo_<stamp>.zip. The
// folder is made new (with the protected ACL, held for the run); when that name or the zip's
// is taken, _2 .. _10 after the stamp are tried. When no folder can be created (a read-only
// folder, a CD, a share), the tool's data folder is the base instead; when that fails too,
// nothing is collected and the result is not done.
LogPackageResult CollectLogPackage(const std::wstring& base, const ProgressSink* sink,
                                   const CollectionPageWriter& page = {});

// The installed programs of both registry views (their DisplayName values, as reg query
// lists them), read by the program itself: the list goes to a file in the user's folder, and
// no path goes through cmd.
std::wstring InstalledSoftwareList(bool windows64);

}  // namespace mendaro
