#include "os/handle_table.h"

#include <cstring>
#include <new>

namespace os {

namespace {

uint64_t ReadField(const uint8_t* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

void WriteField(uint8_t* p, size_t bytes, uint64_t v) {
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t PointerBytes(HandleLayout layout) { return layout == HandleLayout::Bits64 ? 8 : 4; }

// UTF-16 code units to wide text (UTF-16 on Windows, UTF-32 elsewhere).
std::wstring FromUtf16Units(const uint8_t* p, size_t units) {
  std::wstring out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = static_cast<uint32_t>(ReadField(p + 2 * i, 2));
    if constexpr (sizeof(wchar_t) == 4) {
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
        uint32_t d = static_cast<uint32_t>(ReadField(p + 2 * (i + 1), 2));
        if (d >= 0xDC00 && d < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
          ++i;
        }
      }
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

}  // namespace

size_t HandleTableHeaderBytes(HandleLayout layout) { return 2 * PointerBytes(layout); }

size_t HandleTableEntryBytes(HandleLayout layout) {
  // Object, process id, handle value (pointer-sized), access, back-trace index, type index,
  // attributes, reserved.
  return 3 * PointerBytes(layout) + 4 + 2 + 2 + 4 + 4;
}

void DecodeHandleTable(const uint8_t* buffer, size_t bufferBytes, size_t validBytes,
                       HandleLayout layout, SystemHandleTable* table) {
  table->entries.clear();
  table->reportedCount = 0;
  if (validBytes == 0 || validBytes > bufferBytes) validBytes = bufferBytes;
  const size_t header = HandleTableHeaderBytes(layout);
  if (!buffer || validBytes < header) return;
  const size_t ptr = PointerBytes(layout);
  const uint64_t count = ReadField(buffer, ptr);
  table->reportedCount = count;
  const size_t entryBytes = HandleTableEntryBytes(layout);
  const uint64_t fits = (validBytes - header) / entryBytes;
  const uint64_t n = count < fits ? count : fits;
  table->entries.resize(static_cast<size_t>(n));
  const uint8_t* e = buffer + header;
  for (uint64_t i = 0; i < n; ++i, e += entryBytes) {
    SystemHandleEntry& out = table->entries[static_cast<size_t>(i)];
    out.pid = ReadField(e + ptr, ptr);
    out.handleValue = ReadField(e + 2 * ptr, ptr);
    out.grantedAccess = static_cast<uint32_t>(ReadField(e + 3 * ptr, 4));
    out.objectTypeIndex = static_cast<uint16_t>(ReadField(e + 3 * ptr + 6, 2));
  }
}

std::vector<uint8_t> EncodeHandleTable(const std::vector<SystemHandleEntry>& entries,
                                       uint64_t reportedCount, HandleLayout layout) {
  const size_t ptr = PointerBytes(layout);
  const size_t entryBytes = HandleTableEntryBytes(layout);
  std::vector<uint8_t> out(HandleTableHeaderBytes(layout) + entries.size() * entryBytes, 0);
  WriteField(out.data(), ptr, reportedCount);
  uint8_t* e = out.data() + HandleTableHeaderBytes(layout);
  for (const SystemHandleEntry& in : entries) {
    WriteField(e, ptr, 0);  // object address: not given to user mode any more
    WriteField(e + ptr, ptr, in.pid);
    WriteField(e + 2 * ptr, ptr, in.handleValue);
    WriteField(e + 3 * ptr, 4, in.grantedAccess);
    WriteField(e + 3 * ptr + 6, 2, in.objectTypeIndex);
    e += entryBytes;
  }
  return out;
}

SystemHandleTable ReadHandleTableGrowing(const HandleTableQuery& query, uint64_t initialBytes,
                                         HandleLayout layout, uint64_t maxBytes) {
  SystemHandleTable table;
  uint64_t size = initialBytes ? initialBytes : 1;
  for (;;) {
    if (size > maxBytes || size > SIZE_MAX) {
      table.allocationFailed = true;
      return table;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
    if (!buffer) {
      table.allocationFailed = true;
      return table;
    }
    uint64_t returned = 0;
    table.status = query(buffer.get(), size, &returned);
    table.bufferBytes = size;
    if (table.status == kStatusInfoLengthMismatch) {
      if (size > UINT64_MAX / 2) {
        table.allocationFailed = true;
        return table;
      }
      size *= 2;
      continue;
    }
    if (table.status >= 0)
      DecodeHandleTable(buffer.get(), static_cast<size_t>(size), static_cast<size_t>(returned),
                        layout, &table);
    return table;
  }
}

std::wstring DecodeObjectName(const uint8_t* buffer, size_t bufferBytes, uint64_t bufferAddress,
                              HandleLayout layout) {
  const size_t ptr = PointerBytes(layout);
  const size_t header = 2 * ptr;  // Length, MaximumLength, padding to the pointer, Buffer
  if (!buffer || bufferBytes < header) return {};
  const size_t length = static_cast<size_t>(ReadField(buffer, 2));
  const uint64_t text = ReadField(buffer + ptr, ptr);
  if (text == 0 || length == 0) return {};
  if (text < bufferAddress || text - bufferAddress >= bufferBytes) return {};
  const size_t offset = static_cast<size_t>(text - bufferAddress);
  size_t bytes = length;
  if (bytes > bufferBytes - offset) bytes = bufferBytes - offset;
  return FromUtf16Units(buffer + offset, bytes / 2);
}

std::vector<uint8_t> EncodeObjectName(const std::u16string& name, uint64_t bufferAddress,
                                      size_t bufferBytes, HandleLayout layout, bool terminator) {
  const size_t ptr = PointerBytes(layout);
  std::vector<uint8_t> out(bufferBytes, 0);
  const size_t header = 2 * ptr;
  const size_t bytes = name.size() * 2;
  WriteField(out.data(), 2, bytes);
  WriteField(out.data() + 2, 2, bytes + (terminator ? 2 : 0));
  WriteField(out.data() + ptr, ptr, name.empty() ? 0 : bufferAddress + header);
  for (size_t i = 0; i < name.size() && header + 2 * i + 1 < bufferBytes; ++i)
    WriteField(out.data() + header + 2 * i, 2, name[i]);
  return out;
}

}  // namespace os
