// Folders under the program-data folder that the elevated tool writes into. A standard user
// may create folders there before the tool first runs (a junction that points at a system
// folder, or a folder of their own with hard links to system files inside), so the tool
// writes only where that cannot have happened: every folder of the path is a real folder
// with a trusted owner, the folders it creates get an explicit ACL that Users cannot write
// through, and files are opened so that a link is refused.
#pragma once

#include <cstdint>
#include <string>

#include "os/Os.h"

namespace mendaro {

struct FolderRefusal {
  std::wstring folder;  // the first folder of the path that failed
  os::FolderTrust trust = os::FolderTrust::Trusted;
  uint32_t error = 0;
};

// Walks the path from its first folder below the drive: a missing folder is created with the
// protected ACL, an existing one must be trusted. False at the first folder that is not (or
// cannot be created), described in *refusal.
bool EnsureTrustedFolderPath(const std::wstring& path, FolderRefusal* refusal);

// EnsureTrustedFolderPath for the parent, then the last folder itself: one that fails the
// check is taken away (a junction or an empty folder is removed, anything else is renamed
// aside) and made anew with the protected ACL. For folders that hold only what the tool
// itself puts there, such as its download folder.
bool RecreateUntrustedFolder(const std::wstring& path, FolderRefusal* refusal);

// A short Chinese description of a finding, for lines and the log.
std::wstring FolderTrustText(os::FolderTrust trust);

}  // namespace mendaro
