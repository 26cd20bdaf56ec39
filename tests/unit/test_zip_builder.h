// Builds zip bytes entry by entry for tests of hostile archives: names, declared sizes and
// flags exactly as given, which no well-behaved packer would write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

struct TestZipEntry {
  std::string name;      // raw bytes of the name
  std::string data;      // uncompressed contents
  // When set, the payload is raw deflate and the written method is 8; otherwise the data is stored
  // as is, with method 0.
  bool deflate = false;
  uint16_t flags = 0x0800;                // UTF-8 names
  int64_t declaredSize = -1;              // uncompressed size written; -1 = the real one
  int method = -1;                        // method number written; -1 = stored or deflate
};

// Negative window bits produce raw deflate with no zlib header or checksum, which is the form zip
// payloads carry. The output is sized by deflateBound, so a single Z_FINISH call completes, and
// the result is cut to total_out.
inline std::string TestZipDeflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Each entry writes a local header followed by its payload into body, plus a matching central
// header. The central directory follows the bodies, then the end record. Numbers are
// little-endian. The CRC and the real stored size always describe the actual data, and only the
// uncompressed size and the method can be falsified.
inline std::string TestZipBytes(const std::vector<TestZipEntry>& entries) {
  auto u16 = [](std::string& s, uint32_t v) { s += char(v & 0xFF); s += char((v >> 8) & 0xFF); };
  auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xFFFF); u16(s, v >> 16); };
  std::string body, central;
  for (const TestZipEntry& e : entries) {
    std::string payload = e.deflate ? TestZipDeflate(e.data) : e.data;
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size());
    uint32_t size = e.declaredSize >= 0 ? uint32_t(e.declaredSize) : uint32_t(e.data.size());
    // Taken before the local header is appended, so the central header points at the start of that
    // entry.
    uint32_t offset = uint32_t(body.size());
    auto header = [&](std::string& s, bool centralHeader) {
      u32(s, centralHeader ? 0x02014b50 : 0x04034b50);
      // The central header alone carries a version-made-by field ahead of the shared
      // version-needed 20.
      if (centralHeader) u16(s, 0x0014);
      u16(s, 20);
      u16(s, e.flags);
      u16(s, e.method >= 0 ? uint32_t(e.method) : e.deflate ? 8 : 0);
      u16(s, 0);
      u16(s, 0x21);  // 1980-01-01
      u32(s, crc);
      u32(s, uint32_t(payload.size()));
      u32(s, size);
      u16(s, uint32_t(e.name.size()));
      u16(s, 0);
      if (centralHeader) {
        // Comment length, disk number, internal and external attributes are all zero, followed by
        // the offset of the entry's local header.
        u16(s, 0); u16(s, 0); u16(s, 0); u32(s, 0); u32(s, offset);
      }
      s += e.name;
    };
    header(body, false);
    body += payload;
    header(central, true);
  }
  std::string out = body + central;
  // The end record gives zero disk numbers, the entry count twice, the central size, and the
  // central offset, which equals the body size because the central directory follows the body
  // directly.
  u32(out, 0x06054b50);
  u16(out, 0); u16(out, 0);
  u16(out, uint32_t(entries.size())); u16(out, uint32_t(entries.size()));
  u32(out, uint32_t(central.size())); u32(out, uint32_t(body.size()));
  u16(out, 0);
  return out;
}
