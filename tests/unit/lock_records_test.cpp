// The lock libraries' records, written here byte by byte at the offsets of the maker's
// structures: the simulated libraries build theirs with the product's own encoders, so only
// bytes laid out independently show a field read from the wrong place.
#include "os/lock_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Places raw bytes at a fixed offset of a zeroed buffer.
struct Layout {
  explicit Layout(size_t size) : bytes(size, '\0') {}
  Layout& At(size_t offset, const std::string& raw) {
    bytes.replace(offset, raw.size(), raw);
    return *this;
  }
  std::string bytes;
};

std::string Raw(const char* s, size_t n) { return std::string(s, n); }

}  // namespace

TEST(LockRecordLayout, O4RecordOf92Bytes) {
  const std::string handWritten = Layout(92)
                                      .At(0, Raw("\x07\x00\x00\x00", 4))            // index 7
                                      .At(4, Raw("\x34\x12\x00\x00", 4))            // version 0x1234
                                      .At(8, "N4DEV-01")                            // device id
                                      .At(16, Raw("\x03\x00\x00\x00", 4))           // ATR length 3
                                      .At(20, Raw("\x3B\x9F\x11", 3))               // ATR
                                      .At(84, Raw("\xAA\xBB\xCC\xDD\xEE\xFF\x01\x02", 8))  // library's own
                                      .bytes;
  auto r = os::DecodeO4Record(handWritten);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index, 7u);
  EXPECT_EQ(r->version, 0x1234u);
  EXPECT_EQ(r->deviceId, "N4DEV-01");
  EXPECT_EQ(r->atr, Raw("\x3B\x9F\x11", 3));
  // The simulated library's record is the same bytes, less the library's own handle.
  os::O4Record fields{7, 0x1234, "N4DEV-01", Raw("\x3B\x9F\x11", 3)};
  EXPECT_EQ(os::EncodeO4Record(fields), Layout(handWritten.size()).At(0, handWritten.substr(0, 84)).bytes);
  EXPECT_FALSE(os::DecodeO4Record(handWritten.substr(0, 91)));
}

TEST(LockRecordLayout, NvaContextOf56Bytes) {
  const std::string handWritten = Layout(56)
                                      .At(0, Raw("\x38\x00\x00\x00", 4))  // its size, 56
                                      .At(4, Raw("\x02\x00\x00\x00", 4))  // index 2
                                      .At(8, "SER00042")
                                      .At(16, "VENDOR-D")
                                      .At(24, "DEV12345")
                                      .bytes;
  auto c = os::DecodeNvaContext(handWritten);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->index, 2u);
  EXPECT_EQ(c->serial, "SER00042");
  EXPECT_EQ(c->vendorDescription, "VENDOR-D");
  EXPECT_EQ(c->developerId, "DEV12345");
  EXPECT_EQ(os::EncodeNvaContext({2, "SER00042", "VENDOR-D", "DEV12345"}), handWritten);
  EXPECT_EQ(os::EmptyNvaContext(), Layout(56).At(0, Raw("\x38\x00\x00\x00", 4)).bytes);
}

TEST(LockRecordLayout, PellinRecordAndDeviceInformation) {
  const std::string path = "\\\\?\\hid#vid_0a89&pid_0030#7&2f1b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const std::string record = Layout(288)
                                 .At(0, Raw("\x30\x00\x0A\x89", 4))    // product id 0x890A0030
                                 .At(4, "0123456789ABCDEF")            // serial, 16 bytes
                                 .At(20, Raw("\x05\x00\x00\x00", 4))   // protocol id 5
                                 .At(24, Raw("\x11\x22\x33\x44", 4))   // location id 0x44332211
                                 .At(28, path)                         // USB path, ANSI
                                 .bytes;
  auto r = os::DecodePlRecord(record);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->productId, 0x890A0030u);
  EXPECT_EQ(r->serial, "0123456789ABCDEF");
  EXPECT_EQ(r->protocolId, 5u);
  EXPECT_EQ(r->locationId, 0x44332211u);
  EXPECT_EQ(r->usbPath, path);
  EXPECT_EQ(os::EncodePlRecord({0x890A0030u, "0123456789ABCDEF", 5, 0x44332211u, path}), record);

  const std::string info = Layout(44)
                               .At(0, Raw("\x00\x5E\xD0\x65", 4))    // production time
                               .At(4, Raw("\x00\x10\x00\x00", 4))    // total capacity 4096
                               .At(8, Raw("\x00\x08\x00\x00", 4))    // free capacity 2048
                               .At(12, Raw("\x03\x01\x00\x00", 4))   // version 0x103
                               .At(16, Raw("\x09\x00\x00\x00", 4))   // upgrade code 9
                               .At(20, Raw("\x01", 1))               // upgrade control
                               .At(21, Raw("\x80", 1))               // status flags
                               .At(24, "FEDCBA9876543210")           // serial
                               .bytes;
  auto d = os::DecodePlDeviceInfo(info);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->productionTime, 0x65D05E00u);
  EXPECT_EQ(d->totalCapacity, 4096u);
  EXPECT_EQ(d->freeCapacity, 2048u);
  EXPECT_EQ(d->version, 0x103u);
  EXPECT_EQ(d->upgradeCode, 9u);
  EXPECT_EQ(d->upgradeControl, 1u);
  EXPECT_EQ(d->statusFlags, 0x80u);
  EXPECT_EQ(d->serial, "FEDCBA9876543210");
  os::PlDeviceInfo fields;
  fields.productionTime = 0x65D05E00u;
  fields.totalCapacity = 4096;
  fields.freeCapacity = 2048;
  fields.version = 0x103;
  fields.upgradeCode = 9;
  fields.upgradeControl = 1;
  fields.statusFlags = 0x80;
  fields.serial = "FEDCBA9876543210";
  EXPECT_EQ(os::EncodePlDeviceInfo(fields), info);
}
