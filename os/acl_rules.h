// Reading a DACL as Windows lays it out in memory (ACL header, then its entries), for the
// one question the trust rule asks of it. Plain bytes, so the rule is tested natively too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace os {

// Whether the DACL grants anyone the callback does not trust a right in `changingRights`.
// Deny entries take away and are passed over; plain and object allow entries are read (their
// mask and SID); every other allow entry (callback, conditional, compound) and every entry
// type not known here counts as granting, since what it grants cannot be read. A DACL that
// cannot be read whole counts as granting too. `trusted` gets the SID's bytes and whether
// the entry is inherit-only (CREATOR OWNER there becomes the creator).
bool AclLetsOthersChange(const uint8_t* acl, size_t size, uint32_t changingRights,
                         const std::function<bool(const uint8_t* sid, size_t sidSize, bool inheritOnly)>& trusted);

}  // namespace os
