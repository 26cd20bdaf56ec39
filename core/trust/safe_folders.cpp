#include "core/trust/safe_folders.h"

#include <mutex>

#include "core/format.h"
#include "os/text.h"

namespace mendaro {

namespace {

std::wstring TrimTrailingSlashes(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Own lock: the log writer asks for its folders while it holds the log lock, so mending
// cannot log; the notices wait for the next line shown.
std::mutex& NoticeLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<std::wstring>& Notices() {
  static auto* notices = new std::vector<std::wstring>;
  return *notices;
}
void Notice(const std::wstring& line) {
  std::lock_guard<std::mutex> g(NoticeLock());
  Notices().push_back(line);
}

bool InProtectedArea(const std::wstring& folder) {
  const std::wstring root = kProtectedAreaRoot;
  return text::EqualsNoCase(folder, root) || text::StartsWithNoCase(folder, root + L"\\");
}

bool OwnerTrusted(os::FolderTrust t) {
  return t == os::FolderTrust::Trusted || t == os::FolderTrust::OthersMayWrite;
}

// Takes away what stands at the name (a junction or an empty folder is removed, anything else
// renamed aside) and makes the folder anew.
bool Remake(const std::wstring& folder, os::FolderTrust trust, FolderRefusal* refusal) {
  auto& fs = os::os().files();
  uint32_t e = 0;
  // RemoveDirectory takes a junction away without touching what it points at.
  bool gone = trust != os::FolderTrust::NotAFolder && fs.RemoveFolder(folder, &e);
  if (!gone) {
    const std::wstring aside = Fmt(L"%s.untrusted-%llu", folder,
                                   static_cast<unsigned long long>(os::os().clock().TickCount64()));
    if (!fs.Move(folder, aside, false, &e)) {
      if (refusal) *refusal = {folder, trust, e};
      return false;
    }
  }
  if (!os::os().security().CreateProtectedFolder(folder, &e)) {
    if (refusal) *refusal = {folder, os::FolderTrust::Missing, e};
    return false;
  }
  Notice(Fmt(L"不可信的文件夹已移到一旁并重新创建: %s (%s)", folder, FolderTrustText(trust)));
  return true;
}

// One folder of the path. `strict`: the protected area's rule, with mending; `keepNothing`:
// a folder others could write to is made anew rather than re-protected, since what they put
// in it stays otherwise.
bool EnsureOne(const std::wstring& folder, bool strict, bool keepNothing, FolderRefusal* refusal) {
  auto& sec = os::os().security();
  uint32_t e = 0;
  os::FolderTrust trust = sec.CheckFolder(folder, &e);
  if (trust == os::FolderTrust::Missing) {
    // Losing a race to another creator is fine as long as what stands there passes.
    uint32_t createError = 0;
    if (!sec.CreateProtectedFolder(folder, &createError) &&
        createError != os::err::kAlreadyExists) {
      if (refusal) *refusal = {folder, trust, createError};
      return false;
    }
    trust = sec.CheckFolder(folder, &e);
  }
  if (trust == os::FolderTrust::Trusted || (!strict && OwnerTrusted(trust))) return true;
  if (strict && trust != os::FolderTrust::Missing && trust != os::FolderTrust::Unreadable) {
    if (trust == os::FolderTrust::OthersMayWrite && !keepNothing) {
      uint32_t pe = 0;
      if (sec.ProtectFolder(folder, &pe) && sec.CheckFolder(folder, &e) == os::FolderTrust::Trusted) {
        Notice(Fmt(L"已重新设置文件夹权限（仅 SYSTEM 和管理员可写）: %s", folder));
        return true;
      }
      // Not ours to change after all: set aside like a planted one.
    }
    if (Remake(folder, trust, refusal)) return sec.CheckFolder(folder, &e) == os::FolderTrust::Trusted;
    return false;
  }
  if (refusal) *refusal = {folder, trust, e};
  return false;
}

template <typename Each>
bool WalkFolders(const std::wstring& path, Each each) {
  // "C:\a\b": the folders "C:\a" and "C:\a\b"; the drive itself is not checked.
  size_t start = path.size() >= 2 && path[1] == L':' ? 3 : 0;
  for (size_t i = start; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\') continue;
    if (i == 0 || path[i - 1] == L'\\') continue;
    if (!each(path.substr(0, i))) return false;
  }
  return true;
}

}  // namespace

bool EnsureTrustedFolderPath(const std::wstring& pathIn, FolderRefusal* refusal) {
  return WalkFolders(TrimTrailingSlashes(pathIn), [&](const std::wstring& folder) {
    return EnsureOne(folder, InProtectedArea(folder), false, refusal);
  });
}

bool RecreateUntrustedFolder(const std::wstring& pathIn, FolderRefusal* refusal) {
  const std::wstring path = TrimTrailingSlashes(pathIn);
  const size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos || slash < 3) return EnsureTrustedFolderPath(path, refusal);
  if (!EnsureTrustedFolderPath(path.substr(0, slash), refusal)) return false;
  return EnsureOne(path, true, true, refusal);
}

bool EnsureFolderPathOwned(const std::wstring& pathIn, FolderRefusal* refusal) {
  return WalkFolders(TrimTrailingSlashes(pathIn), [&](const std::wstring& folder) {
    uint32_t e = 0;
    const os::FolderTrust trust = os::os().security().CheckFolder(folder, &e);
    if (OwnerTrusted(trust)) return true;
    if (refusal) *refusal = {folder, trust, e};
    return false;
  });
}

std::vector<std::wstring> TakeFolderNotices() {
  std::lock_guard<std::mutex> g(NoticeLock());
  std::vector<std::wstring> out;
  out.swap(Notices());
  return out;
}

std::wstring FolderTrustText(os::FolderTrust trust) {
  switch (trust) {
    case os::FolderTrust::Trusted: return L"可信";
    case os::FolderTrust::Missing: return L"无法创建";
    case os::FolderTrust::NotAFolder: return L"不是文件夹";
    case os::FolderTrust::ReparsePoint: return L"是重解析点（联接或链接）";
    case os::FolderTrust::UntrustedOwner: return L"所有者不是系统或管理员";
    case os::FolderTrust::Unreadable: return L"无法读取所有者";
    case os::FolderTrust::OthersMayWrite: return L"权限允许其他用户写入";
  }
  return L"未知";
}

}  // namespace mendaro
