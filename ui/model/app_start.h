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

}  // namespace mendaro::ui
