#include "core/zip_archive.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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

// One thing to put in the archive, in the order the archive lists it.
struct PackItem {
  std::wstring entryName;
  os::FileEntry entry;
  std::wstring path;
};

struct PackState {
  const ZipPackOptions* options = nullptr;
  std::wstring skipA, skipB;  // the archive and its staging file, upper-cased
  ZipResult result;
  std::vector<PackItem> items;
};

// The tree in archive order (each folder before what it holds), before any file is read: a
// folder that cannot be listed fails the pack before work starts.
bool CollectTree(PackState& st, const std::wstring& folder, const std::wstring& prefix) {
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
    st.items.push_back({entryName, e, path});
    // Junctions and symbolic links are stored as empty folders, never followed.
    if (e.isFolder && !(e.attributes & os::kAttrReparsePoint) && !CollectTree(st, path, entryName))
      return false;
  }
  return true;
}

// Every file is its own deflate stream, so files are compressed side by side: worker threads
// each deflate whole entries, and the calling thread appends the finished data to the archive
// in order (minizip's raw mode takes it as it is). Memory stays bounded: a worker starts an
// entry only within kInFlightExtra entries of the one being written, and an entry holds at
// most kEntryBuffered bytes of compressed data before its worker waits for the writer.
constexpr size_t kInFlightExtra = 2;
constexpr size_t kEntryBuffered = 4 << 20;
constexpr size_t kOutChunk = 256 << 10;

struct PackJob {
  enum class Outcome { kPending, kDone, kCannotOpen, kReadFailed, kDeflateFailed };
  std::deque<std::vector<char>> chunks;  // compressed data the writer has not taken yet
  size_t buffered = 0;
  Outcome outcome = Outcome::kPending;
  uint32_t error = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  bool text = false;  // deflate judged the data text (kept in the central directory)
};

