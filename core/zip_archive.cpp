#include "core/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "core/format.h"
#include "core/trust/safe_files.h"
#include "os/Os.h"
#include "os/text.h"

#include "unzip.h"
#include "zip.h"

namespace mendaro {

namespace {

// ---------------------------------------------------------------- minizip over the seam
// The stream minizip holds: the seam's stream and the last error of a call on it.
// minizip reads the headers one to four bytes at a time: a read-ahead buffer answers those
// instead of one stream call each. `position` is where minizip stands; the stream itself is
// ahead of it by the unread part of the buffer.
struct SeamFile {
  std::unique_ptr<os::FileStream> stream;
  uint64_t position = 0;
  uint32_t error = 0;
  bool reading = false;
  std::vector<char> ahead;  // bytes read from the stream at [position - aheadAt, ...)
  size_t aheadAt = 0;       // the next byte minizip gets
  // The stream answered a read with nothing (the end, or a failure): later reads answer the
  // same without asking it again, until a seek. A damaged header can make minizip read tens of thousands of
  // single bytes past the end of the archive.
  bool atEnd = false;
};

constexpr size_t kReadAhead = 4096;

// Set by open failures, read by the caller that started minizip (one archive per call).
struct SeamIo {
  uint32_t openError = 0;
};

voidpf ZCALLBACK SeamOpen(voidpf opaque, const void* filename, int mode) {
  auto* io = static_cast<SeamIo*>(opaque);
  const auto* path = static_cast<const wchar_t*>(filename);
  if (!path) return nullptr;
  os::StreamMode m = os::StreamMode::Read;
  // A new file only: the staging name is deleted first, and nothing that appears there
  // meanwhile (a link) is written through.
  if (mode & ZLIB_FILEFUNC_MODE_CREATE) m = os::StreamMode::WriteNew;
  else if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
    io->openError = os::err::kInvalidParameter;  // appending to archives is never needed
    return nullptr;
  }
  uint32_t error = 0;
  auto stream = os::os().streams().Open(path, m, &error);
  if (!stream) {
    io->openError = error ? error : os::err::kFileNotFound;
    return nullptr;
  }
  auto* f = new SeamFile;
  f->stream = std::move(stream);
  f->reading = m == os::StreamMode::Read;
  return f;
}

uLong ZCALLBACK SeamRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* f = static_cast<SeamFile*>(stream);
  if (!f->reading) {
    size_t got = 0;
    if (!f->stream->Read(buf, size, &got, &f->error)) return 0;
    f->position += got;
    return static_cast<uLong>(got);
  }
  char* out = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    if (f->aheadAt < f->ahead.size()) {
      size_t n = std::min<size_t>(size - done, f->ahead.size() - f->aheadAt);
      std::memcpy(out + done, f->ahead.data() + f->aheadAt, n);
      f->aheadAt += n;
      done += n;
      continue;
    }
    if (f->atEnd) break;
    size_t got = 0;
    if (size - done >= kReadAhead) {  // big reads (entry data) go straight to the caller
      if (!f->stream->Read(out + done, size - done, &got, &f->error)) got = 0;
      f->ahead.clear();
      f->aheadAt = 0;
      done += got;
    } else {
      f->ahead.resize(kReadAhead);
      if (!f->stream->Read(f->ahead.data(), kReadAhead, &got, &f->error)) got = 0;
      f->ahead.resize(got);
      f->aheadAt = 0;
    }
    if (got == 0) {  // the end, or a failed read (its error stays for the caller)
      f->atEnd = true;
      break;
    }
  }
  f->position += done;
  return static_cast<uLong>(done);
}

uLong ZCALLBACK SeamWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* f = static_cast<SeamFile*>(stream);
  if (!f->stream->Write(buf, size, &f->error)) return 0;
  f->position += size;
  return size;
}

ZPOS64_T ZCALLBACK SeamTell(voidpf, voidpf stream) {
  return static_cast<SeamFile*>(stream)->position;
}

