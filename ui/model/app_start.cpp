#include "ui/model/app_start.h"

#include <cwctype>

#include "core/process_runner.h"
#include "core/trust/safe_files.h"
#include "net/self_update.h"
#include "os/Os.h"
#include "os/text.h"
#include "core/ui_language.h"

namespace mendaro::ui {

namespace {

bool IsHexDigit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L"\\" + name;
}

constexpr size_t kMaxPath = 260;

}  // namespace

bool IsSuffixedCopyName(const std::wstring& name) {
  if (name.empty()) return false;
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || !text::EqualsNoCase(name.substr(dot), L".exe")) return false;
  const size_t dash = name.rfind(L'-');
  if (dash == std::wstring::npos || dash == 0 || dash > dot) return false;
  if (dot - dash < 2) return false;
  for (size_t i = dash + 1; i < dot; ++i)
    if (!IsHexDigit(name[i])) return false;
  return text::EqualsNoCase(name.substr(0, dash), kCanonicalStem);
}

void DeleteSuffixedCopies(const std::wstring& folder) {
  auto& files = os::os().files();
  uint32_t error = 0;
  auto found = files.Find(JoinPath(folder, kSuffixedCopyPattern), &error);
  if (!found) return;
  for (const os::FileEntry& entry : *found) {
    if (entry.isFolder || (entry.attributes & os::kAttrDirectory)) continue;
    if (text::EqualsNoCase(entry.name, kCanonicalExeName)) continue;
    files.Delete(JoinPath(folder, entry.name), &error);
  }
}

bool SettleExecutableName() {
  uint32_t error = 0;
  auto self = os::os().processes().OwnExecutablePath(&error);
  if (!self || self->empty() || self->size() >= kMaxPath) return false;
  const size_t slash = self->rfind(L'\\');
  if (slash == std::wstring::npos || slash == 0) return false;
  const std::wstring folder = self->substr(0, slash);
  const std::wstring name = self->substr(slash + 1);
  if (folder.empty() || name.empty()) return false;
  DeleteUpdateLeftovers(folder);

  if (text::EqualsNoCase(name, kCanonicalExeName)) {
    DeleteSuffixedCopies(folder);
    return false;
  }
  if (!IsSuffixedCopyName(name)) return false;
  const std::wstring canonical = JoinPath(folder, kCanonicalExeName);
  // A new file, never a write over whatever stands there (a link someone planted would carry
  // the write elsewhere); our own file read through one handle on the name itself, so that a
  // link put under our name (to a file its user may not read) is refused, not published.
  if (!CopyUserFileToNew(*self, canonical, &error)) return false;
  // The folder may be one others can write: an elevated instance starts the copy with the
  // desktop user's rights, and the copy asks for elevation itself.
  if (IsProcessElevated()) return os::os().launcher().OpenAsDesktopUser(canonical, &error);
  return os::os().processes().ShellExecute(L"open", canonical, L"", &error);
}

bool SettleElevation(const std::wstring& caption) {
  if (IsUserAdmin()) return false;
  const bool cannotElevate =
      os::os().security().TokenElevationType() == os::ElevationType::Default;
  if (!cannotElevate && RelaunchElevated()) return true;
  // Shown before the window decides the language: in both.
  ShowBoxInBoth(nullptr, {kNotElevatedWarning, kNotElevatedWarningEnglish}, {caption, caption},
                os::kMbOk | os::kMbIconWarning);
  return false;
}

}  // namespace mendaro::ui
