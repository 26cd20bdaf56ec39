#include "core/trust/program_check.h"

#include "core/endpoints.h"
#include "core/repair_log.h"

namespace mendaro {

MakerProgramCheck CheckMakerProgram(const std::wstring& path) {
  MakerProgramCheck check;
  os::VerifiedFile v = os::os().verification().Verify(path, true);
  const os::FileVerification& r = v.result;
  const wchar_t* reason = nullptr;
  if (!r.opened) reason = L"（文件无法打开或正被写入）";
  else if (!r.hashed) reason = L"（无法读取文件）";
  else if (r.trustResult == os::trust::kNoSignature) reason = L"（没有数字签名）";
  else if (!r.signatureValid()) reason = L"（数字签名无效或文件已被改动）";
  else if (!IsMakerSignerName(r.signerSubject)) reason = L"（签名者不是厂商）";
  if (reason) {
    check.refusal = L"拒绝运行未通过校验的程序: " + path + reason;
    LogError("CheckMakerProgram", r.opened ? r.trustResult : r.openError,
             L"refused %s signer=%s sha256=%s", path, r.signerSubject,
             std::wstring(r.sha256.begin(), r.sha256.end()));
    return check;
  }
  LogInfo("CheckMakerProgram", L"ok %s signer=%s sha256=%s", path, r.signerSubject,
          std::wstring(r.sha256.begin(), r.sha256.end()));
  check.ok = true;
  check.hold = std::move(v.hold);
  return check;
}

os::ShellRun RunCheckedMakerProgram(const std::wstring& verb, const std::wstring& path,
                                    const std::wstring& parameters,
                                    const std::wstring& workingFolder, bool hidden,
                                    std::wstring* refusal) {
  MakerProgramCheck check = CheckMakerProgram(path);
  if (!check.ok) {
    if (refusal) *refusal = check.refusal;
    os::ShellRun refused;
    refused.error = os::err::kAccessDenied;
    return refused;
  }
  os::ShellRun run =
      os::os().launcher().ShellRunAndWait(verb, path, parameters, workingFolder, hidden);
  check.hold.reset();  // the program has ended: it may delete or replace its file now
  return run;
}

}  // namespace mendaro