long ZCALLBACK SeamSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* f = static_cast<SeamFile*>(stream);
  if (origin != ZLIB_FILEFUNC_SEEK_END && f->reading) {
    // Relative to where minizip stands, not to the stream, which is ahead of it.
    const uint64_t target = origin == ZLIB_FILEFUNC_SEEK_SET ? offset : f->position + offset;
    const uint64_t bufferStart = f->position - f->aheadAt;
    if (target >= bufferStart && target - bufferStart <= f->ahead.size()) {
      f->aheadAt = static_cast<size_t>(target - bufferStart);
      f->position = target;
      return 0;  // the stream itself has not moved
    }
    f->atEnd = false;
    f->ahead.clear();
    f->aheadAt = 0;
    uint64_t pos = 0;
    // A failed seek leaves the stream where the dropped buffer ended: nothing is read from it
    // until a seek works.
    if (!f->stream->Seek(static_cast<int64_t>(target), os::SeekFrom::Begin, &pos, &f->error)) {
      f->atEnd = true;
      return -1;
    }
    f->position = pos;
    return 0;
  }
  f->atEnd = false;
  f->ahead.clear();
  f->aheadAt = 0;
  os::SeekFrom o = origin == ZLIB_FILEFUNC_SEEK_SET   ? os::SeekFrom::Begin
                   : origin == ZLIB_FILEFUNC_SEEK_CUR ? os::SeekFrom::Current
                                                      : os::SeekFrom::End;
  uint64_t pos = 0;
  if (!f->stream->Seek(static_cast<int64_t>(offset), o, &pos, &f->error)) {
    f->atEnd = f->reading;
    return -1;
  }
  f->position = pos;
  return 0;
}

// A failed close (the last bytes did not reach the disk) fails the archive too.
int ZCALLBACK SeamClose(voidpf, voidpf stream) {
  std::unique_ptr<SeamFile> f(static_cast<SeamFile*>(stream));
  return f->stream->Close(&f->error) ? 0 : -1;
}

int ZCALLBACK SeamError(voidpf, voidpf stream) {
  return static_cast<SeamFile*>(stream)->error != 0;
}

zlib_filefunc64_def SeamFunctions(SeamIo* io) {
  zlib_filefunc64_def d{};
  d.zopen64_file = SeamOpen;
  d.zread_file = SeamRead;
  d.zwrite_file = SeamWrite;
  d.ztell64_file = SeamTell;
  d.zseek64_file = SeamSeek;
  d.zclose_file = SeamClose;
  d.zerror_file = SeamError;
  d.opaque = io;
  return d;
}

ZipResult Failure(std::wstring line, std::wstring english, uint32_t win32Error = 0) {
  ZipResult r;
  r.error = std::move(line);
  r.errorEnglish = std::move(english);
  r.win32Error = win32Error;
  return r;
}

// The methods other packers use that this reader does not (numbers of the zip format).
std::wstring MethodName(uint64_t method) {
  switch (method) {
    case 1: return L"Shrink";
    case 6: return L"Implode";
    case 9: return L"Deflate64";
    case 12: return L"BZIP2";
    case 14: return L"LZMA";
    case 93: return L"Zstandard";
    case 95: return L"XZ";
    case 98: return L"PPMd";
    default: return Fmt(L"%lu", method);
  }
}

// Data this reader cannot read says why: encryption (the traditional kind, or AES, which
// comes as method 99) or a method other than stored and deflate. Fills *result and returns
// true then.
bool UnreadableEntry(const unz_file_info64& info, const std::wstring& name, ZipResult* result) {
  const uint64_t method = info.compression_method;
  if ((info.flag & 1) || method == 99) {
    *result = Failure(Fmt(L"压缩包条目已加密，不支持: %s", name), Fmt(L"Encrypted entry, not supported: %s", name));
    return true;
  }
  if (method != 0 && method != Z_DEFLATED) {
    const std::wstring m = MethodName(method);
    *result = Failure(Fmt(L"压缩包条目的压缩方式不支持（%s）: %s", m, name),
                      Fmt(L"Unsupported compression method (%s): %s", m, name));
    return true;
  }
  return false;
}

// An entry's path as Windows writes it, for messages.
std::wstring WindowsForm(std::wstring name) {
  std::replace(name.begin(), name.end(), L'/', L'\\');
  while (!name.empty() && name.back() == L'\\') name.pop_back();
  return name;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L"\\" + name;
}

