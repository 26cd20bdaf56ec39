// The byte layouts of the extended handle table and of an object-name answer, decoded (and,
// for the simulated PC and tests, encoded) in plain code.
//
// A 64-bit process receives pointer-sized fields of 8 bytes (a 16-byte header, 40-byte
// entries); a 32-bit process receives 4-byte fields (8-byte header, 28-byte entries), also on
// 64-bit Windows, where the WOW64 layer converts the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/os_handles.h"

namespace os {

enum class HandleLayout { Bits32, Bits64 };

// The layout of this process's own pointer size.
constexpr HandleLayout NativeHandleLayout() {
  return sizeof(void*) == 8 ? HandleLayout::Bits64 : HandleLayout::Bits32;
}

size_t HandleTableHeaderBytes(HandleLayout layout);
size_t HandleTableEntryBytes(HandleLayout layout);

// Decodes a filled buffer. validBytes is what the system reported as written (0: unknown,
// the whole buffer counts). Never reads past the buffer: a count larger than the entries
// the buffer holds is cut to those entries.
void DecodeHandleTable(const uint8_t* buffer, size_t bufferBytes, size_t validBytes,
                       HandleLayout layout, SystemHandleTable* table);

// The buffer as the system would fill it; reportedCount may exceed entries (a lying count).
std::vector<uint8_t> EncodeHandleTable(const std::vector<SystemHandleEntry>& entries,
                                       uint64_t reportedCount, HandleLayout layout);

// The growth rule: a zero-filled buffer of initialBytes, doubled on each "length mismatch"
// answer until the call gives another answer. query(buffer, size, *returnedBytes) returns
// the status. An allocation that fails ends the loop with allocationFailed.
using HandleTableQuery = std::function<int32_t(uint8_t* buffer, uint64_t size,
                                               uint64_t* returnedBytes)>;
SystemHandleTable ReadHandleTableGrowing(const HandleTableQuery& query, uint64_t initialBytes,
                                         HandleLayout layout,
                                         uint64_t maxBytes = UINT64_MAX);

// An object-name answer (a counted UTF-16 string header followed by its text in the same
// buffer). bufferAddress is the address the system saw the buffer at; the text pointer must
// point into the buffer. The length counts bytes and there need not be a terminator. Empty
// text when the pointer is null, the length 0 or the text would lie outside the buffer.
std::wstring DecodeObjectName(const uint8_t* buffer, size_t bufferBytes, uint64_t bufferAddress,
                              HandleLayout layout);
std::vector<uint8_t> EncodeObjectName(const std::u16string& name, uint64_t bufferAddress,
                                      size_t bufferBytes, HandleLayout layout,
                                      bool terminator);

}  // namespace os
