// The tool's own updates: the maker's user guide links to the newest build; a newer one is
// downloaded into the data folder, checked, and replaces the running program through a
// batch file once the program has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/progress.h"

namespace os {
class FileStream;
}

namespace mendaro {

constexpr const wchar_t* kLocalToolVersion = L"v3.627";
constexpr const char* kUpdatePlatform = "x86";
constexpr const wchar_t* kGuidePagePath = L"/docs/trouble_shooting/Korvel-Mendaro-user-guide/";
constexpr const wchar_t* kUpdateBatchName = L"Mendaro_apply_update.bat";
// Left by the batch when it could not put the new program in place; read at the next start.
constexpr const wchar_t* kUpdateFailedMarkerName = L"Mendaro_update_failed.txt";
// Held open by the program, others not allowed to delete it, until the process ends: the
// batch knows the old program has ended once it can delete this file.
constexpr const wchar_t* kUpdateLockName = L"Mendaro_update.lock";
// How often the batch looks, a second apart, whether the old program has ended.
constexpr int kUpdateBatchTries = 60;
// How often, a second apart, it tries to delete the old program's file after that.
constexpr int kUpdateOldFileTries = 10;

struct ToolVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
};

struct UpdateCheckResult {
  bool checked = false;
  bool downloaded = false;
  bool newerAvailable = false;
  bool localIsNewer = false;
  std::wstring downloadedFile;
  std::wstring publishedVersion;
};

// "v3.627" → 3, 627; "3.5" → 3, 5; "v3" fails. What follows the minor digits is ignored.
bool ParseToolVersion(const std::wstring& text, ToolVersion& version);
// <0, 0, >0: majors first, then minors as numbers (v3.70 is below v3.627).
int CompareToolVersions(const ToolVersion& a, const ToolVersion& b);

// "https://" + help host + link for "/…"; "https://" + host + "/downloads/" + link for a bare
// name; an https link unchanged; empty stays empty.
std::string AbsoluteDownloadUrl(const std::string& link);
// The first download link of the page whose URL names the platform ("Mendaro_x86_"), else
// the first download link of all. Links are "/downloads/Mendaro….exe" or
// "/assets/files/Mendaro….exe", relative or absolute on the help site over https; a link
// written for any other host or scheme is passed over.
bool FindUpdateDownloadUrl(const std::string& platform, const std::string& page, std::string& url);
// The version text a download URL carries after "Mendaro_<platform>_": "v"/"V", digits and
// points followed by a digit ("…_v3.700.exe" → "v3.700"); empty when it has none.
std::wstring VersionFromDownloadUrl(const std::wstring& url);

bool FetchUpdateInfo(std::wstring& url, std::wstring& version, const ProgressSink* sink);
UpdateCheckResult N5ProCheckMendaroUpdate(const ProgressSink* sink);

std::wstring UpdateFileName(const std::wstring& version);
void DeleteStaleUpdateCopies(const std::wstring& version, const std::wstring& keepName);

// The replacement batch. Paths are written as given (the caller picks long or short forms);
// every "%" in them is doubled. `utf8` puts the code-page switch in front.
struct UpdateBatchPaths {
  std::wstring runningLock;   // deletable once the old program has ended
  std::wstring oldProgram;    // the running program
  std::wstring staged;        // the verified copy beside it ("….exe.new")
  std::wstring finalProgram;  // where the new program goes
  std::wstring stalePattern;  // older suffixed copies ("…\Mendaro_x86_v3.700-*.exe")
  std::wstring failedMarker;  // written when the new program could not be put in place
  std::wstring systemFolder;  // for ping and chcp, started by absolute path
};
std::wstring BuildUpdateBatch(const UpdateBatchPaths& paths, bool utf8,
                              int tries = kUpdateBatchTries);

// Stages the downloaded file next to the program (after checking it once more), writes the
// batch and starts it. True when the program should now exit; `runningLock` then holds the
// lock file the batch waits on, and must stay open until the process ends (release it).
bool ApplyDownloadedUpdate(const std::wstring& downloadedFile, const std::wstring& targetName,
                           void* ownerWindow, std::unique_ptr<os::FileStream>& runningLock);

// At start: when the last update could not put the new program in place, says so once (the
// detail view and the repair log) and forgets it. Returns the line (empty when there was
// none), for the start-up report in the summary view.
std::wstring ReportFailedUpdateOfLastRun(const ProgressSink* sink);

}  // namespace mendaro
