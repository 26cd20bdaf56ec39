// A driver package the tool did not download itself (found in the folder it was started
// from, or left in the data folder by an earlier run) is used only when what is in it comes
// from the maker or from Microsoft: every program file and catalog carries a valid signature
// of one of them. The INF files are bound to their catalog, which Windows checks again when
// the driver is installed; an INF with no catalog beside it is refused here.
#pragma once

#include <string>

namespace mendaro {

struct PackageCheck {
  bool ok = false;
  std::wstring file;     // the first file that failed (empty when ok)
  std::wstring reason;   // why, in Chinese
  std::wstring reasonEnglish;
};

// Checks the unpacked package under `folder` (a folder of the tool's own, which nobody else
// can write, so the files checked are the files used).
PackageCheck CheckDriverPackageFolder(const std::wstring& folder);

// Exact names of Microsoft's signers of Windows files and of the drivers it signs.
bool IsMicrosoftSignerName(const std::wstring& subject);

}  // namespace mendaro
