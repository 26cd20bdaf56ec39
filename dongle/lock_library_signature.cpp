#include "dongle/lock_libraries.h"

namespace mendaro {

// Until files can be verified through the seam, no library is trusted: the listing says
// the library is not usable rather than load an unchecked DLL into an elevated process.
bool LockLibrarySignatureAccepted(const std::wstring& path, std::wstring* why) {
  if (why) *why = L"无法校验签名";
  return false;
}

}  // namespace mendaro
