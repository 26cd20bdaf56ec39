/*
 * Wraps file-system calls: listing by pattern, attributes and size, folder and file removal,
 * moves, whole and prefix reads, and writes that replace, append or create only new files, plus
 * disk space. Failures return false or nullopt, with the Win32 code written through an optional
 * error pointer. Every open handle is owned by Handle or FindHandle, so it closes on each return
 * path. All writes go through WriteAllBytes.
 */
#include <windows.h>

#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace win32 {

namespace {
// The error pointer may be null when the caller does not want the code.
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}
// Reads GetLastError, so it must run straight after the failing call, before anything else can
// change that value.
bool Fail(uint32_t* error) {
  SetErr(error, GetLastError());
  return false;
}
bool WriteAllBytes(HANDLE h, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Chunks of at most 1 MiB keep each count within a DWORD, e.g. 2.5 MiB goes out as 1, 1 and
    // 0.5 MiB; a write of zero bytes counts as failure, so the loop cannot spin.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}
}  // namespace

std::optional<std::vector<os::FileEntry>> Win32Files::Find(const std::wstring& pattern,
                                                           uint32_t* error) {
  WIN32_FIND_DATAW data;
  FindHandle h(FindFirstFileW(pattern.c_str(), &data));
  // A pattern that matches nothing also fails FindFirstFileW and gives nullopt with its error.
  if (!h) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  std::vector<os::FileEntry> out;
  do {
    os::FileEntry e;
    e.name = data.cFileName;
    e.attributes = data.dwFileAttributes;
    e.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The size and the last write time are both joined from high and low 32-bit halves; the time
    // stays in raw FILETIME units.
    e.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    e.lastWriteTime = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                      data.ftLastWriteTime.dwLowDateTime;
    out.push_back(std::move(e));
  } while (FindNextFileW(h.get(), &data));
  return out;
}

std::optional<uint32_t> Win32Files::Attributes(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  // The error code of a failed lookup is not kept.
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return a;
}

std::optional<uint64_t> Win32Files::Size(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // A folder has no size here and gives nullopt.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool Win32Files::CreateFolder(const std::wstring& path, uint32_t* error) {
  return CreateDirectoryW(path.c_str(), nullptr) ? true : Fail(error);
}

bool Win32Files::RemoveFolder(const std::wstring& path, uint32_t* error) {
  return RemoveDirectoryW(path.c_str()) ? true : Fail(error);
}

bool Win32Files::Delete(const std::wstring& path, uint32_t* error) {
  return DeleteFileW(path.c_str()) ? true : Fail(error);
}

bool Win32Files::Move(const std::wstring& from, const std::wstring& to, bool replace,
                      uint32_t* error) {
  // COPY_ALLOWED lets a move across volumes become copy and delete, and WRITE_THROUGH returns only
  // once that copy is flushed; without replace, an existing target makes the move fail.
  DWORD flags = MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if (replace) flags |= MOVEFILE_REPLACE_EXISTING;
  return MoveFileExW(from.c_str(), to.c_str(), flags) ? true : Fail(error);
}

std::optional<std::string> Win32Files::ReadAll(const std::wstring& path, uint32_t* error) {
  // Read, write and delete sharing lets a file that others hold open still be read.
  Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h.get(), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}

std::optional<std::string> Win32Files::ReadPrefix(const std::wstring& path, size_t maxBytes,
                                                  uint32_t* error) {
  Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  DWORD got = 0;
  // Each read asks only for what remains below maxBytes, e.g. 100000 reads 65536 then 34464; a
  // maxBytes of 0 returns an empty string.
  while (out.size() < maxBytes &&
         ReadFile(h.get(), buf, static_cast<DWORD>(std::min<size_t>(sizeof buf, maxBytes - out.size())),
                  &got, nullptr) &&
         got > 0)
    out.append(buf, got);
  return out;
}

bool Win32Files::WriteAll(const std::wstring& path, const std::string& bytes, uint32_t* error) {
  // CREATE_ALWAYS truncates an existing file or creates it; others may read it meanwhile but not
  // write.
  Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Fail(error);
  // A failed write leaves the file truncated, holding whatever was written before the failure.
  return WriteAllBytes(h.get(), bytes) ? true : Fail(error);
}

bool Win32Files::Append(const std::wstring& path, const std::string& bytes, uint32_t* error) {
  // Shared for reading and writing, so a collector or editor can read the file meanwhile.
  Handle h(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // OPEN_ALWAYS creates a missing file, and FILE_APPEND_DATA places every write at the end.
  if (!h) return Fail(error);
  return WriteAllBytes(h.get(), bytes) ? true : Fail(error);
}

bool Win32Files::CreateExclusive(const std::wstring& path, const std::string& bytes,
                                 uint32_t* error) {
  // CREATE_NEW fails when the file exists, and share mode 0 keeps other openers out while it is
  // written.
  Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr));
  if (!h) return Fail(error);
  return WriteAllBytes(h.get(), bytes) ? true : Fail(error);
}

bool Win32Files::DiskSpace(const std::wstring& path, uint64_t* freeBytes, uint64_t* totalBytes,
                           uint32_t* error) {
  ULARGE_INTEGER freeToCaller, total, totalFree;
  // Free space is what is available to the caller, which can be less than the volume's total free
  // space; both outputs are optional.
  if (!GetDiskFreeSpaceExW(path.c_str(), &freeToCaller, &total, &totalFree)) return Fail(error);
  if (freeBytes) *freeBytes = freeToCaller.QuadPart;
  if (totalBytes) *totalBytes = total.QuadPart;
  return true;
}

}  // namespace win32
