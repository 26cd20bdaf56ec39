// How the elevated process writes, copies and deletes files, so that nothing a standard user
// prepared (a hard link to a system file, a symbolic link, a junction swapped in between a
// listing and a delete) turns one of these into a write, copy or delete elsewhere.
//
//  - DeleteFileChecked: the name itself goes, through one handle opened on it; a link is
//    deleted, never its target; a folder or junction is never deleted.
//  - CreateNewFile / WriteNewFile: the file is made new at its name: an old one is deleted
//    as above, then created with "create new" on the name itself, so a link that appears
//    meanwhile makes the create fail instead of being written through.
//  - OpenUserFile: a file a user named or could have replaced is opened once, on the name
//    itself, and refused when it is a reparse point or has more than one link; every byte
//    read comes from that handle.
//  - CopyUserFileToNew: OpenUserFile to CreateNewFile, streamed.
//  - DeleteFilesInTrustedFolder: pattern deletion only in a real folder of a trusted owner,
//    every file by DeleteFileChecked.
//  - CopyOwnTree: a tree copied file by file with OpenUserFile and CreateNewFile; reparse
//    points are not entered, linked files are left out and counted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/Os.h"

namespace mendaro {

// A missing file counts as deleted.
bool DeleteFileChecked(const std::wstring& path, uint32_t* error);

std::unique_ptr<os::FileStream> CreateNewFile(const std::wstring& path, uint32_t* error);
bool WriteNewFile(const std::wstring& path, const std::string& bytes, uint32_t* error);

std::unique_ptr<os::FileStream> OpenUserFile(const std::wstring& path, uint32_t* error);
bool CopyUserFileToNew(const std::wstring& from, const std::wstring& to, uint32_t* error);

struct PatternDeletion {
  bool folderTrusted = false;  // false: nothing was deleted, `refusal` says why
  std::wstring refusal;        // the line to show (Chinese; the tables give its English)
  uint32_t deleted = 0;
  std::vector<std::wstring> failed;  // files that could not be deleted
};
// Deletes the files (never folders) of `folder` that match the wildcard `pattern`.
PatternDeletion DeleteFilesInTrustedFolder(const std::wstring& folder, const std::wstring& pattern);

struct TreeCopy {
  bool ok = false;          // the source was a folder and every file was copied or refused
  uint32_t copied = 0;
  uint32_t refused = 0;     // links and reparse points left out
  uint32_t failed = 0;      // files that could not be read or written
  uint32_t lastError = 0;
  std::vector<std::wstring> refusedFiles;  // the source paths left out
};
// Copies the tree below `source` into `destination` (created when missing); folders named
// in `excluded` (full paths) are left out.
TreeCopy CopyOwnTree(const std::wstring& source, const std::wstring& destination,
                     const std::vector<std::wstring>& excluded);

}  // namespace mendaro
