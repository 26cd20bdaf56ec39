/*
 * Verifies a maker program and keeps a handle on the checked file: CheckMakerProgram returns the
 * verification result, a Chinese refusal line and, only on success, the hold.
 * RunCheckedMakerProgram runs the file by its own path while the hold lasts and drops it after the
 * wait. RunMakerProgramFromProtectedCopy instead copies the held bytes into a newly made folder,
 * releases the hold and runs that copy.
 */
#include "core/trust/program_check.h"

#include "core/endpoints.h"
#include "core/format.h"
#include "core/trust/safe_folders.h"
#include "core/repair_log.h"
#include "os/text.h"

namespace mendaro {

std::wstring ProgramIdentityProblem(const os::FileVerification& v, const ProgramIdentity& expected) {
  // The product name is compared first, so only the first mismatch is reported; an empty value
  // found in the file is shown with a placeholder word.
  if (!expected.productName.empty() && !text::EqualsNoCase(v.productName, expected.productName))
    return L"（不是预期的程序：产品名 " + (v.productName.empty() ? std::wstring(L"无") : v.productName) + L"）";
  if (!expected.originalFilename.empty() &&
      !text::EqualsNoCase(v.originalFilename, expected.originalFilename))
    return L"（不是预期的程序：原始文件名 " +
           (v.originalFilename.empty() ? std::wstring(L"无") : v.originalFilename) + L"）";
  return L"";
}

MakerProgramCheck CheckMakerProgram(const std::wstring& path, const ProgramIdentity& expected) {
  MakerProgramCheck check;
  os::VerifiedFile v = os::os().verification().Verify(path, true);
  const os::FileVerification& r = v.result;
  check.result = r;
  const std::wstring identity = ProgramIdentityProblem(r, expected);
  const wchar_t* reason = nullptr;
  // The first failing test gives the reason, so an unsigned file is reported as unsigned even when
  // its name is also wrong; identity matters only once the signer passes.
  if (!r.opened) reason = L"（文件无法打开或正被写入）";
  else if (!r.hashed) reason = L"（无法读取文件）";
  else if (r.trustResult == os::trust::kNoSignature) reason = L"（没有数字签名）";
  else if (!r.signatureValid()) reason = L"（数字签名无效或文件已被改动）";
  else if (!IsMakerSignerName(r.signerSubject)) reason = L"（签名者不是厂商）";
  else if (!identity.empty()) reason = identity.c_str();
  if (reason) {
    check.refusal = L"拒绝运行未通过校验的程序: " + path + reason;
    // The logged code is the trust result when the file opened, else the open error.
    LogError("CheckMakerProgram", r.opened ? r.trustResult : r.openError,
             L"refused %s signer=%s sha256=%s", path, r.signerSubject,
             std::wstring(r.sha256.begin(), r.sha256.end()));
    return check;
  }
  LogInfo("CheckMakerProgram", L"ok %s signer=%s sha256=%s", path, r.signerSubject,
          std::wstring(r.sha256.begin(), r.sha256.end()));
  check.ok = true;
  // Only a passing check takes the hold; on refusal it goes with v when the function returns.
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
    // A refused run reports access denied, with the rest of the ShellRun left at its defaults.
    refused.error = os::err::kAccessDenied;
    return refused;
  }
  os::ShellRun run =
      os::os().launcher().ShellRunAndWait(verb, path, parameters, workingFolder, hidden);
  check.hold.reset();  // the program has ended: it may delete or replace its file now
  return run;
}

namespace {

// A folder made for this run alone: its name is new, so nothing was planted in it.
bool MakeFreshRunFolder(const std::wstring& parent, std::wstring* folder) {
  FolderRefusal refusal;
  if (!EnsureTrustedFolderPath(parent, &refusal)) {
    LogError("RunFromProtectedCopy", refusal.error, L"parent not trusted: %s", refusal.folder);
    return false;
  }
  auto& sec = os::os().security();
  // Candidates are named run-<tick>-<n>: with tick 5000 the tries go run-5000-0 to run-5000-15. An
  // existing name moves on to the next; any other error, or all 16 names taken, returns false.
  const uint64_t tick = os::os().clock().TickCount64();
  for (int n = 0; n < 16; ++n) {
    const std::wstring candidate = Fmt(L"%s\\run-%llu-%d", parent, tick, n);
    uint32_t e = 0;
    if (sec.CreateProtectedFolder(candidate, &e)) {
      *folder = candidate;
      return true;
    }
    if (e != os::err::kAlreadyExists) {
      LogError("RunFromProtectedCopy", e, L"run folder not made: %s", candidate);
      return false;
    }
  }
  return false;
}

}  // namespace

bool CopyHeldToNewFile(os::FileStream& from, const std::wstring& to, uint32_t* error) {
  uint64_t pos = 0;
  // Starts from byte 0, since the handle's position after verification is not relied on.
  if (!from.Seek(0, os::SeekFrom::Begin, &pos, error)) return false;
  auto out = os::os().streams().Open(to, os::StreamMode::WriteNew, error);
  if (!out) return false;
  // Copies in 64 KiB blocks; a read of zero bytes marks the end.
  std::string buffer(1 << 16, '\0');
  for (;;) {
    size_t got = 0;
    if (!from.Read(buffer.data(), buffer.size(), &got, error)) return false;
    if (got == 0) break;
    if (!out->Write(buffer.data(), got, error)) return false;
  }
  // The close result decides success, so an error on closing fails the copy.
  return out->Close(error);
}

os::ShellRun RunMakerProgramFromProtectedCopy(const std::wstring& verb, const std::wstring& path,
                                              const std::wstring& parameters,
                                              const std::wstring& protectedParent, bool hidden,
                                              std::wstring* refusal,
                                              const ProgramIdentity& expected) {
  os::ShellRun failed;
  failed.error = os::err::kAccessDenied;
  MakerProgramCheck check = CheckMakerProgram(path, expected);
  if (!check.ok) {
    if (refusal) *refusal = check.refusal;
    return failed;
  }
  std::wstring folder;
  if (!MakeFreshRunFolder(protectedParent, &folder)) {
    if (refusal) *refusal = L"无法创建受保护的运行目录，未运行: " + path;
    return failed;
  }
  const size_t slash = path.find_last_of(L"\\/");
  // The copy keeps the program's file name; a path with no separator is used whole.
  const std::wstring copy = folder + L"\\" + (slash == std::wstring::npos ? path : path.substr(slash + 1));
  auto& files = os::os().files();
  uint32_t e = 0;
  if (!CopyHeldToNewFile(*check.hold, copy, &e)) {
    LogError("RunFromProtectedCopy", e, L"copy failed: %s -> %s", path, copy);
    // After a failed copy the partial file and the run folder are removed before refusing.
    files.Delete(copy, &e);
    files.RemoveFolder(folder, &e);
    if (refusal) *refusal = L"无法创建受保护的运行目录，未运行: " + path;
    return failed;
  }
  check.hold.reset();  // the copy is what runs, and nobody but administrators can change it
  LogInfo("RunFromProtectedCopy", L"%s runs as %s", path, copy);
  os::ShellRun run = os::os().launcher().ShellRunAndWait(verb, copy, parameters, folder, hidden);
  // A program still running (no process handle) keeps its copy.
  if (run.hasProcess || !run.started) {
    files.Delete(copy, &e);
    files.RemoveFolder(folder, &e);
  }
  return run;
}

}  // namespace mendaro
