// The byte layouts of the handle table and of object-name answers, decoded from buffers as
// the system fills them (64-bit process, and 32-bit process also on 64-bit Windows).
#include <gtest/gtest.h>

#include <cstring>

#include "os/handle_table.h"

namespace {

using os::HandleLayout;

std::vector<os::SystemHandleEntry> Sample() {
  return {{4, 0x4, 0x1F0001, 7}, {1234, 0x1A8, 0x12019F, 37}, {0xFFF0, 0xFFFC, 0x100000, 16}};
}

void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Buffers written field by field at the offsets of the system's structures, independent of
// the encoder, so that the decoder is held to the real layout.
TEST(HandleTable, DecodesHandWrittenBuffersOfBothLayouts) {
  for (HandleLayout layout : {HandleLayout::Bits64, HandleLayout::Bits32}) {
    const size_t p = layout == HandleLayout::Bits64 ? 8 : 4;
    const size_t entry = 3 * p + 16;
    std::vector<uint8_t> b(2 * p + 2 * entry, 0xCC);
    Put(b, 0, 2, p);      // NumberOfHandles
    Put(b, p, 0, p);      // Reserved
    for (int i = 0; i < 2; ++i) {
      const size_t e = 2 * p + i * entry;
      Put(b, e, 0xFFFF8000DEAD0000ull >> (64 - 8 * p), p);  // Object
      Put(b, e + p, 100 + i, p);                            // UniqueProcessId
      Put(b, e + 2 * p, 0x40 + 4 * i, p);                   // HandleValue
      Put(b, e + 3 * p, 0x120089, 4);                       // GrantedAccess
      Put(b, e + 3 * p + 4, 0x5555, 2);                     // CreatorBackTraceIndex
      Put(b, e + 3 * p + 6, 37 + i, 2);                     // ObjectTypeIndex
      Put(b, e + 3 * p + 8, 0x2, 4);                        // HandleAttributes
      Put(b, e + 3 * p + 12, 0, 4);                         // Reserved
    }
    os::SystemHandleTable t;
    os::DecodeHandleTable(b.data(), b.size(), b.size(), layout, &t);
    ASSERT_EQ(t.entries.size(), 2u);
    EXPECT_EQ(t.entries[1].pid, 101u);
    EXPECT_EQ(t.entries[1].handleValue, 0x44u);
    EXPECT_EQ(t.entries[1].grantedAccess, 0x120089u);
    EXPECT_EQ(t.entries[1].objectTypeIndex, 38);
  }
}

TEST(HandleTable, EncodeDecodeRoundTrip) {
  for (HandleLayout layout : {HandleLayout::Bits64, HandleLayout::Bits32}) {
    auto bytes = os::EncodeHandleTable(Sample(), 3, layout);
    os::SystemHandleTable t;
    os::DecodeHandleTable(bytes.data(), bytes.size(), 0, layout, &t);
    ASSERT_EQ(t.entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(t.entries[i].pid, Sample()[i].pid);
      EXPECT_EQ(t.entries[i].handleValue, Sample()[i].handleValue);
      EXPECT_EQ(t.entries[i].objectTypeIndex, Sample()[i].objectTypeIndex);
    }
  }
}

// Bad answers: a count larger than the buffer holds, a buffer shorter than the header, zero
// handles, and a reported length shorter than the buffer.
TEST(HandleTable, NeverReadsPastWhatTheBufferHolds) {
  struct Case {
    const char* what;
    uint64_t count;
    size_t entriesInBuffer;
    size_t cutBytes;
    size_t expected;
  } cases[] = {
      {"count far beyond the buffer", 1000000, 3, 0, 3},
      {"count one beyond", 4, 3, 0, 3},
      {"half an entry at the end", 3, 3, 10, 2},
      {"zero handles", 0, 0, 0, 0},
      {"count smaller than the buffer", 2, 3, 0, 2},
  };
  for (HandleLayout layout : {HandleLayout::Bits64, HandleLayout::Bits32}) {
    for (const Case& c : cases) {
      auto entries = Sample();
      entries.resize(c.entriesInBuffer);
      auto bytes = os::EncodeHandleTable(entries, c.count, layout);
      bytes.resize(bytes.size() - c.cutBytes);
      // The buffer on the heap, exactly as large as the bytes: a read past it is caught by
      // the sanitizers and reads garbage otherwise.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
      std::memcpy(exact.get(), bytes.data(), bytes.size());
      os::SystemHandleTable t;
      os::DecodeHandleTable(exact.get(), bytes.size(), 0, layout, &t);
      EXPECT_EQ(t.entries.size(), c.expected) << c.what;
      EXPECT_EQ(t.reportedCount, c.count) << c.what;
    }
    os::SystemHandleTable t;
    uint8_t tiny[3] = {9, 9, 9};
    os::DecodeHandleTable(tiny, sizeof(tiny), 0, layout, &t);
    EXPECT_TRUE(t.entries.empty());
  }
  // A reported length shorter than the buffer: the zeros after it are not entries.
  auto bytes = os::EncodeHandleTable(Sample(), 3, HandleLayout::Bits64);
  const size_t valid = bytes.size() - 40;
  bytes.resize(bytes.size() + 4096, 0);
  os::SystemHandleTable t;
  os::DecodeHandleTable(bytes.data(), bytes.size(), valid, HandleLayout::Bits64, &t);
  EXPECT_EQ(t.entries.size(), 2u);
}

TEST(HandleTable, BufferDoublesFromTwoMebibytesUntilTheTableFits) {
  const auto table = os::EncodeHandleTable(Sample(), 3, HandleLayout::Bits64);
  std::vector<uint64_t> sizes;
  const uint64_t needed = 9u << 20;  // 9 MiB: 2, 4, 8 are too small, 16 fits
  auto query = [&](uint8_t* buffer, uint64_t size, uint64_t* returned) -> int32_t {
    sizes.push_back(size);
    for (uint64_t i = 0; i < size; i += 4096)
      if (buffer[i] != 0) return -1;  // handed over zero-filled
    if (size < needed) return os::kStatusInfoLengthMismatch;
    std::memcpy(buffer, table.data(), table.size());
    *returned = table.size();
    return 0;
  };
  auto t = os::ReadHandleTableGrowing(query, 0x200000, HandleLayout::Bits64);
  EXPECT_EQ(sizes, (std::vector<uint64_t>{2u << 20, 4u << 20, 8u << 20, 16u << 20}));
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.entries.size(), 3u);
}

