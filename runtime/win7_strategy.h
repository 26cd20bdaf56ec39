// The two questions Windows 7 class systems need settled before a runtime repair, asked once
// per program run: may Service Pack 1 be installed, and which runtime to install (the latest
// with the SHA-2 patches, or the compatible 2.4.0.55305 that needs none).
#pragma once

#include <string>

#include "core/progress.h"

namespace mendaro {

// 0 undecided; 1 not needed; 2 the user accepted downloading SP1; 3 declined.
int Sp1Choice();
// 0 undecided; 1 latest runtime with the SHA-2 patches; 2 compatible runtime 2.4.0.55305.
int Win7RuntimeStrategy();

// What the questions need to know about the running Windows.
struct Win7Facts {
  bool read = false;              // the version could be read
  bool affectedFamily = false;    // NT 6.0 or 6.1
  bool canPatchDirectly = false;  // 6.1 with SP1 or later, 6.0 with SP2 or later
  bool win7Sp0 = false;           // 6.1 without any Service Pack
};
Win7Facts ReadWin7Facts();

int EnsureWin7Sp1Choice(const ProgressSink* sink);
int N5ProEnsureWin7KvStrategy(const ProgressSink* sink);

// The compatible installer in the data folder: taken when it is there and larger than 1 MiB,
// downloaded from the help and download site otherwise.
bool AcquireCompatibleInstaller(std::wstring& path, const ProgressSink* sink);
constexpr const wchar_t* kCompatibleInstallerPath = L"/downloads/kv/korvel_installer_pub_2.4.0.55305.exe";

// Both answers settled beforehand (the command line's options), so neither question is asked.
void SetWin7Answers(int sp1Choice, int strategy);

// Tests only: both values back to undecided, or set.
void ResetWin7AnswersForTest();
void SetWin7AnswersForTest(int sp1Choice, int strategy);

}  // namespace mendaro
