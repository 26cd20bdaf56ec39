// Small file-system operations the repairs share, the tool's own data folder, and where the
// maker's runtime lives on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mendaro {

constexpr const wchar_t* kKvRegistryKey = L"SOFTWARE\\korvel\\kv";  // HKLM, 32-bit view
constexpr const wchar_t* kKvInstallDirValue = L"InstallDir";
constexpr const wchar_t* kKvDefaultInstallDir = L"C:\\Program Files (x86)\\korvel\\kv";
constexpr const wchar_t* kKvUninstallerName = L"\\uninstall.exe";
constexpr uint32_t kErrorCantAccessFile = 1920;
constexpr const wchar_t* kMendaroDataDir = L"C:\\ProgramData\\korvel\\RepairLog\\N5\\Mendaro";

// Creates every component of the path in turn, ignoring errors (existing folders, denied
// parents: whoever uses the folder reports the failure).
void CreateDirectoryPath(const std::wstring& path);

bool N5ProEnsureMendaroDataDir();
struct ProgressSink;

// Deletes every file (never a folder) matching the wildcard pattern, each through a checked
// handle, and only when the folder and the folders above it are real folders of a trusted
// owner: otherwise nothing is deleted and one line says so. Files that cannot be deleted go
// to the debug log only.
void N5ProDeleteFilesByPattern(const std::wstring& pattern, const ProgressSink* sink);
bool FolderHasEntries(const std::wstring& folder);
// Files below the folder; junctions and other reparse points are not entered.
uint32_t CountFilesRecursive(const std::wstring& folder);
// Copies a tree with robocopy; exitCode receives robocopy's code (0xFFFFFFFF: not run).
bool RobocopyFolder(const std::wstring& source, const std::wstring& destination,
                    uint32_t* exitCode, const std::vector<std::wstring>& excludedFolders);
// The robocopy command line RobocopyFolder runs.
std::wstring RobocopyCommand(const std::wstring& source, const std::wstring& destination,
                             const std::vector<std::wstring>& excludedFolders);
bool CopyFileIfExists(const std::wstring& source, const std::wstring& destination,
                      uint32_t* win32Error);
// Appends the line and CR LF in UTF-8; a new or empty file starts with a byte-order mark.
// Written as WriteLogFileNoLinks writes.
void AppendLineUtf8(const std::wstring& filePath, const std::wstring& line);

// The log files the elevated tool writes (the summary of a collection, the system-information
// logs) lie in folders that other users can create beforehand. Such a write is refused with
// ERROR_CANT_ACCESS_FILE (1920) when a folder of the path or the file itself is a junction
// or link, and the file is opened so that a link or hard link in its place is refused.
bool PathHasReparsePoint(const std::wstring& path);
bool WriteLogFileNoLinks(const std::wstring& path, const std::string& bytes, bool append,
                         uint32_t* error);
// Text as a file opened in UTF-8 text mode holds it: every line end (LF or CR LF) written as
// CR LF, with a byte-order mark first when `withBom`.
std::string Utf8TextModeBytes(const std::wstring& text, bool withBom);

// The runtime's install folder from its registry value. True only when it is the default
// folder; `folder` is what callers use either way.
bool GetKvInstallDir(std::wstring& folder);
bool ReadKvInstallDirValue(std::wstring& folder);
std::wstring KvInstallDirOrDefault(const std::wstring& given);
// GetKvInstallDir, or the default folder when it gives nothing.
std::wstring GetKvInstallDirOrDefault();

// A value of HKLM `key` in the 32-bit view (where the runtime's key lives), limited like an
// 8-bit read into a buffer of `bufferBytes`: false when missing or too long. Strings come as
// stored; other types as bytes up to the first zero, decoded as UTF-8 when `utf8First` and
// valid, else from the ANSI code page.
bool ReadRegistryText(const std::wstring& key, const std::wstring& name, size_t bufferBytes,
                      bool utf8First, std::wstring& value);

}  // namespace mendaro
