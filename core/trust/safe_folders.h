// Folders under the program-data folder that the elevated tool writes into. A standard user
// may create folders there before the tool first runs (a junction that points at a system
// folder, or a folder of their own with hard links to system files inside), and a folder
// made with default security there lets Users add files. So the tool writes only where that
// cannot have happened:
//  - outside its protected area (ProgramData, the maker's folder) every folder of the path
//    must be a real folder of a trusted owner;
//  - inside it (kProtectedAreaRoot and below: the log tree, the data folder, the work
//    folders) a folder must also grant nobody but SYSTEM and Administrators a right to
//    change it. One that fails is ours to mend: a folder of a trusted owner gets the
//    protected ACL again, anything else is removed or moved aside and made anew; each
//    mending leaves one line for the views (TakeFolderNotices).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/Os.h"

namespace mendaro {

constexpr const wchar_t* kProtectedAreaRoot = L"C:\\ProgramData\\korvel\\RepairLog";

struct FolderRefusal {
  std::wstring folder;  // the first folder of the path that failed
  os::FolderTrust trust = os::FolderTrust::Trusted;
  uint32_t error = 0;
};

// Walks the path from its first folder below the drive: a missing folder is created with the
// protected ACL, an existing one must pass (or, inside the protected area, is mended). False
// at the first folder that does not, described in *refusal.
bool EnsureTrustedFolderPath(const std::wstring& path, FolderRefusal* refusal);

// EnsureTrustedFolderPath for the parent, then the last folder itself, which is held to the
// protected area's rule wherever it lies. For folders that hold only what the tool itself
// puts there, such as its download folder.
bool RecreateUntrustedFolder(const std::wstring& path, FolderRefusal* refusal);

// Every folder of the path exists and is a real folder of a trusted owner (others may add
// files); nothing is created or changed. For deleting in a folder through checked handles.
bool EnsureFolderPathOwned(const std::wstring& path, FolderRefusal* refusal);

// The lines about folders mended since the last call, oldest first.
std::vector<std::wstring> TakeFolderNotices();

// A short Chinese description of a finding, for lines and the log.
std::wstring FolderTrustText(os::FolderTrust trust);

}  // namespace mendaro
