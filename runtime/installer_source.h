// Where the maker's runtime installer and generation-4 driver package come from: found on
// disk (current folder, the tool's data folder) or downloaded from the maker's tools page.
#pragma once

#include <string>
#include <vector>

namespace mendaro {

constexpr const wchar_t* kInstallerNameMark = L"korvel_installer_pub";
constexpr const wchar_t* kCompatibleInstallerName = L"korvel_installer_pub_2.4.0.55305.exe";
constexpr const wchar_t* kNorva4DriverFolder =
    L"C:\\Program Files (x86)\\korvel\\kv\\Drivers\\norva4drivers";
constexpr const wchar_t* kToolsPagePath = L"/tools.html";
// Saved under these when a link's own name is refused; each has the form the repairs look
// for, so the download is found again.
constexpr const char* kFallbackInstallerName = "korvel_installer_pub_download.exe";
constexpr const char* kFallbackNorva4Name = "norva4_download.zip";

// The first "korvel_installer_pub_*.exe" of the current folder, by name only.
bool FindInstallerInCurrentFolder(std::wstring& name);
// folder + "\" + the first installer (or "*norva4*.zip" package) of the folder, or empty.
std::wstring FindRuntimeInstallerIn(const std::wstring& folder);
std::wstring FindNorva4PackageIn(const std::wstring& folder);
bool HasNorva4DriverFolder();
// The folder of the program's own file; empty when it cannot be read.
std::wstring ProgramFolder();
// The installer a repair uses: the compatible one of the data folder under the compatible
// strategy, else the first of the current folder, of the program's folder, of the data folder.
std::wstring LocateRuntimeInstaller();

// What a tools-page link may download.
enum class DownloadKind { RuntimeInstaller, Norva4Package };

// The address of the maker's tools page ("https://<host>/tools.html").
std::wstring ToolsPageAddress();

// The links of a page that look like the wanted download: href="https://...windows...exe"
// (or "...norvas4...zip"), in page order. A plain scanner: the page is server text.
struct PageLink {
  std::string url;
  std::wstring host;
  std::wstring path;
};
std::vector<PageLink> ScanToolsPageLinks(const std::string& page, DownloadKind kind);
// The first link whose scheme is https and whose host is one of the maker's download hosts;
// refused links are logged. False when there is none.
bool FirstAcceptedLink(const std::string& page, DownloadKind kind, PageLink& link);
// A name made of [A-Za-z0-9._-] only, of the expected form ("korvel_installer_pub_*.exe",
// "*norva4*.zip"), not "." or "..".
bool IsSafeDownloadName(const std::string& name, DownloadKind kind);
// The file name a link's last path component gives, or the fall-back name when it is not
// a safe name of the expected form. Never holds a folder.
std::string DownloadNameForUrl(const std::string& url, DownloadKind kind);

// Downloads the installer (package) the tools page links to into the target folder (8-bit
// text; empty: the tool's data folder). The target is deleted first and the download
// creates it anew. fileName receives the name in every case.
bool DownloadRuntimeInstaller(std::string& fileName, const std::string& targetFolder);
bool DownloadNorva4Package(std::string& fileName, const std::string& targetFolder);

// The data folder as the 8-bit text the download operations take (its low bytes).
std::string DataFolderAnsi();

}  // namespace mendaro