std::wstring TrimSeparators(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// The copy buffer of one entry: big enough for full-speed disk writes, small enough to come
// from the ordinary heap (a fresh one for every archive, so a small one costs less).
constexpr size_t kChunk = 64 * 1024;

// ---------------------------------------------------------------- names
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

// Names carry the UTF-8 flag (bit 11) or come from an older packer in the system's code
// page; a name that is valid UTF-8 without the flag is still taken as UTF-8.
std::wstring DecodeEntryName(const std::string& raw, uint32_t flags) {
  if ((flags & (1u << 11)) || ValidUtf8(raw)) return text::FromUtf8(raw);
  // The zip format's rule, and what the shell and other archivers do: without the UTF-8 flag
  // a name is in the OEM code page (the packer's DOS code page), not the ANSI one.
  return os::os().system().DecodeFromCodePage(raw, os::os().scripts().OemCodePage());
}

bool IsReservedDeviceName(const std::wstring& component) {
  // Windows maps these names to devices whatever the extension, and ignores trailing blanks.
  std::wstring base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  base = text::Upper(base);
  static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* n : kNames)
    if (base == n) return true;
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
    wchar_t d = base[3];
    return (d >= L'1' && d <= L'9') || d == L'\u00B9' || d == L'\u00B2' || d == L'\u00B3';
  }
  return false;
}

// Splits an entry name into its components, or gives the reason it is refused.
std::wstring UnsafeNameEnglish(const std::wstring& why) {
  static const std::pair<const wchar_t*, const wchar_t*> kWhy[] = {
      {L"名称为空", L"empty name"},
      {L"绝对路径", L"absolute path"},
      {L"含盘符", L"drive letter"},
      {L"含冒号（备用数据流）", L"colon: alternate data stream"},
      {L"含非法字符", L"invalid character"},
      {L"含 % 或 !", L"contains % or !"},
      {L"含 ..", L"contains .."},
      {L"以点或空格结尾", L"ends with a dot or blank"},
      {L"系统保留设备名", L"reserved device name"},
  };
  for (const auto& [zh, en] : kWhy)
    if (why == zh) return en;
  return why;
}

