/*
 * Checks DecideWayOut, which maps each way of leaving plus a running-job count to an exit step,
 * and RefusalText, which gives the bilingual message for a refused exit. With no job every way
 * ends at once, and with one or three jobs running none of the six gives ExitStep::Now.
 */
#include "ui/model/close_rule.h"

#include <gtest/gtest.h>

using namespace mendaro;
using namespace mendaro::ui;

TEST(CloseRuleTest, NoWayOutEndsTheProcessWhileAJobRuns) {
  struct Case {
    WayOut way;
    ExitStep whileRunning;
  } cases[] = {
      {WayOut::CloseBox, ExitStep::AskThenWait},
      {WayOut::Update, ExitStep::Refuse},
      {WayOut::SessionQuery, ExitStep::Refuse},
      {WayOut::SessionEnding, ExitStep::WaitThenEnd},
      {WayOut::ConsoleInterrupt, ExitStep::Refuse},
      {WayOut::ConsoleClose, ExitStep::WaitThenEnd},
  };
  for (const Case& c : cases) {
    const int way = static_cast<int>(c.way);
    EXPECT_EQ(DecideWayOut(c.way, 0), ExitStep::Now) << way;
    EXPECT_EQ(DecideWayOut(c.way, 1), c.whileRunning) << way;
    // Three jobs give the same step as one, so only zero against nonzero matters.
    EXPECT_EQ(DecideWayOut(c.way, 3), c.whileRunning) << way;
    if (c.whileRunning == ExitStep::Refuse) {
      const TextPair why = RefusalText(c.way);
      EXPECT_FALSE(why.chinese.empty()) << way;
      EXPECT_FALSE(why.english.empty()) << way;
      for (wchar_t ch : why.english) EXPECT_LT(ch, 0x80) << way;  // no Chinese in the English
    }
  }
  EXPECT_EQ(RefusalText(WayOut::Update).chinese, L"请等待当前操作完成后再更新");
  EXPECT_EQ(RefusalText(WayOut::Update).english, L"Please wait until the current operation has finished");
}
