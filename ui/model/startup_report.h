// What the window makes of the start-up examination, free of Win32: the short report that
// replaces the start-up lines in the summary view, the line about readable dongle families,
// the repair questions and their order, the update notice and the exit-time deletion line.
#pragma once

#include <string>
#include <vector>

#include "core/progress.h"
#include "dongle/device_health.h"
#include "dongle/dongle_families.h"
#include "dongle/usb_enum.h"
#include "runtime/startup_examination.h"

namespace mendaro::ui {

constexpr const wchar_t* kProgramDataAbortLine = L"ProgramData 无法访问，初始化中止";
constexpr const wchar_t* kStartupActivity = L"正在进行初始化";
constexpr const wchar_t* kUpdateNoticeLine = L"发现新版本，请点击右下角「更新新版本」按钮进行更新";

// Chinese and English line; both empty when no family is readable.
TextPair BuildDongleSummary(const ReadableFamilies& readable);

// The report's entries in order (after the list is cut back). dongleLines are the lines of
// the dongle listing; used only when anyDongle.
// healthLines (one per dongle with a problem, with its remedy) follow the dongle listing.
std::vector<TextPair> StartupSummaryEntries(const StartupResult& result, bool anyDongle,
                                            const std::vector<std::wstring>& dongleLines,
                                            const ReadableFamilies& readable,
                                            const std::vector<TextPair>& healthLines = {},
                                            bool withInitialization = true);
// The window's last lines of the report: whether the start-up readied what a repair needs
// ("初始化已完成", "初始化失败…"). The command line ends with its verdict instead.
std::vector<TextPair> StartupInitializationLines(const StartupResult& result);

// The questions that follow the report, in the order they are asked.
// A remedy of the device health can call for a repair the other facts would not, or for the
// SHA-2 patches instead of the runtime reinstall (a driver refused for its signature on a
// Windows 7 without them: reinstalling would be refused the same way).
enum class StartupQuestion { Sha2Patches, Norva5Repair, Norva4Repair, OccupationCheck };
struct StartupQuestionFacts {
  UsbDongleSummary dongles;
  ReadableFamilies readable;
  bool runtimeOk = false;  // installed, service found and running
  bool occupationFamilyPresent = false;
  bool occupationCheckNeeded = false;
  std::vector<RemedyOffer> healthOffers;
};
std::vector<StartupQuestion> StartupQuestions(const StartupQuestionFacts& facts);
// The prompt's three texts (lock, action, dongle) in the interface language.
struct QuestionTexts {
  std::wstring lock, action, dongle;
};
QuestionTexts StartupQuestionTexts(StartupQuestion question, bool english);

// What the window keeps after the start-up about the installer.
struct KeptInstaller {
  std::wstring path;
  bool deleteAtExit = false;
  std::string sha256;  // of the file this start downloaded
};
KeptInstaller InstallerToKeep(const StartupResult& result);

// The lines of the exit-time deletion; empty when there is nothing to say.
TextPair ExitDeletionLine(ExitDeleteOutcome outcome, uint32_t error);

}  // namespace mendaro::ui
