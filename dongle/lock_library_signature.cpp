/*
 * Accepts a lock library file only when its signature is valid and its signer is the maker; on
 * refusal it writes the reason into *why when a pointer is given.
 */
#include "core/endpoints.h"
#include "core/format.h"
#include "dongle/lock_libraries.h"

namespace mendaro {

bool LockLibrarySignatureAccepted(const os::FileVerification& file, std::wstring* why) {
  if (!file.signatureValid()) {
    if (why) *why = Fmt(L"签名无效 0x%08X", file.trustResult);
    return false;
  }
  if (!IsMakerSignerName(file.signerSubject)) {
    if (why) *why = L"签名者不是厂商: " + file.signerSubject;
    return false;
  }
  return true;
}

}  // namespace mendaro
