/*
 * Refuses a download path at the first failing step: the name's shape, then the data folder's
 * trust, then deleting a file already at that name.
 */
#include "core/trust/download_folder.h"

#include "core/file_ops.h"
#include "core/format.h"
#include "core/trust/safe_files.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

bool PrepareDownloadTarget(const std::wstring& folder, const std::wstring& target, std::wstring* why) {
  if (!text::EqualsNoCase(folder, kMendaroDataDir) || target.size() <= folder.size() + 1 ||
      !text::StartsWithNoCase(target, folder + L"\\") ||
      target.find_first_of(L"\\/:", folder.size() + 1) != std::wstring::npos) {
    if (why) *why = L"not a file of the data folder: " + target;
    return false;
  }
  // Checked on every use, not once: the folder may have been swapped since the last download.
  if (!N5ProEnsureMendaroDataDir()) {
    if (why) *why = L"the data folder cannot be trusted: " + folder;
    return false;
  }
  auto& files = os::os().files();
  if (files.Exists(target)) {
    uint32_t e = 0;
    // A folder at the target's name is refused, not removed; e then stays 0 in the message.
    if (files.IsFolder(target) || !DeleteFileChecked(target, &e)) {
      if (why) *why = Fmt(L"cannot delete the old file (%lu): %s", e, target);
      return false;
    }
  }
  return true;
}

}  // namespace mendaro
