/*
 * Opens files through CreateFileW and wraps the handle in Win32FileStream. Its Read, Write, Seek,
 * Size and Close map onto the matching Win32 calls and report failures as Win32 error codes
 * through an optional pointer. OpenFileStream turns each stream mode into access, sharing,
 * disposition and flag values, and Win32Streams::Open only forwards to it. Close empties the
 * handle, so any call after it fails with ERROR_INVALID_HANDLE.
 */
#include "os/win32/win32_streams.h"

#include <algorithm>

#include "os/win32/Win32Os.h"

namespace win32 {

namespace {
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}
}  // namespace

std::unique_ptr<Win32FileStream> OpenFileStream(const std::wstring& path, os::StreamMode mode,
                                                uint32_t* error) {
  // The defaults describe a plain read of an existing file; each case changes only what differs.
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ, disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
  switch (mode) {
    case os::StreamMode::Read:
      // Lets other processes write, rename or delete the file while it is being read.
      share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      break;
    case os::StreamMode::ReadDenyWrite:
      // No FILE_SHARE_DELETE either: a rename would swap the file under the holder.
      share = FILE_SHARE_READ;
      break;
    case os::StreamMode::Write:
      access = GENERIC_READ | GENERIC_WRITE;
      // Creates the file, or truncates an existing one to zero length.
      disposition = CREATE_ALWAYS;
      flags = FILE_ATTRIBUTE_NORMAL;
      break;
    case os::StreamMode::WriteNew:
      access = GENERIC_READ | GENERIC_WRITE;
      // Fails if anything already exists at the path.
      disposition = CREATE_NEW;
      // On the name itself: a dangling link there fails the create instead of making its
      // target.
      flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
      break;
  }
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErr(error, GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32FileStream>(h);
}

bool Win32FileStream::Read(void* buffer, size_t size, size_t* got, uint32_t* error) {
  *got = 0;
  if (!h_) {
    SetErr(error, ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD n = 0;
  // ReadFile takes a DWORD count, so one request is capped at 1 GiB. got may be less than size,
  // and zero means end of file.
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(h_.get(), buffer, want, &n, nullptr)) {
    SetErr(error, GetLastError());
    return false;
  }
  *got = n;
  return true;
}

bool Win32FileStream::Write(const void* data, size_t size, uint32_t* error) {
  if (!h_) {
    SetErr(error, ERROR_INVALID_HANDLE);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // Writes at most 1 MiB per call and loops, since WriteFile may write fewer bytes than asked.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    DWORD written = 0;
    // A call that reports success but wrote nothing counts as a failure, since otherwise the loop
    // would never end. ERROR_WRITE_FAULT stands in when no last error is set.
    if (!WriteFile(h_.get(), p, chunk, &written, nullptr) || written == 0) {
      SetErr(error, written == 0 && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError());
      return false;
    }
    // Marks that Close must flush.
    wrote_ = true;
    p += written;
    size -= written;
  }
  return true;
}

bool Win32FileStream::Seek(int64_t offset, os::SeekFrom from, uint64_t* position,
                           uint32_t* error) {
  if (!h_) {
    SetErr(error, ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD method = from == os::SeekFrom::Begin     ? FILE_BEGIN
                 : from == os::SeekFrom::Current ? FILE_CURRENT
                                                 : FILE_END;
  LARGE_INTEGER to, now;
  to.QuadPart = offset;
  // offset may be negative for Current and End; now receives the new absolute position.
  if (!SetFilePointerEx(h_.get(), to, &now, method)) {
    SetErr(error, GetLastError());
    return false;
  }
  if (position) *position = static_cast<uint64_t>(now.QuadPart);
  return true;
}

std::optional<uint64_t> Win32FileStream::Size(uint32_t* error) {
  LARGE_INTEGER size;
  if (!h_ || !GetFileSizeEx(h_.get(), &size)) {
    SetErr(error, h_ ? GetLastError() : ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  return static_cast<uint64_t>(size.QuadPart);
}

bool Win32FileStream::Close(uint32_t* error) {
  if (!h_) {
    SetErr(error, ERROR_INVALID_HANDLE);
    return false;
  }
  bool ok = true;
  // A write that the cache accepted can still fail on its way to the disk: flush so that a
  // caller who renames a finished download knows the bytes are there.
  if (wrote_ && !FlushFileBuffers(h_.get())) {
    SetErr(error, GetLastError());
    ok = false;
  }
  // Releasing first leaves h_ empty, so the Handle does not close the handle a second time, and
  // later calls see ERROR_INVALID_HANDLE.
  HANDLE h = h_.release();
  // A flush error is kept in preference to a close error.
  if (!CloseHandle(h) && ok) {
    SetErr(error, GetLastError());
    ok = false;
  }
  return ok;
}

std::unique_ptr<os::FileStream> Win32Streams::Open(const std::wstring& path, os::StreamMode mode,
                                                   uint32_t* error) {
  return OpenFileStream(path, mode, error);
}

}  // namespace win32
