/*
 * Guards the single folder that downloads to be run are written into. DataFolderIsSafe walks
 * kMendaroDataDir one path component at a time and refuses anything that is not a folder or is a
 * reparse point. PrepareDownloadTarget accepts only a direct child of that folder, creates the
 * folder, runs that walk, and deletes an existing file at the target so the download creates a new
 * one.
 */
#include "runtime/download_folder.h"

#include "core/file_ops.h"
#include "core/format.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

bool DataFolderIsSafe(std::wstring* why) {
  auto& files = os::os().files();
  // Every component from the program-data folder down must be a plain folder: a junction or
  // link planted on the way would send an elevated download somewhere else.
  std::wstring path = kMendaroDataDir;
  // The search starts at index 3, past a drive root, and the last pass takes the whole path (i is
  // npos). Example: for a path such as C:\A\B the parts checked are C:\A, then C:\A\B.
  for (size_t i = path.find(L'\\', 3); ; i = path.find(L'\\', i + 1)) {
    std::wstring part = i == std::wstring::npos ? path : path.substr(0, i);
    auto a = files.Attributes(part);
    if (!a || !(*a & os::kAttrDirectory)) {
      if (why) *why = L"not a folder: " + part;
      return false;
    }
    if (*a & os::kAttrReparsePoint) {
      if (why) *why = L"a junction or link: " + part;
      return false;
    }
    if (i == std::wstring::npos) break;
  }
  return true;
}

bool PrepareDownloadTarget(const std::wstring& folder, const std::wstring& target, std::wstring* why) {
  if (!text::EqualsNoCase(folder, kMendaroDataDir) || target.size() <= folder.size() + 1 ||
      !text::StartsWithNoCase(target, folder + L"\\") ||
      target.find_first_of(L"\\/:", folder.size() + 1) != std::wstring::npos) {
    if (why) *why = L"not a file of the data folder: " + target;
    return false;
  }
  // Its result is not used; a folder that could not be created fails the next check as "not a
  // folder".
  N5ProEnsureMendaroDataDir();
  if (!DataFolderIsSafe(why)) return false;
  auto& files = os::os().files();
  if (files.Exists(target)) {
    uint32_t e = 0;
    // A folder at the target is never removed, and in that case e is still 0 in the message.
    if (files.IsFolder(target) || !files.Delete(target, &e)) {
      if (why) *why = Fmt(L"cannot delete the old file (%lu): %s", e, target);
      return false;
    }
  }
  return true;
}

}  // namespace mendaro