class PackPipeline {
 public:
  PackPipeline(PackState& st, size_t workers) : st_(st), jobs_(st.items.size()) {
    level_ = std::clamp(st.options->level, 0, 9);
    window_ = workers + kInFlightExtra;
    for (size_t i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers; none at all is handled by the caller
      }
    }
  }
  ~PackPipeline() { Stop(); }
  size_t workers() const { return threads_.size(); }

  // Writes every item into the archive in order; false with st.result set on a failure.
  bool WriteAll(zipFile zip) {
    for (size_t i = 0; i < st_.items.size(); ++i) {
      {
        std::lock_guard<std::mutex> g(mutex_);
        head_ = i;
      }
      workCv_.notify_all();
      const PackItem& item = st_.items[i];
      if (item.entry.isFolder) {
        if (!OpenEntry(zip, item, 0, false)) return false;
        if (zipCloseFileInZipRaw64(zip, 0, 0) != ZIP_OK) return WriteFailed(item);
        continue;
      }
      if (!WriteFile(zip, item, jobs_[i])) return false;
      std::lock_guard<std::mutex> g(mutex_);
      jobs_[i].chunks.clear();
    }
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      stop_ = true;
    }
    workCv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  bool WriteFailed(const PackItem& item) {
    st_.result = Failure(Fmt(L"写入压缩包失败: %s", item.entryName), Fmt(L"Failed to write the archive: %s", item.entryName));
    return false;
  }
  bool ReadFailed(const PackItem& item, uint32_t error) {
    st_.result = Failure(Fmt(L"无法读取文件: %s（错误 %lu）", item.path, error), Fmt(L"Cannot read the file: %s (error %lu)", item.path, error), error);
    return false;
  }

  bool OpenEntry(zipFile zip, const PackItem& item, int method, bool text) {
    std::string name = text::ToUtf8(item.entryName);
    if (item.entry.isFolder) name += '/';
    zip_fileinfo info{};
    FileTimeToZipTime(item.entry.lastWriteTime, &info.tmz_date);
    info.external_fa = item.entry.attributes & 0xFF;  // the DOS attribute byte
    info.internal_fa = text ? 1 : 0;
    int zip64 = item.entry.size >= 0xFFFFFFFFull ? 1 : 0;
    // Version made by 0x0A14: Windows NTFS (MS-DOS attribute byte), format version 2.0; flag
    // bit 11: UTF-8 name. Info-ZIP converts the names of a zip made on FAT (host 0) from the
    // OEM code page even when bit 11 is set, which garbles every Chinese name on Linux.
    if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                method, level_, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                0x0A14, 1u << 11, zip64) != ZIP_OK)
      return WriteFailed(item);
    return true;
  }

  bool WriteFile(zipFile zip, const PackItem& item, PackJob& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The entry goes into the archive once it is complete or has filled its buffer: a file
    // that fails before that is left out whole when the caller asked to skip unreadable ones.
    doneCv_.wait(lock, [&] { return job.outcome != PackJob::Outcome::kPending || job.buffered >= kEntryBuffered; });
    if (job.outcome == PackJob::Outcome::kCannotOpen || job.outcome == PackJob::Outcome::kReadFailed) {
      if (st_.options->skipUnreadable) {
        st_.result.skipped.push_back(item.path);
        return true;
      }
      return ReadFailed(item, job.error);
    }
    if (job.outcome == PackJob::Outcome::kDeflateFailed) return WriteFailed(item);
    bool text = job.text;
    lock.unlock();
    if (!OpenEntry(zip, item, level_ == 0 ? 0 : Z_DEFLATED, text)) return false;
    lock.lock();
    for (;;) {
      doneCv_.wait(lock, [&] { return !job.chunks.empty() || job.outcome != PackJob::Outcome::kPending; });
      if (job.chunks.empty()) break;
      std::vector<char> chunk = std::move(job.chunks.front());
      job.chunks.pop_front();
      job.buffered -= chunk.size();
      lock.unlock();
      workCv_.notify_all();  // the worker may be waiting for room
      bool wrote = zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(chunk.size())) == ZIP_OK;
      lock.lock();
      if (!wrote) {
        lock.unlock();
        zipCloseFileInZipRaw64(zip, 0, 0);
        return WriteFailed(item);
      }
    }
    PackJob::Outcome outcome = job.outcome;
    uint32_t error = job.error, crc = job.crc;
    uint64_t size = job.size;
    lock.unlock();
    if (outcome != PackJob::Outcome::kDone) {  // part of it is in the archive already
      zipCloseFileInZipRaw64(zip, 0, 0);
      return outcome == PackJob::Outcome::kDeflateFailed ? WriteFailed(item) : ReadFailed(item, error);
    }
    if (zipCloseFileInZipRaw64(zip, size, crc) != ZIP_OK) return WriteFailed(item);
    st_.result.bytes += size;
    ++st_.result.files;
    return true;
  }

  void Work() {
    std::vector<char> in(kChunk);
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        workCv_.wait(lock, [&] { return stop_ || next_ >= jobs_.size() || next_ < head_ + window_; });
        if (stop_ || next_ >= jobs_.size()) return;
        i = next_++;
      }
      if (st_.items[i].entry.isFolder) continue;
      Compress(st_.items[i], jobs_[i], in);
    }
  }

  // Hands a piece of compressed data to the writer, waiting while the entry's buffer is full;
  // false when the pack is being stopped.
  bool Hand(PackJob& job, const char* data, size_t size, bool text) {
    std::unique_lock<std::mutex> lock(mutex_);
    workCv_.wait(lock, [&] { return stop_ || job.buffered < kEntryBuffered; });
    if (stop_) return false;
    job.text = text;
    job.buffered += size;
    job.chunks.emplace_back(data, data + size);
    lock.unlock();
    doneCv_.notify_all();
    return true;
  }

  void Finish(PackJob& job, PackJob::Outcome outcome, uint32_t error, uint32_t crc, uint64_t size) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      job.outcome = outcome;
      job.error = error;
      job.crc = crc;
      job.size = size;
    }
    doneCv_.notify_all();
  }

  void Compress(const PackItem& item, PackJob& job, std::vector<char>& in) {
    uint32_t error = 0;
    auto stream = st_.options->refuseLinks ? os::os().security().OpenReadNoLinks(item.path, &error)
                                           : os::os().streams().Open(item.path, os::StreamMode::Read, &error);
    if (!stream) return Finish(job, PackJob::Outcome::kCannotOpen, error, 0, 0);
    z_stream z{};
    const bool deflating = level_ != 0;
    // The parameters minizip itself uses, so the archive holds the same bytes as its own.
    if (deflating && deflateInit2(&z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return Finish(job, PackJob::Outcome::kDeflateFailed, 0, 0, 0);
    std::vector<char> out(deflating ? kOutChunk : 0);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    uLong crc = crc32(0, nullptr, 0);
    uint64_t size = 0;
    PackJob::Outcome outcome = PackJob::Outcome::kDone;
    bool stopped = false, end = false;
    while (!end && !stopped) {
      size_t got = 0;
      if (!stream->Read(in.data(), in.size(), &got, &error)) {
        outcome = PackJob::Outcome::kReadFailed;
        break;
      }
      end = got == 0;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(got));
      size += got;
      if (!deflating) {
        if (got && !Hand(job, in.data(), got, false)) stopped = true;
        continue;
      }
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(got);
      int rc;
      do {
        rc = deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && z.avail_out == 0)) break;
        // A full buffer goes to the writer, and the last piece when the stream ends.
        if (z.avail_out == 0 || rc == Z_STREAM_END) {
          size_t used = out.size() - z.avail_out;
          if (used && !Hand(job, out.data(), used, z.data_type == Z_TEXT)) {
            stopped = true;
            break;
          }
          z.next_out = reinterpret_cast<Bytef*>(out.data());
          z.avail_out = static_cast<uInt>(out.size());
        }
      } while (rc != Z_STREAM_END && (end || z.avail_in > 0));
      if (!stopped && (end ? rc != Z_STREAM_END : z.avail_in > 0)) outcome = PackJob::Outcome::kDeflateFailed;
      if (outcome != PackJob::Outcome::kDone) break;
    }
    if (deflating) deflateEnd(&z);
    if (stopped) return;  // the writer is gone; nobody reads the job any more
    Finish(job, outcome, error, static_cast<uint32_t>(crc), size);
  }

  PackState& st_;
  std::vector<PackJob> jobs_;
  int level_ = 6;
  size_t window_ = 0;
  std::mutex mutex_;
  std::condition_variable workCv_, doneCv_;
  size_t next_ = 0, head_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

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
bool MakeFolders(const std::wstring& staging, const std::vector<std::wstring>& parts, size_t count,
                 std::wstring* path, ZipResult* result) {
  *path = staging;
  std::wstring inArchive;
  for (size_t i = 0; i < count; ++i) {
    *path = Join(*path, parts[i]);
    inArchive = inArchive.empty() ? parts[i] : inArchive + L"\\" + parts[i];
    if (os::os().files().IsFolder(*path)) continue;
    // An earlier entry made a file of that name: the archive itself is at fault.
    if (os::os().files().Exists(*path)) {
      *result = BothFileAndFolder(inArchive);
      return false;
    }
    uint32_t error = 0;
    if (!os::os().files().CreateFolder(*path, &error)) {
      *result = Failure(Fmt(L"创建目录失败: %s（错误 %lu）", *path, error),
                        Fmt(L"Failed to create the folder: %s (error %lu)", *path, error), error);
      return false;
    }
  }
  return true;
}

