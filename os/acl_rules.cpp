#include "os/acl_rules.h"

#include <cstring>

namespace os {

namespace {

constexpr uint8_t kAllowed = 0x00, kDenied = 0x01, kAllowedObject = 0x05, kDeniedObject = 0x06,
                  kDeniedCallback = 0x0A, kDeniedCallbackObject = 0x0C;
constexpr uint8_t kInheritOnly = 0x08;
constexpr uint32_t kObjectTypePresent = 0x1, kInheritedObjectTypePresent = 0x2;
constexpr size_t kGuid = 16;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A SID at p within n bytes: revision 1, then its sub-authority count, 6 bytes of authority,
// 4 bytes per sub-authority.
bool SidFits(const uint8_t* p, size_t n, size_t* sidSize) {
  if (n < 8 || p[0] != 1) return false;
  *sidSize = 8 + 4 * static_cast<size_t>(p[1]);
  return *sidSize <= n;
}

}  // namespace

bool AclLetsOthersChange(const uint8_t* acl, size_t size, uint32_t changingRights,
                         const std::function<bool(const uint8_t*, size_t, bool)>& trusted) {
  if (!acl) return true;  // a null DACL grants everyone everything
  if (size < 8) return true;
  const size_t aclSize = U16(acl + 2), count = U16(acl + 4);
  if (aclSize < 8 || aclSize > size) return true;
  size_t at = 8;
  for (size_t i = 0; i < count; ++i) {
    if (at + 4 > aclSize) return true;
    const uint8_t type = acl[at], flags = acl[at + 1];
    const size_t aceSize = U16(acl + at + 2);
    if (aceSize < 4 || at + aceSize > aclSize) return true;
    const uint8_t* ace = acl + at;
    at += aceSize;
    if (type == kDenied || type == kDeniedObject || type == kDeniedCallback || type == kDeniedCallbackObject)
      continue;  // deny entries take away
    if (type != kAllowed && type != kAllowedObject) return true;  // cannot be read: counts as granting
    if (aceSize < 8) return true;
    const uint32_t mask = U32(ace + 4);
    size_t sidAt = 8;
    if (type == kAllowedObject) {
      if (aceSize < 12) return true;
      const uint32_t objectFlags = U32(ace + 8);
      sidAt = 12 + (objectFlags & kObjectTypePresent ? kGuid : 0) +
              (objectFlags & kInheritedObjectTypePresent ? kGuid : 0);
    }
    if (!(mask & changingRights)) continue;
    size_t sidSize = 0;
    if (sidAt >= aceSize || !SidFits(ace + sidAt, aceSize - sidAt, &sidSize)) return true;
    if (trusted(ace + sidAt, sidSize, (flags & kInheritOnly) != 0)) continue;
    return true;
  }
  return false;
}

}  // namespace os
