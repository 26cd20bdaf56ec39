// The DACL rule of the trust walk, on DACLs built byte by byte as Windows lays them out: which
// entries let someone other than SYSTEM and Administrators change a folder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "os/acl_rules.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a SID in its binary layout: revision 1, the sub-authority count, a six-byte authority
// whose last byte is the given value, then each sub-authority as four little-endian bytes. For
// example, Sid(5, {18}) is 8 + 4 = 12 bytes.
Bytes Sid(uint8_t authority, std::vector<uint32_t> subs) {
  Bytes b = {1, static_cast<uint8_t>(subs.size()), 0, 0, 0, 0, 0, authority};
  for (uint32_t s : subs)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(s >> (8 * i)));
  return b;
}
const Bytes kAdmins = Sid(5, {32, 544});
const Bytes kSystem = Sid(5, {18});
const Bytes kUsers = Sid(5, {32, 545});
const Bytes kCreatorOwner = Sid(3, {0});

// Overwrites two bytes that already exist, low byte first. It patches the size and count fields
// once the bytes behind them have been appended; Push32 below appends instead.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Push32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One entry: type, flags, mask, then (object entries) flags and GUIDs, the SID, and for
// callback entries some application data after it.
Bytes Ace(uint8_t type, uint8_t flags, uint32_t mask, const Bytes& sid, bool objectType = false) {
  // The size field at offset 2 stays zero until the whole entry is built, then holds its full
  // length. For example, an allowed entry for SYSTEM is 4 + 4 + 12 = 20 bytes.
  Bytes b = {type, flags, 0, 0};
  Push32(b, mask);
  // Object entries (types 0x05 and 0x06) carry a four-byte flags field after the mask. Flag 1
  // announces one 16-byte GUID, filled here with a marker byte.
  if (type == 0x05 || type == 0x06) {
    Push32(b, objectType ? 1 : 0);
    if (objectType) b.insert(b.end(), 16, 0xAB);
  }
  b.insert(b.end(), sid.begin(), sid.end());
  if (type == 0x09 || type == 0x0A) b.insert(b.end(), {'a', 'r', 't', 'x', 0, 0, 0, 0});
  Put16(b, 2, static_cast<uint16_t>(b.size()));
  return b;
}

Bytes Acl(const std::vector<Bytes>& aces) {
  // The eight-byte ACL header is revision 2, with the total size at offset 2 and the entry count
  // at offset 4, both patched after the entries are appended.
  Bytes b = {2, 0, 0, 0, 0, 0, 0, 0};
  for (const Bytes& a : aces) b.insert(b.end(), a.begin(), a.end());
  Put16(b, 2, static_cast<uint16_t>(b.size()));
  Put16(b, 4, static_cast<uint16_t>(aces.size()));
  return b;
}

// kWrite's single bit lies inside kChanging's mask, so a plain grant of kWrite counts as a right
// to change the folder.
constexpr uint32_t kWrite = 0x2, kReadExecute = 0x1200a9, kFull = 0x1F01FF, kChanging = 0x000D0156 | 0x40000000 | 0x10000000;

// Trust is an exact byte match against Administrators or SYSTEM. CREATOR OWNER counts only for
// inherit-only entries, which is what separates the 0x0B case (inherit-only bit 0x08 set) from the
// 0x03 case.
bool Trusted(const uint8_t* sid, size_t n, bool inheritOnly) {
  const Bytes s(sid, sid + n);
  return s == kAdmins || s == kSystem || (inheritOnly && s == kCreatorOwner);
}

bool OthersMayChange(const Bytes& acl) { return os::AclLetsOthersChange(acl.data(), acl.size(), kChanging, Trusted); }

}  // namespace

TEST(AclRules, OnlyEntriesThatCanBeReadAndGrantNothingToOthersPass) {
  const Bytes protectedAces[] = {Ace(0x00, 0x03, kFull, kSystem), Ace(0x00, 0x03, kFull, kAdmins),
                                 Ace(0x00, 0x03, kReadExecute, kUsers)};
  struct Case {
    const char* what;
    Bytes extra;
    bool others;
  } cases[] = {
      {"the protected ACL alone", {}, false},
      {"Users may write", Ace(0x00, 0x00, kWrite, kUsers), true},
      {"Users are denied writing", Ace(0x01, 0x00, kWrite, kUsers), false},
      {"an object entry letting Users write", Ace(0x05, 0x00, kWrite, kUsers, true), true},
      {"an object entry for Administrators", Ace(0x05, 0x00, kFull, kAdmins, true), false},
      {"a callback allow entry, even for Administrators", Ace(0x09, 0x00, kFull, kAdmins), true},
      {"a callback allow entry that grants only reading", Ace(0x09, 0x00, kReadExecute, kUsers), true},
      {"a callback deny entry", Ace(0x0A, 0x00, kWrite, kUsers), false},
      {"a compound entry", Ace(0x04, 0x00, kWrite, kAdmins), true},
      {"CREATOR OWNER, inherit-only", Ace(0x00, 0x0B, kFull, kCreatorOwner), false},
      {"CREATOR OWNER on the folder itself", Ace(0x00, 0x03, kFull, kCreatorOwner), true},
  };
  // Each case appends its one entry after the three protected ones, so only that added entry can
  // change the verdict.
  for (const Case& c : cases) {
    std::vector<Bytes> aces(std::begin(protectedAces), std::end(protectedAces));
    if (!c.extra.empty()) aces.push_back(c.extra);
    EXPECT_EQ(OthersMayChange(Acl(aces)), c.others) << c.what;
  }
}

TEST(AclRules, ADaclThatCannotBeReadWholeCountsAsGranting) {
  const Bytes good = Acl({Ace(0x00, 0x03, kFull, kAdmins)});
  EXPECT_FALSE(OthersMayChange(good));
  EXPECT_TRUE(os::AclLetsOthersChange(nullptr, 0, kChanging, Trusted));  // a null DACL
  Bytes shortSize = good;
  // One byte less than the header's declared size, so the size field overruns the buffer it came
  // with.
  EXPECT_TRUE(os::AclLetsOthersChange(shortSize.data(), shortSize.size() - 1, kChanging, Trusted));
  Bytes moreAces = good;
  Put16(moreAces, 4, 2);  // says two entries, holds one
  EXPECT_TRUE(OthersMayChange(moreAces));
  Bytes badSid = good;
  // The SID starts after the 8-byte ACL header and the entry's 4-byte header and 4-byte mask, at
  // offset 16. Its second byte, offset 17, is the sub-authority count, raised from 2 to 15.
  badSid[8 + 9] = 15;  // the SID claims more sub-authorities than its entry holds
  EXPECT_TRUE(OthersMayChange(badSid));
}
