// The system handle table and object-name answers in both pointer layouts: entries never
// outnumber what the buffer holds, and a name never reaches outside its buffer.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "os/handle_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || size > 1 << 20) return 0;
  // The first bytes choose what the system "reported": written bytes and the buffer address.
  uint32_t valid = 0;
  uint32_t address = 0;
  std::memcpy(&valid, data, 4);
  std::memcpy(&address, data + 4, 4);
  const bool wide = data[8] & 1;
  const uint8_t* buffer = data + 9;
  const size_t bytes = size - 9;
  for (os::HandleLayout layout : {os::HandleLayout::Bits32, os::HandleLayout::Bits64}) {
    os::SystemHandleTable table;
    os::DecodeHandleTable(buffer, bytes, valid % (bytes + 1), layout, &table);
    const size_t header = os::HandleTableHeaderBytes(layout), entry = os::HandleTableEntryBytes(layout);
    FUZZ_CHECK(table.entries.size() <= (bytes > header ? (bytes - header) / entry : 0));
    const uint64_t base = wide ? (uint64_t{address} << 16) : address;
    FUZZ_CHECK(os::DecodeObjectName(buffer, bytes, base, layout).size() <= bytes / 2);
  }
  return 0;
}
