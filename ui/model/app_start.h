// The first steps of the process, before the window: run under the one canonical file name
// and clean up stray suffixed copies of it. Free of Win32 (through the os seam) so that the
// simulated PC can exercise it.
#pragma once

#include <string>

namespace mendaro::ui {

constexpr const wchar_t* kCanonicalExeName = L"Mendaro_x86_v3.627.exe";
constexpr const wchar_t* kCanonicalStem = L"Mendaro_x86_v3.627";
constexpr const wchar_t* kSuffixedCopyPattern = L"Mendaro_x86_v3.627-*.exe";

// True for "Mendaro_x86_v3.627-<hex digits>.exe" (case-insensitive).
bool IsSuffixedCopyName(const std::wstring& name);

// Deletes every file of the folder that matches the suffixed-copy pattern; failures ignored.
void DeleteSuffixedCopies(const std::wstring& folder);

// Settles the file name: under the canonical name the folder is cleaned; a suffixed copy
// copies itself to the canonical name and starts that. Returns true when this process
// should end at once because the canonical copy took over.
bool SettleExecutableName();

// The warning of a run without administrator rights.
constexpr const wchar_t* kNotElevatedWarning =
    L"警告：程序未以管理员权限运行，某些功能可能无法正常工作。";
constexpr const wchar_t* kNotElevatedWarningEnglish =
    L"Warning: the program is not running with administrator rights; some functions may not work.";

// Settles elevation: an administrator runs on; otherwise the program relaunches itself
// elevated, and true means that instance took over. Where elevation cannot be had (the
// relaunch failed or was declined, or the token is of the default type without membership
// of Administrators, as for a standard user with UAC off, where "runas" would only start the
// same unelevated program again and again), the warning is shown once (caption: the program
// name) and false lets this process go on.
bool SettleElevation(const std::wstring& caption);

}  // namespace mendaro::ui
