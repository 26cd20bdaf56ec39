#include "core/trust/safe_folders.h"

#include "core/format.h"

namespace mendaro {

namespace {

std::wstring TrimTrailingSlashes(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// A missing folder is created; losing a race to another creator is fine as long as what
// stands there afterwards passes the check.
bool EnsureOne(const std::wstring& folder, FolderRefusal* refusal) {
  auto& sec = os::os().security();
  uint32_t e = 0;
  os::FolderTrust trust = sec.CheckFolder(folder, &e);
  if (trust == os::FolderTrust::Missing) {
    uint32_t createError = 0;
    if (!sec.CreateProtectedFolder(folder, &createError) &&
        createError != os::err::kAlreadyExists) {
      if (refusal) *refusal = {folder, trust, createError};
      return false;
    }
    trust = sec.CheckFolder(folder, &e);
  }
  if (trust == os::FolderTrust::Trusted) return true;
  if (refusal) *refusal = {folder, trust, e};
  return false;
}

}  // namespace

bool EnsureTrustedFolderPath(const std::wstring& pathIn, FolderRefusal* refusal) {
  const std::wstring path = TrimTrailingSlashes(pathIn);
  // "C:\a\b": the folders "C:\a" and "C:\a\b"; the drive itself is not checked.
  size_t start = path.size() >= 2 && path[1] == L':' ? 3 : 0;
  for (size_t i = start; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\') continue;
    if (i == 0 || path[i - 1] == L'\\') continue;
    if (!EnsureOne(path.substr(0, i), refusal)) return false;
  }
  return true;
}

bool RecreateUntrustedFolder(const std::wstring& pathIn, FolderRefusal* refusal) {
  const std::wstring path = TrimTrailingSlashes(pathIn);
  const size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos || slash < 3) return EnsureTrustedFolderPath(path, refusal);
  if (!EnsureTrustedFolderPath(path.substr(0, slash), refusal)) return false;

  auto& sec = os::os().security();
  auto& fs = os::os().files();
  uint32_t e = 0;
  os::FolderTrust trust = sec.CheckFolder(path, &e);
  if (trust == os::FolderTrust::Trusted) return true;
  if (trust != os::FolderTrust::Missing) {
    // RemoveDirectory takes a junction away without touching what it points at.
    uint32_t removeError = 0;
    bool gone = trust != os::FolderTrust::NotAFolder && fs.RemoveFolder(path, &removeError);
    if (!gone) {
      const std::wstring aside =
          Fmt(L"%s.untrusted-%llu", path, static_cast<unsigned long long>(os::os().clock().TickCount64()));
      if (!fs.Move(path, aside, false, &removeError)) {
        if (refusal) *refusal = {path, trust, removeError};
        return false;
      }
    }
  }
  return EnsureOne(path, refusal);
}

std::wstring FolderTrustText(os::FolderTrust trust) {
  switch (trust) {
    case os::FolderTrust::Trusted: return L"可信";
    case os::FolderTrust::Missing: return L"无法创建";
    case os::FolderTrust::NotAFolder: return L"不是文件夹";
    case os::FolderTrust::ReparsePoint: return L"是重解析点（联接或链接）";
    case os::FolderTrust::UntrustedOwner: return L"所有者不是系统或管理员";
    case os::FolderTrust::Unreadable: return L"无法读取所有者";
  }
  return L"未知";
}

}  // namespace mendaro
