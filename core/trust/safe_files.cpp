/*
 * File operations that refuse links and treat a missing file as already gone. CreateNewFile
 * deletes through DeleteFileChecked before creating, and WriteNewFile and CopyUserFileToNew build
 * on it. DeleteFilesInTrustedFolder checks a folder, holds it, checks the held path again and only
 * then deletes inside it; CopyOwnTree copies a tree, counting copied, refused and failed entries.
 */
#include "core/trust/safe_files.h"

#include "core/format.h"
#include "core/trust/safe_folders.h"
#include "os/text.h"

namespace mendaro {

namespace {

bool IsDots(const std::wstring& name) { return name == L"." || name == L".."; }

bool IsMissing(uint32_t e) {
  return e == os::err::kFileNotFound || e == os::err::kPathNotFound;
}

}  // namespace

bool DeleteFileChecked(const std::wstring& path, uint32_t* error) {
  uint32_t e = 0;
  // A file not found, or a path not found, counts as deleted and clears the error, so deleting an
  // absent name succeeds.
  if (os::os().security().DeleteChecked(path, &e) || IsMissing(e)) {
    if (error) *error = 0;
    return true;
  }
  if (error) *error = e;
  return false;
}

std::unique_ptr<os::FileStream> CreateNewFile(const std::wstring& path, uint32_t* error) {
  // Deleting first lets the WriteNew open start from an absent name; a delete that fails stops
  // here with its error.
  if (!DeleteFileChecked(path, error)) return nullptr;
  return os::os().streams().Open(path, os::StreamMode::WriteNew, error);
}

bool WriteNewFile(const std::wstring& path, const std::string& bytes, uint32_t* error) {
  auto out = CreateNewFile(path, error);
  if (!out) return false;
  if (!out->Write(bytes.data(), bytes.size(), error)) return false;
  return out->Close(error);
}

std::unique_ptr<os::FileStream> OpenUserFile(const std::wstring& path, uint32_t* error) {
  return os::os().security().OpenReadNoLinks(path, error);
}

bool CopyUserFileToNew(const std::wstring& from, const std::wstring& to, uint32_t* error) {
  // The source opens through OpenReadNoLinks, so a link comes back as an error that CopyTreeInto
  // counts as refused.
  auto in = OpenUserFile(from, error);
  if (!in) return false;
  auto out = CreateNewFile(to, error);
  if (!out) return false;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    size_t got = 0;
    if (!in->Read(buffer.data(), buffer.size(), &got, error)) return false;
    if (got == 0) break;
    if (!out->Write(buffer.data(), got, error)) return false;
  }
  return out->Close(error);
}

PatternDeletion DeleteFilesInTrustedFolder(const std::wstring& folder, const std::wstring& pattern) {
  PatternDeletion result;
  // A folder a user may add files to is fine (a link they put there is deleted as a name);
  // a junction, a folder they own, or one on a path through either is not.
  FolderRefusal refusal;
  if (!EnsureFolderPathOwned(folder, &refusal)) {
    // A missing folder is reported as trusted, with nothing deleted.
    if (refusal.trust == os::FolderTrust::Missing) {
      result.folderTrusted = true;  // nothing to delete
      return result;
    }
    result.refusal = Fmt(L"文件夹不可信，未删除其中的文件: %s (%s: %s)", folder, refusal.folder,
                         FolderTrustText(refusal.trust));
    return result;
  }
  // Held from here on: the folder, and every folder above it, can no longer be renamed or
  // swapped for a junction, and the held path names the folder that is checked once more
  // below and then listed and emptied.
  uint32_t e = 0;
  auto held = os::os().security().HoldFolder(folder, &e);
  if (!held || !EnsureFolderPathOwned(held->Path(), &refusal)) {
    // Without a hold, a reparse refusal is reported as a reparse point and any other error as
    // unreadable.
    if (!held) refusal = {folder, e == os::err::kReparsePointRefused ? os::FolderTrust::ReparsePoint
                                                                      : os::FolderTrust::Unreadable, e};
    result.refusal = Fmt(L"文件夹不可信，未删除其中的文件: %s (%s: %s)", folder, refusal.folder,
                         FolderTrustText(refusal.trust));
    return result;
  }
  result.folderTrusted = true;
  const std::wstring& real = held->Path();
  auto found = os::os().files().Find(real + L"\\" + pattern, &e);
  // A failed listing still leaves the folder trusted, with zero deleted and no failures.
  if (!found) return result;
  for (const os::FileEntry& entry : *found) {
    if (entry.isFolder || IsDots(entry.name)) continue;
    // Deletes through the held path but reports failures under the folder name the caller gave.
    if (DeleteFileChecked(real + L"\\" + entry.name, &e)) ++result.deleted;
    else result.failed.push_back(folder + L"\\" + entry.name);
  }
  return result;
}

namespace {

void CopyTreeInto(const std::wstring& source, const std::wstring& destination,
                  const std::vector<std::wstring>& excluded, TreeCopy& r) {
  auto& files = os::os().files();
  uint32_t e = 0;
  auto found = files.Find(source + L"\\*", &e);
  if (!found) return;
  for (const os::FileEntry& entry : *found) {
    if (IsDots(entry.name)) continue;
    const std::wstring from = source + L"\\" + entry.name, to = destination + L"\\" + entry.name;
    // Reparse points, files or folders alike, are refused and never followed.
    if (entry.attributes & os::kAttrReparsePoint) {
      ++r.refused;
      r.refusedFiles.push_back(from);
      continue;
    }
    if (entry.isFolder) {
      bool skip = false;
      // Matched against the full source path without regard to case, and only for folders:
      // excluded C:\x\logs skips that folder and everything below it.
      for (const std::wstring& x : excluded) skip = skip || text::EqualsNoCase(x, from);
      if (skip) continue;
      // An existing destination folder is reused; otherwise a failure skips that subtree and
      // records the error.
      if (!files.CreateFolder(to, &e) && !files.IsFolder(to)) {
        ++r.failed;
        r.lastError = e;
        continue;
      }
      CopyTreeInto(from, to, excluded, r);
      continue;
    }
    if (CopyUserFileToNew(from, to, &e)) {
      ++r.copied;
    } else if (e == os::err::kHardLinkRefused || e == os::err::kReparsePointRefused) {
      ++r.refused;
      r.refusedFiles.push_back(from);
    } else {
      ++r.failed;
      r.lastError = e;
    }
  }
}

}  // namespace

TreeCopy CopyOwnTree(const std::wstring& source, const std::wstring& destination,
                     const std::vector<std::wstring>& excluded) {
  TreeCopy r;
  auto& files = os::os().files();
  auto a = files.Attributes(source);
  // A source that is missing, not a folder, or a reparse point returns before anything is made.
  if (!a || !(*a & os::kAttrDirectory) || (*a & os::kAttrReparsePoint)) return r;
  uint32_t e = 0;
  if (!files.CreateFolder(destination, &e) && !files.IsFolder(destination)) {
    r.lastError = e;
    return r;
  }
  CopyTreeInto(source, destination, excluded, r);
  // ok depends on failures alone; refused links and excluded folders leave it true.
  r.ok = r.failed == 0;
  return r;
}

}  // namespace mendaro
