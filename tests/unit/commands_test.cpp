// The command table of the main window against the translation table and the menu bar.
#include <gtest/gtest.h>

#include <set>

#include "core/ui_language.h"
#include "os/text.h"
#include "ui/model/captions.h"
#include "ui/model/commands.h"
#include "ui/res/resource.h"

using namespace mendaro;
using namespace mendaro::ui;

TEST(CommandTable, EveryPairIsTheTranslationTablesPairAndEveryIdStartsOneRow) {
  std::set<int> seen;
  std::set<int> menuIds;
  for (const MenuBarPopup& p : MenuBar())
    for (const MenuItem& i : p.items) menuIds.insert(i.commandId);
  for (const CommandRow& row : CommandTable()) {
    SCOPED_TRACE(text::ToUtf8(row.name));
    for (const TextPair* pair : {&row.activity, &row.success, &row.failure}) {
      if (pair->chinese.empty()) {
        EXPECT_TRUE(pair->english.empty());
        continue;
      }
      EXPECT_EQ(TranslateToEnglish(pair->chinese), pair->english) << text::ToUtf8(pair->chinese);
    }
    for (int id : row.ids) {
      EXPECT_TRUE(seen.insert(id).second) << id;
      EXPECT_EQ(FindCommand(id), &row);
      if (id >= 32768) EXPECT_TRUE(menuIds.count(id)) << id;
    }
  }
  EXPECT_EQ(FindCommand(IDC_SECRET), nullptr);
  EXPECT_EQ(FindCommand(ID_LANG_ENGLISH), nullptr);
  // Only the two worker jobs turn controls off; the SFC console is the one command that is
  // not a repair of ours.
  EXPECT_EQ(FindCommand(IDC_NORVA5_REPAIR)->disabled,
            (std::vector<int>{IDC_NORVA5_REPAIR, IDC_SFC, IDC_SECRET}));
  EXPECT_EQ(FindCommand(ID_MANUAL_INSTALL_KV)->thread, JobThread::Worker);
  EXPECT_EQ(FindCommand(ID_RESET_WINSOCK)->thread, JobThread::Interface);
  EXPECT_FALSE(FindCommand(ID_RUN_SFC)->repairJob);
  EXPECT_TRUE(FindCommand(ID_UNINSTALL_NORVA4_DRIVER)->repairJob);
}

TEST(CommandTable, AJobTurnsOnAgainOnlyWhatItTurnedOff) {
  EXPECT_EQ(ControlsToDisable({1001, 1003, 1007}, {true, true, true}),
            (std::vector<int>{1001, 1003, 1007}));
  // 1001 still off from the start-up: not this job's to turn on.
  EXPECT_EQ(ControlsToDisable({1001, 1003, 1007}, {false, true, true}),
            (std::vector<int>{1003, 1007}));
  EXPECT_TRUE(ControlsToDisable({1019}, {false}).empty());
}

TEST(CommandTable, ADriverUninstallEndsWithWhatHappened) {
  const CommandRow& n5 = *FindCommand(ID_UNINSTALL_NORVA5_DRIVER);
  EXPECT_EQ(DriverRemovalClosing(DriverRemoval::Removed, n5, false).chinese, n5.success.chinese);
  EXPECT_EQ(DriverRemovalClosing(DriverRemoval::Failed, n5, false).chinese, n5.failure.chinese);
  // Nothing to uninstall is no failure; a listing that could not be read is no "not found".
  const TextPair none = DriverRemovalClosing(DriverRemoval::NoneFound, n5, false);
  EXPECT_EQ(none.chinese.find(L"失败"), std::wstring::npos);
  const TextPair listing = DriverRemovalClosing(DriverRemoval::ListingFailed, *FindCommand(ID_UNINSTALL_NORVA4_DRIVER), true);
  EXPECT_NE(listing.english.find(L"Norva4 driver uninstall failed: the driver list could not be read"), std::wstring::npos);
  EXPECT_EQ(listing.chinese.find(L"未找到"), std::wstring::npos);
  // Every menu command that can fail says so in the summary.
  for (const CommandRow& row : CommandTable())
    if (row.repairJob) EXPECT_FALSE(row.failure.chinese.empty()) << text::ToUtf8(row.name);
}