std::wstring SplitEntryName(const std::wstring& name, std::vector<std::wstring>* parts) {
  if (name.empty()) return L"名称为空";
  if (name[0] == L'/' || name[0] == L'\\') return L"绝对路径";
  if (name.size() >= 2 && name[1] == L':' &&
      ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z')))
    return L"含盘符";
  if (name.find(L':') != std::wstring::npos) return L"含冒号（备用数据流）";
  // What is unpacked may be run or named on a command line later: cmd would expand a %NAME%
  // or !NAME! in its path.
  if (name.find_first_of(L"%!") != std::wstring::npos) return L"含 % 或 !";
  for (wchar_t c : name)
    if (c < 0x20 || wcschr(L"<>\"|?*", c)) return L"含非法字符";
  std::wstring part;
  auto flush = [&]() -> std::wstring {
    std::wstring p;
    p.swap(part);
    if (p.empty() || p == L".") return L"";
    if (p == L"..") return L"含 ..";
    // Windows drops trailing dots and blanks, so "... " or "x." would name another entry.
    if (p.back() == L'.' || p.back() == L' ') return L"以点或空格结尾";
    if (IsReservedDeviceName(p)) return L"系统保留设备名";
    if (parts) parts->push_back(p);
    return L"";
  };
  for (wchar_t c : name) {
    if (c == L'/' || c == L'\\') {
      std::wstring why = flush();
      if (!why.empty()) return why;
    } else {
      part += c;
    }
  }
  std::wstring why = flush();
  if (!why.empty()) return why;
  if (parts && parts->empty()) return L"名称为空";
  return L"";
}

// ---------------------------------------------------------------- pack helpers
// FILETIME (UTC) to the DOS date and time fields minizip writes.
void FileTimeToZipTime(uint64_t fileTime, tm_zip* t) {
  *t = tm_zip{0, 0, 0, 1, 0, 1980};
  if (fileTime == 0) return;
  int64_t seconds = static_cast<int64_t>(fileTime / 10000000ull) - 11644473600ll;  // Unix time
  if (seconds < 315532800) return;  // before 1980: DOS dates cannot hold it
  int64_t days = seconds / 86400, rem = seconds % 86400;
  t->tm_hour = static_cast<int>(rem / 3600);
  t->tm_min = static_cast<int>(rem % 3600 / 60);
  t->tm_sec = static_cast<int>(rem % 60);
  // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
  int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  t->tm_year = static_cast<int>(yoe + era * 400 + (m <= 2));
  t->tm_mon = static_cast<int>(m - 1);
  t->tm_mday = static_cast<int>(d);
}

struct PackState {
  zipFile zip = nullptr;
  const ZipPackOptions* options = nullptr;
  std::wstring skipA, skipB;  // the archive and its staging file, upper-cased
  ZipResult result;
  std::vector<char> buffer;
};

bool AddEntry(PackState& st, const std::wstring& entryName, const os::FileEntry& entry,
              const std::wstring& path) {
  std::string name = text::ToUtf8(entryName);
  zip_fileinfo info{};
  FileTimeToZipTime(entry.lastWriteTime, &info.tmz_date);
  info.external_fa = entry.attributes & 0xFF;  // the DOS attribute byte
  bool folder = entry.isFolder;
  if (folder) name += '/';

  std::unique_ptr<os::FileStream> in;
  if (!folder) {
    uint32_t error = 0;
    in = os::os().streams().Open(path, os::StreamMode::Read, &error);
    if (!in) {
      if (st.options->skipUnreadable) {
        st.result.skipped.push_back(path);
        return true;
      }
      st.result = Failure(Fmt(L"无法读取文件: %s（错误 %lu）", path, error), Fmt(L"Cannot read the file: %s (error %lu)", path, error), error);
      return false;
    }
  }
  int level = std::clamp(st.options->level, 0, 9);
  int method = (folder || level == 0) ? 0 : Z_DEFLATED;
  int zip64 = entry.size >= 0xFFFFFFFFull ? 1 : 0;
  // Version made by 0x0A14: Windows NTFS (MS-DOS attribute byte), format version 2.0; flag bit
  // 11: UTF-8 name. Info-ZIP converts the names of a zip made on FAT (host 0) from the OEM code
  // page even when bit 11 is set, which garbles every Chinese name on Linux.
  if (zipOpenNewFileInZip4_64(st.zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              method, level, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                              0x0A14, 1u << 11, zip64) != ZIP_OK) {
    st.result = Failure(Fmt(L"写入压缩包失败: %s", entryName), Fmt(L"Failed to write the archive: %s", entryName));
    return false;
  }
  while (in) {
    size_t got = 0;
    uint32_t error = 0;
    if (!in->Read(st.buffer.data(), st.buffer.size(), &got, &error)) {
      st.result = Failure(Fmt(L"无法读取文件: %s（错误 %lu）", path, error), Fmt(L"Cannot read the file: %s (error %lu)", path, error), error);
      zipCloseFileInZip(st.zip);
      return false;
    }
    if (got == 0) break;
    if (zipWriteInFileInZip(st.zip, st.buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
      st.result = Failure(Fmt(L"写入压缩包失败: %s", entryName), Fmt(L"Failed to write the archive: %s", entryName));
      zipCloseFileInZip(st.zip);
      return false;
    }
    st.result.bytes += got;
  }
  if (zipCloseFileInZip(st.zip) != ZIP_OK) {
    st.result = Failure(Fmt(L"写入压缩包失败: %s", entryName), Fmt(L"Failed to write the archive: %s", entryName));
    return false;
  }
  if (!folder) ++st.result.files;
  return true;
}

bool PackTree(PackState& st, const std::wstring& folder, const std::wstring& prefix) {
  uint32_t error = 0;
  auto entries = os::os().files().Find(Join(folder, L"*"), &error);
  if (!entries) {
    if (error == os::err::kFileNotFound) return true;  // an empty folder
    if (st.options->skipUnreadable) {
      st.result.skipped.push_back(folder);
      return true;
    }
    st.result = Failure(Fmt(L"无法读取目录: %s（错误 %lu）", folder, error), Fmt(L"Cannot read the folder: %s (error %lu)", folder, error), error);
    return false;
  }
  for (const os::FileEntry& e : *entries) {
    if (e.name == L"." || e.name == L"..") continue;
    std::wstring path = Join(folder, e.name);
    std::wstring key = text::Upper(path);
    if (key == st.skipA || key == st.skipB) continue;
    std::wstring entryName = prefix.empty() ? e.name : prefix + L"/" + e.name;
    if (!AddEntry(st, entryName, e, path)) return false;
    // Junctions and symbolic links are stored as empty folders, never followed.
    if (e.isFolder && !(e.attributes & os::kAttrReparsePoint) && !PackTree(st, path, entryName))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------- unpack helpers
struct UnpackState {
  unzFile zip = nullptr;
  std::wstring staging;
  uint64_t cap = 0;
  ZipResult result;
  std::vector<char> buffer;
};

ZipResult BothFileAndFolder(const std::wstring& inArchive) {
  return Failure(L"压缩包条目既是文件又是文件夹: " + inArchive, L"Entry is both a file and a folder: " + inArchive);
}

// Creates the folders of `parts[0..count)` below the staging folder.
bool MakeFolders(UnpackState& st, const std::vector<std::wstring>& parts, size_t count,
                 std::wstring* path) {
  *path = st.staging;
  std::wstring inArchive;
  for (size_t i = 0; i < count; ++i) {
    *path = Join(*path, parts[i]);
    inArchive = inArchive.empty() ? parts[i] : inArchive + L"\\" + parts[i];
    if (os::os().files().IsFolder(*path)) continue;
    // An earlier entry made a file of that name: the archive itself is at fault.
    if (os::os().files().Exists(*path)) {
      st.result = BothFileAndFolder(inArchive);
      return false;
    }
    uint32_t error = 0;
    if (!os::os().files().CreateFolder(*path, &error)) {
      st.result = Failure(Fmt(L"创建目录失败: %s（错误 %lu）", *path, error),
                          Fmt(L"Failed to create the folder: %s (error %lu)", *path, error), error);
      return false;
    }
  }
  return true;
}

bool UnpackEntry(UnpackState& st) {
  unz_file_info64 info{};
  char nameBuf[1024];
  int rc = unzGetCurrentFileInfo64(st.zip, &info, nameBuf, sizeof nameBuf, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK || info.size_filename >= sizeof nameBuf) {
    st.result = rc != UNZ_OK ? Failure(L"压缩包已损坏: 无法读取条目信息",
                                       L"The archive is damaged: an entry cannot be read")
                             : Failure(L"压缩包条目名称过长，已拒绝", L"Archive entry name too long; refused");
    return false;
  }
  std::wstring name = DecodeEntryName(std::string(nameBuf, info.size_filename), info.flag);
  std::vector<std::wstring> parts;
  std::wstring why = SplitEntryName(name, &parts);
  if (!why.empty()) {
    st.result = Failure(Fmt(L"压缩包条目不安全，已拒绝: %s（%s）", name, why),
                        Fmt(L"Unsafe archive entry refused: %s (%s)", name, UnsafeNameEnglish(why)));
    return false;
  }
  bool isFolder = name.back() == L'/' || name.back() == L'\\';
  std::wstring path;
  if (isFolder) return MakeFolders(st, parts, parts.size(), &path);
  if (UnreadableEntry(info, name, &st.result)) return false;
  if (info.uncompressed_size > st.cap || st.result.bytes + info.uncompressed_size > st.cap) {
    st.result = Failure(Fmt(L"解压内容超过上限 %lu MB，已中止: %s", st.cap >> 20, name), Fmt(L"Unpacked contents exceed the limit of %lu MB; stopped: %s", st.cap >> 20, name));
    return false;
  }
  if (!MakeFolders(st, parts, parts.size() - 1, &path)) return false;
  path = Join(path, parts.back());

  if (unzOpenCurrentFile(st.zip) != UNZ_OK) {
    st.result = Failure(Fmt(L"压缩包条目数据损坏: %s", name), Fmt(L"Archive entry data damaged: %s", name));
    return false;
  }
  if (os::os().files().IsFolder(path)) {
    st.result = BothFileAndFolder(WindowsForm(name));
    return false;
  }
  uint32_t error = 0;
  // A new file only: a second entry of the same name (in any case) is refused, never merged.
  auto out = os::os().streams().Open(path, os::StreamMode::WriteNew, &error);
  if (!out) {
    unzCloseCurrentFile(st.zip);
    st.result = error == os::err::kFileExists || error == os::err::kAlreadyExists
                    ? Failure(Fmt(L"压缩包条目重复: %s", name), Fmt(L"Duplicate archive entry: %s", name))
                    : Failure(Fmt(L"写入文件失败: %s（错误 %lu）", path, error), Fmt(L"Failed to write the file: %s (error %lu)", path, error), error);
    return false;
  }
  uint64_t written = 0;
  for (;;) {
    int n = unzReadCurrentFile(st.zip, st.buffer.data(), static_cast<unsigned>(st.buffer.size()));
    if (n < 0) {
      unzCloseCurrentFile(st.zip);
      st.result = Failure(Fmt(L"压缩包条目数据损坏: %s", name), Fmt(L"Archive entry data damaged: %s", name));
      return false;
    }
    if (n == 0) break;
    // The header's size is only a claim: the cap counts what actually comes out.
    if (st.result.bytes + written + n > st.cap) {
      unzCloseCurrentFile(st.zip);
      st.result = Failure(Fmt(L"解压内容超过上限 %lu MB，已中止: %s", st.cap >> 20, name), Fmt(L"Unpacked contents exceed the limit of %lu MB; stopped: %s", st.cap >> 20, name));
      return false;
    }
    if (!out->Write(st.buffer.data(), static_cast<size_t>(n), &error)) {
      unzCloseCurrentFile(st.zip);
      st.result = Failure(Fmt(L"写入文件失败: %s（错误 %lu）", path, error), Fmt(L"Failed to write the file: %s (error %lu)", path, error), error);
      return false;
    }
    written += n;
  }
  if (!out->Close(&error)) {
    unzCloseCurrentFile(st.zip);
    st.result = Failure(Fmt(L"写入文件失败: %s（错误 %lu）", path, error), Fmt(L"Failed to write the file: %s (error %lu)", path, error), error);
    return false;
  }
  // Closing checks the CRC and that the whole declared size came out.
  if (unzCloseCurrentFile(st.zip) != UNZ_OK || written != info.uncompressed_size) {
    st.result = Failure(Fmt(L"压缩包条目数据损坏: %s", name), Fmt(L"Archive entry data damaged: %s", name));
    return false;
  }
  st.result.bytes += written;
  ++st.result.files;
  return true;
}

// An archive of nothing but its 22-byte end record (what the shell's "new compressed folder"
// writes): minizip's search for that record skips the file's first byte and misses it.
bool IsEmptyArchive(const std::wstring& zipPath) {
  if (os::os().files().Size(zipPath).value_or(0) != 22) return false;
  uint32_t error = 0;
  auto in = os::os().streams().Open(zipPath, os::StreamMode::Read, &error);
  unsigned char b[22] = {};
  size_t got = 0;
  if (!in || !in->Read(b, sizeof b, &got, &error) || got != sizeof b) return false;
  static const unsigned char kEnd[] = {'P', 'K', 5, 6};
  return std::equal(kEnd, kEnd + 4, b) && b[8] == 0 && b[9] == 0 && b[10] == 0 && b[11] == 0;
}

}  // namespace

std::wstring ZipEntryNameProblem(const std::wstring& name) { return SplitEntryName(name, nullptr); }

bool DeleteFolderTree(const std::wstring& folder, uint32_t* error) {
  os::Files& fs = os::os().files();
  auto attributes = fs.Attributes(folder);
  if (!attributes) return true;
  if (!(*attributes & os::kAttrDirectory)) return fs.Delete(folder, error);
  if (!(*attributes & os::kAttrReparsePoint)) {
    uint32_t findError = 0;
    auto entries = fs.Find(Join(folder, L"*"), &findError);
    if (!entries && findError != os::err::kFileNotFound) {
      if (error) *error = findError;
      return false;
    }
    if (entries) {
      for (const os::FileEntry& e : *entries) {
        if (e.name == L"." || e.name == L"..") continue;
        std::wstring path = Join(folder, e.name);
        if (e.isFolder) {
          if (!DeleteFolderTree(path, error)) return false;
        } else if (!fs.Delete(path, error)) {
          return false;
        }
      }
    }
  }
  return fs.RemoveFolder(folder, error);
}

ZipResult ZipPackFolder(const std::wstring& folderIn, const std::wstring& zipPath,
                        const ZipPackOptions& options) {
  std::wstring folder = TrimSeparators(folderIn);
  if (!os::os().files().IsFolder(folder))
    return Failure(Fmt(L"要压缩的目录不存在: %s", folder), Fmt(L"The folder to pack does not exist: %s", folder), os::err::kPathNotFound);
  std::wstring staging = zipPath + L".partial";
  uint32_t error = 0;
  if (!DeleteFileChecked(staging, &error))
    return Failure(Fmt(L"无法创建压缩包: %s（错误 %lu）", zipPath, error), Fmt(L"Cannot create the archive: %s (error %lu)", zipPath, error), error);

  SeamIo io;
  zlib_filefunc64_def functions = SeamFunctions(&io);
  PackState st;
  st.options = &options;
  st.skipA = text::Upper(zipPath);
  st.skipB = text::Upper(staging);
  st.buffer.resize(kChunk);
  st.zip = zipOpen2_64(staging.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (!st.zip)
    return Failure(Fmt(L"无法创建压缩包: %s（错误 %lu）", zipPath, io.openError), Fmt(L"Cannot create the archive: %s (error %lu)", zipPath, io.openError), io.openError);
  st.result.ok = true;
  std::wstring root = options.rootInArchive;
  std::replace(root.begin(), root.end(), L'\\', L'/');
  while (!root.empty() && root.back() == L'/') root.pop_back();
  if (!root.empty()) {
    os::FileEntry rootEntry;
    rootEntry.isFolder = true;
    rootEntry.attributes = os::kAttrDirectory;
    st.result.ok = AddEntry(st, root, rootEntry, folder);
  }
  if (st.result.ok) st.result.ok = PackTree(st, folder, root);
  bool closed = zipClose(st.zip, nullptr) == ZIP_OK;
  if (st.result.ok && !closed) st.result = Failure(Fmt(L"写入压缩包失败: %s", zipPath), Fmt(L"Failed to write the archive: %s", zipPath));
  if (st.result.ok && !os::os().files().Move(staging, zipPath, true, &error))
    st.result = Failure(Fmt(L"无法创建压缩包: %s（错误 %lu）", zipPath, error), Fmt(L"Cannot create the archive: %s (error %lu)", zipPath, error), error);
  if (!st.result.ok) {
    uint32_t ignored = 0;
    os::os().files().Delete(staging, &ignored);
  }
  return st.result;
}

ZipResult ZipUnpackToFreshFolder(const std::wstring& zipPath, const std::wstring& folderIn,
                                 uint64_t maxTotalBytes) {
  std::wstring folder = TrimSeparators(folderIn);
  SeamIo io;
  zlib_filefunc64_def functions = SeamFunctions(&io);
  UnpackState st;
  st.cap = maxTotalBytes;
  st.buffer.resize(kChunk);
  st.zip = unzOpen2_64(zipPath.c_str(), &functions);
  bool empty = !st.zip && IsEmptyArchive(zipPath);
  if (!st.zip && !empty) {
    if (io.openError)
      return Failure(Fmt(L"无法打开压缩包: %s（错误 %lu）", zipPath, io.openError), Fmt(L"Cannot open the archive: %s (error %lu)", zipPath, io.openError), io.openError);
    return Failure(Fmt(L"压缩包已损坏或不是 zip 文件: %s", zipPath), Fmt(L"The archive is damaged or not a zip file: %s", zipPath));
  }
  // Staging beside the destination, on the same volume, so that the final step is a rename.
  st.staging = folder + L".partial";
  uint32_t error = 0;
  if (!DeleteFolderTree(st.staging, &error) || !os::os().files().CreateFolder(st.staging, &error)) {
    if (st.zip) unzClose(st.zip);
    return Failure(Fmt(L"创建目录失败: %s（错误 %lu）", st.staging, error), Fmt(L"Failed to create the folder: %s (error %lu)", st.staging, error), error);
  }
  st.result.ok = true;
  if (st.zip) {
    int rc = unzGoToFirstFile(st.zip);
    uint64_t entries = 0;
    while (rc == UNZ_OK) {
      // Many tiny entries cost time and folder entries that the byte cap does not count.
      if (++entries > kZipMaxUnpackEntries) {
        st.result = Failure(Fmt(L"压缩包条目过多（超过 %llu 个），已拒绝", kZipMaxUnpackEntries),
                            Fmt(L"Too many archive entries (over %llu); refused", kZipMaxUnpackEntries));
        break;
      }
      if (!UnpackEntry(st)) break;
      rc = unzGoToNextFile(st.zip);
    }
    if (st.result.ok && rc != UNZ_END_OF_LIST_OF_FILE)
      st.result = Failure(Fmt(L"压缩包已损坏或不是 zip 文件: %s", zipPath), Fmt(L"The archive is damaged or not a zip file: %s", zipPath));
    unzClose(st.zip);
  }

  if (st.result.ok) {
    // The old folder steps aside by a rename first, so that the destination name holds either
    // the old tree or the complete new one, never a half-deleted or half-written one.
    std::wstring old = folder + L".old";
    uint32_t ignored = 0;
    bool hadOld = os::os().files().Exists(folder);
    if (hadOld && (!DeleteFolderTree(old, &error) || !os::os().files().Move(folder, old, false, &error)))
      st.result = Failure(Fmt(L"无法替换目标目录: %s（错误 %lu）", folder, error), Fmt(L"Cannot replace the destination folder: %s (error %lu)", folder, error), error);
    else if (!os::os().files().Move(st.staging, folder, false, &error)) {
      st.result = Failure(Fmt(L"无法替换目标目录: %s（错误 %lu）", folder, error), Fmt(L"Cannot replace the destination folder: %s (error %lu)", folder, error), error);
      if (hadOld) os::os().files().Move(old, folder, false, &ignored);
    } else if (hadOld) {
      DeleteFolderTree(old, &ignored);
    }
  }
  if (!st.result.ok) {
    uint32_t ignored = 0;
    DeleteFolderTree(st.staging, &ignored);
  }
  return st.result;
}

// ---------------------------------------------------------------- verification
ZipResult ZipVerifyArchive(const std::wstring& zipPath) {
  SeamIo io;
  zlib_filefunc64_def functions = SeamFunctions(&io);
  unzFile zip = unzOpen2_64(zipPath.c_str(), &functions);
  if (!zip) {
    if (io.openError)
      return Failure(Fmt(L"无法打开压缩包: %s（错误 %lu）", zipPath, io.openError), Fmt(L"Cannot open the archive: %s (error %lu)", zipPath, io.openError), io.openError);
    return Failure(Fmt(L"压缩包已损坏或不是 zip 文件: %s", zipPath), Fmt(L"The archive is damaged or not a zip file: %s", zipPath));
  }
  ZipResult r;
  r.ok = true;
  std::vector<char> buffer(kChunk);
  int rc = unzGoToFirstFile(zip);
  while (rc == UNZ_OK && r.ok) {
    unz_file_info64 info{};
    char rawName[1024] = {};
    if (unzGetCurrentFileInfo64(zip, &info, rawName, sizeof(rawName) - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
      r = Failure(Fmt(L"压缩包已损坏或不是 zip 文件: %s", zipPath),
                  Fmt(L"The archive is damaged or not a zip file: %s", zipPath));
      break;
    }
    const std::wstring name = DecodeEntryName(rawName, static_cast<uint32_t>(info.flag));
    const bool folderEntry = rawName[0] && rawName[std::char_traits<char>::length(rawName) - 1] == '/';
    if (!folderEntry && UnreadableEntry(info, name, &r)) break;
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      r = Failure(Fmt(L"压缩包已损坏或不是 zip 文件: %s", zipPath), Fmt(L"The archive is damaged or not a zip file: %s", zipPath));
      break;
    }
    uint64_t read = 0;
    int n;
    while ((n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
      read += static_cast<uint64_t>(n);
    // Closing checks the CRC of what was read; the size must be the one declared.
    bool intact = n == 0 && unzCloseCurrentFile(zip) == UNZ_OK && read == info.uncompressed_size;
    if (n != 0) unzCloseCurrentFile(zip);
    if (!intact) {
      r = Failure(Fmt(L"压缩包内容校验失败: %s", name), Fmt(L"Archive check failed: %s", name));
      break;
    }
    if (!(rawName[0] && rawName[std::char_traits<char>::length(rawName) - 1] == '/')) ++r.files;
    r.bytes += read;
    rc = unzGoToNextFile(zip);
  }
  if (r.ok && rc != UNZ_END_OF_LIST_OF_FILE) r = Failure(Fmt(L"压缩包已损坏或不是 zip 文件: %s", zipPath), Fmt(L"The archive is damaged or not a zip file: %s", zipPath));
  unzClose(zip);
  return r;
}

}  // namespace mendaro