// The file system side of an unpack runs on a thread of its own, entry after entry in archive
// order, so that inflating the next piece overlaps writing the last one. What waits between
// them is bounded: at most kUnpackQueuedBytes of data and kUnpackQueuedEntries entries.
constexpr size_t kUnpackQueuedBytes = 8 << 20;
constexpr size_t kUnpackQueuedEntries = 64;

class UnpackWriter {
 public:
  explicit UnpackWriter(const std::wstring& staging) : staging_(staging) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
  }
  ~UnpackWriter() { Close(); }
  bool started() const { return thread_.joinable(); }

  // A new entry; false once the writer has failed (its line is the result).
  bool Begin(std::vector<std::wstring> parts, bool isFolder, const std::wstring& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    roomCv_.wait(lock, [&] { return failed_ || entries_.size() < kUnpackQueuedEntries; });
    if (failed_) return false;
    entries_.push_back({std::move(parts), isFolder, name, {}, isFolder, false});
    lock.unlock();
    workCv_.notify_one();
    return true;
  }
  // Data of the last entry begun.
  bool Hand(const char* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    roomCv_.wait(lock, [&] { return failed_ || queued_ < kUnpackQueuedBytes; });
    if (failed_) return false;
    entries_.back().chunks.emplace_back(data, data + size);
    queued_ += size;
    lock.unlock();
    workCv_.notify_one();
    return true;
  }
  // The last entry begun has all its data; `intact` when it passed its check (a damaged one
  // is not kept: the caller fails the unpack).
  void End(bool intact) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (entries_.empty()) return;
      entries_.back().complete = true;
      entries_.back().damaged = !intact;
    }
    workCv_.notify_one();
  }
  // Waits until everything handed over is written; false with *result set when the writer
  // failed (an earlier entry than whatever the caller stopped at).
  bool Finish(ZipResult* result) {
    Close();
    if (!failed_) return true;
    *result = result_;
    return false;
  }

 private:
  struct Entry {
    std::vector<std::wstring> parts;
    bool isFolder = false;
    std::wstring name;
    std::deque<std::vector<char>> chunks;
    bool complete = false, damaged = false;
  };

  void Close() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      closing_ = true;
    }
    workCv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Fail(ZipResult r) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      failed_ = true;
      result_ = std::move(r);
      entries_.clear();
      queued_ = 0;
    }
    roomCv_.notify_all();
  }

  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      workCv_.wait(lock, [&] { return closing_ || !entries_.empty(); });
      if (entries_.empty()) return;  // closing, and everything is written
      Entry& e = entries_.front();
      std::vector<std::wstring> parts = e.parts;
      bool isFolder = e.isFolder;
      std::wstring name = e.name;
      lock.unlock();
      if (!(isFolder ? WriteFolder(parts) : WriteFile(parts, name))) return;
      lock.lock();
      entries_.pop_front();
      lock.unlock();
      roomCv_.notify_all();
    }
  }

  bool WriteFolder(const std::vector<std::wstring>& parts) {
    std::wstring path;
    ZipResult r;
    if (MakeFolders(staging_, parts, parts.size(), &path, &r)) return true;
    Fail(r);
    return false;
  }

  bool WriteFile(const std::vector<std::wstring>& parts, const std::wstring& name) {
    std::wstring path;
    ZipResult r;
    if (!MakeFolders(staging_, parts, parts.size() - 1, &path, &r)) {
      Fail(r);
      return false;
    }
    path = Join(path, parts.back());
    if (os::os().files().IsFolder(path)) {
      Fail(BothFileAndFolder(WindowsForm(name)));
      return false;
    }
    uint32_t error = 0;
    // A new file only: a second entry of the same name (in any case) is refused, never merged.
    auto out = os::os().streams().Open(path, os::StreamMode::WriteNew, &error);
    if (!out) {
      Fail(error == os::err::kFileExists || error == os::err::kAlreadyExists
               ? Failure(Fmt(L"压缩包条目重复: %s", name), Fmt(L"Duplicate archive entry: %s", name))
               : Failure(Fmt(L"写入文件失败: %s（错误 %lu）", path, error), Fmt(L"Failed to write the file: %s (error %lu)", path, error), error));
      return false;
    }
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      Entry& e = entries_.front();
      workCv_.wait(lock, [&] { return !e.chunks.empty() || e.complete || closing_; });
      if (e.chunks.empty()) {
        // Complete, or the caller stopped half-way (it reports why).
        if (!e.complete || e.damaged) return true;
        break;
      }
      std::vector<char> chunk = std::move(e.chunks.front());
      e.chunks.pop_front();
      queued_ -= chunk.size();
      lock.unlock();
      roomCv_.notify_all();
      if (!out->Write(chunk.data(), chunk.size(), &error)) {
        Fail(Failure(Fmt(L"写入文件失败: %s（错误 %lu）", path, error), Fmt(L"Failed to write the file: %s (error %lu)", path, error), error));
        return false;
      }
    }
    if (!out->Close(&error)) {
      Fail(Failure(Fmt(L"写入文件失败: %s（错误 %lu）", path, error), Fmt(L"Failed to write the file: %s (error %lu)", path, error), error));
      return false;
    }
    return true;
  }

  std::wstring staging_;
  std::mutex mutex_;
  std::condition_variable workCv_, roomCv_;
  std::deque<Entry> entries_;
  size_t queued_ = 0;
  bool closing_ = false, failed_ = false;
  ZipResult result_;
  std::thread thread_;
};

