/*
 * Walks an unpacked driver package depth first and returns the first refusal: a reparse point, a
 * folder too deep or unlistable, a program-like file whose signature fails, or an INF with no
 * catalog in its folder. CheckTree decides which files go to CheckFile. CheckDriverPackageFolder
 * logs the outcome in English and returns both reason texts.
 */
#include "core/trust/package_check.h"

#include <vector>

#include "core/endpoints.h"
#include "core/repair_log.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

constexpr const char* kTag = "CheckDriverPackageFolder";
// The top folder is depth 0, so folders down to 16 levels below it are listed and a 17th level is
// refused.
constexpr int kMaxDepth = 16;

bool EndsWithNoCase(const std::wstring& name, const wchar_t* suffix) {
  const std::wstring s = suffix;
  return name.size() >= s.size() && text::EqualsNoCase(name.substr(name.size() - s.size()), s);
}

// Program files by their name, and any other file that starts like one ("MZ").
bool IsProgramOrCatalog(const std::wstring& path, const std::wstring& name) {
  for (const wchar_t* ext : {L".exe", L".dll", L".sys", L".cat", L".ocx", L".cpl", L".msi", L".com", L".scr"})
    if (EndsWithNoCase(name, ext)) return true;
  uint32_t e = 0;
  auto stream = os::os().streams().Open(path, os::StreamMode::Read, &e);
  // An unreadable file counts as a program so that CheckFile runs on it and refuses it as
  // unreadable.
  if (!stream) return true;  // unreadable: checked, and refused there
  char head[2] = {0, 0};
  size_t got = 0;
  stream->Read(head, 2, &got, &e);
  // A file shorter than two bytes cannot start with MZ and is skipped.
  return got == 2 && head[0] == 'M' && head[1] == 'Z';
}

PackageCheck Refuse(const std::wstring& file, const wchar_t* zh, const wchar_t* en) {
  PackageCheck c;
  c.file = file;
  c.reason = zh;
  c.reasonEnglish = en;
  return c;
}

PackageCheck CheckFile(const std::wstring& path) {
  os::VerifiedFile v = os::os().verification().Verify(path, true);
  const os::FileVerification& r = v.result;
  // The tests run in order and the first failure names the reason; a valid signature is not
  // enough, the signer must also be the maker or one of Microsoft's exact names.
  if (!r.opened || !r.hashed) return Refuse(path, L"无法读取文件", L"cannot be read");
  if (r.trustResult == os::trust::kNoSignature)
    return Refuse(path, L"没有数字签名", L"not signed");
  if (!r.signatureValid())
    return Refuse(path, L"数字签名无效或文件已被改动", L"invalid signature, or the file was changed");
  if (!IsMakerSignerName(r.signerSubject) && !IsMicrosoftSignerName(r.signerSubject))
    return Refuse(path, L"签名者既不是厂商也不是 Microsoft", L"signed by neither the maker nor Microsoft");
  PackageCheck ok;
  ok.ok = true;
  return ok;
}

PackageCheck CheckTree(const std::wstring& folder, int depth) {
  if (depth > kMaxDepth) return Refuse(folder, L"目录层级过深", L"folders nested too deep");
  uint32_t e = 0;
  auto entries = os::os().files().Find(folder + L"\\*", &e);
  if (!entries) return Refuse(folder, L"无法列出目录", L"folder cannot be listed");
  bool hasInf = false, hasCatalog = false;
  std::wstring inf;
  for (const os::FileEntry& entry : *entries) {
    if (entry.name == L"." || entry.name == L"..") continue;
    const std::wstring path = folder + L"\\" + entry.name;
    // Refused before the folder test, so a junction is never followed into.
    if (entry.attributes & os::kAttrReparsePoint)
      return Refuse(path, L"是重解析点（联接或链接）", L"a reparse point (junction or link)");
    if (entry.isFolder) {
      PackageCheck sub = CheckTree(path, depth + 1);
      if (!sub.ok) return sub;
      continue;
    }
    // INF files are not verified themselves; only the last one seen is kept, to name in the
    // refusal.
    if (EndsWithNoCase(entry.name, L".inf")) {
      hasInf = true;
      inf = path;
      continue;
    }
    // A .cat still goes on to the check below, which takes it by its extension.
    if (EndsWithNoCase(entry.name, L".cat")) hasCatalog = true;
    if (!IsProgramOrCatalog(path, entry.name)) continue;
    PackageCheck file = CheckFile(path);
    if (!file.ok) return file;
  }
  // The flags are local to each call, so an INF in a subfolder needs a .cat in that same
  // subfolder.
  if (hasInf && !hasCatalog)
    return Refuse(inf, L"驱动信息文件旁没有签名目录文件（.cat）", L"no catalog (.cat) beside the driver's INF");
  PackageCheck ok;
  ok.ok = true;
  return ok;
}

}  // namespace

bool IsMicrosoftSignerName(const std::wstring& subject) {
  static const wchar_t* const kNames[] = {
      L"Microsoft Windows",
      L"Microsoft Corporation",
      L"Microsoft Windows Hardware Compatibility Publisher",
      L"Microsoft Windows Publisher",
  };
  for (const wchar_t* n : kNames)
    if (subject == n) return true;
  return false;
}

PackageCheck CheckDriverPackageFolder(const std::wstring& folder) {
  PackageCheck c = CheckTree(folder, 0);
  if (c.ok)
    LogInfo(kTag, L"ok %s", folder);
  else
    LogError(kTag, 0, L"refused %s: %s", c.file, c.reasonEnglish);
  return c;
}

}  // namespace mendaro
