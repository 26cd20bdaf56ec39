// The tool's own updates: the maker's user guide links to the newest build; a newer one is
// downloaded into the data folder, checked, and replaces the running program in place.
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
// The running program's file is renamed to this name + suffix while the new build takes
// its place; the next start deletes it.
constexpr const wchar_t* kUpdateAsideSuffix = L".old";
// Left by the replacement batch of earlier builds when it could not put the new program in
// place; read at the next start.
constexpr const wchar_t* kUpdateFailedMarkerName = L"Mendaro_update_failed.txt";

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

// Puts the downloaded build in place of the running program (after checking it once more,
// signer and version resource, on a handle held to the end): the running file is renamed
// aside, the checked bytes are written under the final name as a new file, and the new
// program is started with the desktop user's rights, never with this process's. True when
// this process should now exit; on false the running program is as it was. *message: why it
// failed, or on success a note when the new program could not be started ("" otherwise).
bool ApplyDownloadedUpdate(const std::wstring& downloadedFile, const std::wstring& targetName,
                           std::wstring* message);

// At start: deletes the running image an update set aside in the program's folder.
void DeleteUpdateLeftovers(const std::wstring& folder);

// At start: when the last update could not put the new program in place, says so once (the
// detail view and the repair log) and forgets it. Returns the line (empty when there was
// none), for the start-up report in the summary view.
std::wstring ReportFailedUpdateOfLastRun(const ProgressSink* sink);

}  // namespace mendaro
