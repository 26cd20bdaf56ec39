// Zip archives: pack a folder, unpack into a fresh folder. One component for the whole
// tool, on zlib and minizip; every byte goes through the seam's file streams, so archives
// live on the simulated PC as well as on disk.
//
// Unpacking trusts nothing in the archive: an entry name must be a plain relative path
// (no absolute path, drive letter, "..", colon or reserved device name), the bytes written
// are capped, and everything is written into a staging folder beside the destination that
// takes the destination's name only when the whole archive came out intact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mendaro {

struct ZipResult {
  bool ok = false;
  std::wstring error;       // one line for the user when !ok, in Chinese
  std::wstring errorEnglish;  // the same line in English
  uint32_t win32Error = 0;  // the failing file call's code, 0 when the archive itself is at fault
  uint64_t files = 0;       // files packed or unpacked
  uint64_t bytes = 0;       // their uncompressed bytes
  std::vector<std::wstring> skipped;  // files left out by a pack with skipUnreadable
};

struct ZipPackOptions {
  int level = 6;                // deflate level 1..9; 0 stores
  std::wstring rootInArchive;   // a folder name the entries go under ("" = none)
  bool skipUnreadable = false;  // leave out files that cannot be read instead of failing
  // Threads deflating files side by side (0: one per processor). At most threads + 2 files
  // are open or hold compressed data at a time, each at most 4 MiB of it.
  unsigned threads = 0;
  // Files are read through the handle that refuses links (a hard link or a reparse point
  // at the name is left out as unreadable), for folders others could have put links in.
  bool refuseLinks = false;
  // Where the archive is built ("" = zipPath + ".partial"); it must lie on zipPath's volume.
  std::wstring stagingPath;
  // The archive takes its name only as a new file: a file already there is left as it is
  // and the pack fails.
  bool newFileOnly = false;
  // The staging file is read back whole (ZipVerifyArchive) before it takes its name.
  bool verify = false;
};

// Packs every file and folder below `folder` (reparse points are not entered) into
// `zipPath`, which is replaced only when the new archive is complete. The entries are in the
// order of the folder walk, whatever thread compressed them. With skipUnreadable, a file whose
// read fails before 4 MiB of it is compressed is left out whole; later, the pack fails. The archive itself and
// its staging file are left out when they lie inside the folder.
ZipResult ZipPackFolder(const std::wstring& folder, const std::wstring& zipPath,
                        const ZipPackOptions& options = {});

constexpr uint64_t kZipDefaultUnpackCap = 1ull << 30;  // 1 GiB
constexpr uint64_t kZipMaxUnpackEntries = 20000;  // files and folders of one archive

// Unpacks `zipPath` into `folder` (whose parent must exist): an existing folder of that name
// is replaced as a whole, and only after the archive came out complete; on any failure the
// destination is as it was and nothing of the archive is left behind.
ZipResult ZipUnpackToFreshFolder(const std::wstring& zipPath, const std::wstring& folder,
                                 uint64_t maxTotalBytes = kZipDefaultUnpackCap);

// Reads every entry of the archive back and checks its CRC and size; files and bytes
// count what was read.
ZipResult ZipVerifyArchive(const std::wstring& zipPath);

// Why an entry name is refused, or empty when it is a safe relative path.
std::wstring ZipEntryNameProblem(const std::wstring& name);

// Removes a folder with everything below it; reparse points are removed, never entered.
bool DeleteFolderTree(const std::wstring& folder, uint32_t* error);

}  // namespace mendaro
