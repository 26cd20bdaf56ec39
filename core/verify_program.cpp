/*
 * Checks one file against the maker's rule through the verification service. It picks the first
 * failing reason in order (open, hash, missing signature, invalid signature, signer name), logs
 * the finding, and keeps the held handle only when the check passes.
 */
#include "core/verify_program.h"

#include "core/endpoints.h"
#include "core/repair_log.h"

namespace mendaro {

ProgramCheck CheckMakerProgram(const std::wstring& path) {
  ProgramCheck c;
  os::VerifiedFile v = os::os().verification().Verify(path, true);
  c.result = v.result;
  c.hold = std::move(v.hold);
  const os::FileVerification& r = c.result;
  if (!r.opened) c.reason = L"（文件无法打开或正被写入）";
  else if (!r.hashed) c.reason = L"（无法读取文件）";
  else if (r.trustResult == os::trust::kNoSignature) c.reason = L"（没有数字签名）";
  else if (!r.signatureValid()) c.reason = L"（数字签名无效或文件已被改动）";
  else if (!IsMakerSignerName(r.signerSubject)) c.reason = L"（签名者不是厂商）";
  else c.ok = true;
  LogInfo("CheckMakerProgram", L"%s: open=%d trust=0x%08lX signer=%s sha256=%s -> %s", path,
          r.opened ? 1 : 0, r.trustResult, r.signerSubject, std::wstring(r.sha256.begin(), r.sha256.end()),
          c.ok ? std::wstring(L"ok") : c.reason);
  // A failed check releases `hold`, so a caller only ever receives a handle together with ok set.
  if (!c.ok) c.hold.reset();
  return c;
}

}  // namespace mendaro