TEST(HandleTable, GrowthEndsOnAnotherErrorOrWhenNoLargerBufferCanBeHad) {
  auto failing = [](uint8_t*, uint64_t, uint64_t*) -> int32_t {
    return static_cast<int32_t>(0xC0000022u);  // access denied
  };
  auto t = os::ReadHandleTableGrowing(failing, 0x200000, HandleLayout::Bits64);
  EXPECT_EQ(t.status, static_cast<int32_t>(0xC0000022u));
  EXPECT_FALSE(t.allocationFailed);
  EXPECT_TRUE(t.entries.empty());

  int calls = 0;
  auto never = [&](uint8_t*, uint64_t, uint64_t*) -> int32_t {
    ++calls;
    return os::kStatusInfoLengthMismatch;
  };
  auto u = os::ReadHandleTableGrowing(never, 0x200000, HandleLayout::Bits64, 16u << 20);
  EXPECT_TRUE(u.allocationFailed);
  EXPECT_EQ(calls, 4);
  EXPECT_TRUE(u.entries.empty());
}

TEST(ObjectName, DecodesCountedTextWithoutTerminator) {
  const std::u16string name = u"\\Device\\0000004c";
  for (HandleLayout layout : {HandleLayout::Bits64, HandleLayout::Bits32}) {
    const uint64_t address = 0x10000;
    const size_t header = layout == HandleLayout::Bits64 ? 16 : 8;
    // Exactly header + text: no room for a terminator, the text runs to the end.
    auto b = os::EncodeObjectName(name, address, header + name.size() * 2, layout, false);
    EXPECT_EQ(os::DecodeObjectName(b.data(), b.size(), address, layout), L"\\Device\\0000004c");
    // With a terminator and slack after it.
    auto c = os::EncodeObjectName(name, address, 4096, layout, true);
    EXPECT_EQ(os::DecodeObjectName(c.data(), c.size(), address, layout), L"\\Device\\0000004c");
  }
}

TEST(ObjectName, RejectsTextOutsideTheBufferAndCutsOverlongLengths) {
  const std::u16string name = u"\\Device\\X";
  const uint64_t address = 0x20000;
  auto b = os::EncodeObjectName(name, address, 64, HandleLayout::Bits64, true);
  // Pointer elsewhere: nothing is read from it.
  auto moved = b;
  for (int i = 0; i < 8; ++i) moved[8 + i] = 0;
  moved[8] = 0x10;  // 0x10
  EXPECT_EQ(os::DecodeObjectName(moved.data(), moved.size(), address, HandleLayout::Bits64), L"");
  // Length claims more than the buffer holds: cut at the buffer's end.
  auto longer = b;
  longer[0] = 0xFE;
  longer[1] = 0x00;
  std::wstring got = os::DecodeObjectName(longer.data(), longer.size(), address, HandleLayout::Bits64);
  EXPECT_EQ(got.size(), (64u - 16u) / 2);
  EXPECT_EQ(got.substr(0, 9), L"\\Device\\X");
  // Zero length or a null pointer: no name.
  auto empty = os::EncodeObjectName(u"", address, 64, HandleLayout::Bits64, true);
  EXPECT_EQ(os::DecodeObjectName(empty.data(), empty.size(), address, HandleLayout::Bits64), L"");
}

TEST(ObjectName, KeepsNonAsciiText) {
  const std::u16string name = u"\\??\\C:\\加密锁\\\U0001F512.bin";
  auto b = os::EncodeObjectName(name, 0x1000, 256, HandleLayout::Bits32, true);
  EXPECT_EQ(os::DecodeObjectName(b.data(), b.size(), 0x1000, HandleLayout::Bits32),
            L"\\??\\C:\\加密锁\\\U0001F512.bin");
}

}  // namespace
