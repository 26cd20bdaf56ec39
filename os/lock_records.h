// The byte layouts the lock libraries exchange: the 92-byte O4 record, the 56-byte Nva
// context, the pl enumeration record and the 44-byte pl device information. Little-endian,
// packed. Encoders serve the scripted libraries of tests; decoders check every length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/Os.h"

namespace os {

// O4 record: index (0), version (4), device id (8, 8 bytes), ATR length (16), ATR bytes
// (20, up to 64), the library's own handle (84, 8 bytes).
struct O4Record {
  uint32_t index = 0;
  uint32_t version = 0;
  std::string deviceId;  // 8 bytes
  std::string atr;       // up to 64 bytes
};
constexpr uint32_t kO4AtrMax = 64;
std::string EncodeO4Record(const O4Record& r);
std::optional<O4Record> DecodeO4Record(const std::string& bytes);

// Nva context: size (0), index (4), serial (8), vendor description (16), developer id (24),
// each 8 bytes, then the library's own state.
struct NvaContext {
  uint32_t index = 0;
  std::string serial, vendorDescription, developerId;  // 8 bytes each
};
std::string EncodeNvaContext(const NvaContext& c);  // with the size word set
std::string EmptyNvaContext();                      // zeroed, the size word set
std::optional<NvaContext> DecodeNvaContext(const std::string& bytes);

// pl record: product id (0), serial (4, 16 bytes), protocol id (20), location id (24), USB
// path (28, ANSI text of up to 260 bytes).
struct PlRecord {
  uint32_t productId = 0;
  std::string serial;  // 16 bytes
  uint32_t protocolId = 0, locationId = 0;
  std::string usbPath;  // ANSI bytes, without its terminator
};
constexpr uint32_t kPlUsbPathMax = 260;
std::string EncodePlRecord(const PlRecord& r);
std::optional<PlRecord> DecodePlRecord(const std::string& bytes);

// pl device information: production time (0), total (4) and free capacity (8), version (12),
// upgrade code (16), upgrade control (20), status flags (21), serial (24, 16 bytes).
struct PlDeviceInfo {
  uint32_t productionTime = 0, totalCapacity = 0, freeCapacity = 0, version = 0, upgradeCode = 0;
  uint8_t upgradeControl = 0, statusFlags = 0;
  std::string serial;  // 16 bytes
};
std::string EncodePlDeviceInfo(const PlDeviceInfo& i);
std::optional<PlDeviceInfo> DecodePlDeviceInfo(const std::string& bytes);

// Little-endian words, for decoders of library answers.
uint32_t ReadU32(const std::string& bytes, size_t at);
uint16_t ReadU16(const std::string& bytes, size_t at);
void WriteU32(std::string& bytes, size_t at, uint32_t value);

}  // namespace os
