// The Win32 file stream, shared by the stream area and verification (which hashes and
// checks the signature through the very handle it keeps open).
#pragma once

#include <windows.h>

#include "os/Os.h"
#include "os/win32/handles.h"

namespace win32 {

class Win32FileStream : public os::FileStream {
 public:
  explicit Win32FileStream(HANDLE h) : h_(h) {}
  bool Read(void* buffer, size_t size, size_t* got, uint32_t* error) override;
  bool Write(const void* data, size_t size, uint32_t* error) override;
  bool Seek(int64_t offset, os::SeekFrom from, uint64_t* position, uint32_t* error) override;
  std::optional<uint64_t> Size(uint32_t* error) override;
  bool Close(uint32_t* error) override;
  HANDLE handle() const { return h_.get(); }

 private:
  Handle h_;
  bool wrote_ = false;
};

// Opens a stream; nullptr with *error on failure.
std::unique_ptr<Win32FileStream> OpenFileStream(const std::wstring& path, os::StreamMode mode,
                                                uint32_t* error);

}  // namespace win32