// Reads, checks and inflates one entry on the calling thread, handing folders and data to the
// writer; false with st.result set on a fault of the archive (or when the writer failed).
bool UnpackEntry(UnpackState& st, UnpackWriter& writer) {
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
  if (isFolder) return writer.Begin(std::move(parts), true, name);
  if (UnreadableEntry(info, name, &st.result)) return false;
  if (info.uncompressed_size > st.cap || st.result.bytes + info.uncompressed_size > st.cap) {
    st.result = Failure(Fmt(L"解压内容超过上限 %lu MB，已中止: %s", st.cap >> 20, name), Fmt(L"Unpacked contents exceed the limit of %lu MB; stopped: %s", st.cap >> 20, name));
    return false;
  }
  if (unzOpenCurrentFile(st.zip) != UNZ_OK) {
    st.result = Failure(Fmt(L"压缩包条目数据损坏: %s", name), Fmt(L"Archive entry data damaged: %s", name));
    return false;
  }
  if (!writer.Begin(std::move(parts), false, name)) {
    unzCloseCurrentFile(st.zip);
    return false;
  }
  uint64_t written = 0;
  for (;;) {
    int n = unzReadCurrentFile(st.zip, st.buffer.data(), static_cast<unsigned>(st.buffer.size()));
    if (n < 0) {
      unzCloseCurrentFile(st.zip);
      writer.End(false);
      st.result = Failure(Fmt(L"压缩包条目数据损坏: %s", name), Fmt(L"Archive entry data damaged: %s", name));
      return false;
    }
    if (n == 0) break;
    // The header's size is only a claim: the cap counts what actually comes out.
    if (st.result.bytes + written + n > st.cap) {
      unzCloseCurrentFile(st.zip);
      writer.End(false);
      st.result = Failure(Fmt(L"解压内容超过上限 %lu MB，已中止: %s", st.cap >> 20, name), Fmt(L"Unpacked contents exceed the limit of %lu MB; stopped: %s", st.cap >> 20, name));
      return false;
    }
    if (!writer.Hand(st.buffer.data(), static_cast<size_t>(n))) {
      unzCloseCurrentFile(st.zip);
      return false;
    }
    written += n;
  }
  // Closing checks the CRC and that the whole declared size came out.
  bool intact = unzCloseCurrentFile(st.zip) == UNZ_OK && written == info.uncompressed_size;
  writer.End(intact);
  if (!intact) {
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
  std::wstring staging = options.stagingPath.empty() ? zipPath + L".partial" : options.stagingPath;
  uint32_t error = 0;
  if (!DeleteFileChecked(staging, &error))
    return Failure(Fmt(L"无法创建压缩包: %s（错误 %lu）", zipPath, error), Fmt(L"Cannot create the archive: %s (error %lu)", zipPath, error), error);

  PackState st;
  st.options = &options;
  st.skipA = text::Upper(zipPath);
  st.skipB = text::Upper(staging);
  std::wstring root = options.rootInArchive;
  std::replace(root.begin(), root.end(), L'\\', L'/');
  while (!root.empty() && root.back() == L'/') root.pop_back();
  if (!root.empty()) {
    PackItem rootItem;
    rootItem.entryName = root;
    rootItem.path = folder;
    rootItem.entry.isFolder = true;
    rootItem.entry.attributes = os::kAttrDirectory;
    st.items.push_back(rootItem);
  }
  if (!CollectTree(st, folder, root)) return st.result;

  SeamIo io;
  zlib_filefunc64_def functions = SeamFunctions(&io);
  zipFile zip = zipOpen2_64(staging.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (!zip)
    return Failure(Fmt(L"无法创建压缩包: %s（错误 %lu）", zipPath, io.openError), Fmt(L"Cannot create the archive: %s (error %lu)", zipPath, io.openError), io.openError);
  size_t files = 0;
  for (const PackItem& item : st.items) files += item.entry.isFolder ? 0 : 1;
  size_t workers = options.threads ? options.threads : std::thread::hardware_concurrency();
  workers = std::clamp<size_t>(std::min(workers, files), 1, 8);
  PackPipeline pipeline(st, workers);
  if (pipeline.workers() == 0)
    st.result = Failure(Fmt(L"无法创建压缩包: %s（无法启动线程）", zipPath), Fmt(L"Cannot create the archive: %s (no thread could be started)", zipPath));
  else
    st.result.ok = pipeline.WriteAll(zip);
  pipeline.Stop();
  bool closed = zipClose(zip, nullptr) == ZIP_OK;
  if (st.result.ok && !closed) st.result = Failure(Fmt(L"写入压缩包失败: %s", zipPath), Fmt(L"Failed to write the archive: %s", zipPath));
  if (st.result.ok && options.verify) {
    ZipResult back = ZipVerifyArchive(staging);
    if (!back.ok) {
      back.skipped = st.result.skipped;
      st.result = back;
    }
  }
  if (st.result.ok && !os::os().files().Move(staging, zipPath, !options.newFileOnly, &error))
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
  // The count the central directory gives is checked before anything is written: an archive
  // that says it holds too many entries never gets a staging folder. (The walk below counts
  // again, for a directory whose count does not say.)
  unz_global_info64 global{};
  if (st.zip && unzGetGlobalInfo64(st.zip, &global) == UNZ_OK && global.number_entry > kZipMaxUnpackEntries) {
    unzClose(st.zip);
    return Failure(Fmt(L"压缩包条目过多（超过 %llu 个），已拒绝", kZipMaxUnpackEntries),
                   Fmt(L"Too many archive entries (over %llu); refused", kZipMaxUnpackEntries));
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
    UnpackWriter writer(st.staging);
    int rc = UNZ_OK;
    if (!writer.started()) {
      st.result = Failure(Fmt(L"无法解压: %s（无法启动线程）", zipPath), Fmt(L"Cannot unpack: %s (no thread could be started)", zipPath));
    } else {
      rc = unzGoToFirstFile(st.zip);
      uint64_t entries = 0;
      while (rc == UNZ_OK) {
        // Many tiny entries cost time and folder entries that the byte cap does not count.
        if (++entries > kZipMaxUnpackEntries) {
          st.result = Failure(Fmt(L"压缩包条目过多（超过 %llu 个），已拒绝", kZipMaxUnpackEntries),
                              Fmt(L"Too many archive entries (over %llu); refused", kZipMaxUnpackEntries));
          break;
        }
        if (!UnpackEntry(st, writer)) break;
        rc = unzGoToNextFile(st.zip);
      }
      if (st.result.ok && rc != UNZ_END_OF_LIST_OF_FILE)
        st.result = Failure(Fmt(L"压缩包已损坏或不是 zip 文件: %s", zipPath), Fmt(L"The archive is damaged or not a zip file: %s", zipPath));
      // A failed write comes before whatever the reading side stopped at: it was an earlier entry.
      writer.Finish(&st.result);
    }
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
