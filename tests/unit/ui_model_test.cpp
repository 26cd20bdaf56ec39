// What the main window decides without Win32: layout, log entries and their text, the
// activity line, progress texts, the hidden gesture, captions and the start-up file name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>

#include "core/ui_language.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "ui/model/activity.h"
#include "ui/model/app_start.h"
#include "ui/model/captions.h"
#include "ui/model/gesture.h"
#include "ui/model/layout.h"
#include "ui/model/log_model.h"
#include "ui/model/sink_progress.h"
#include "tests/unit/no_chinese.h"
#include "ui/res/resource.h"

using namespace mendaro;
using namespace mendaro::ui;

namespace {

// Keys places by control id. A repeated id would overwrite the earlier place, so the size check in
// the design test also catches duplicates.
std::map<int, ControlPlace> ById(const std::vector<ControlPlace>& places) {
  std::map<int, ControlPlace> m;
  for (const auto& p : places) m[p.id] = p;
  return m;
}

// Expected place in client pixels: left, top, width and height.
struct Rect {
  int x, y, w, h;
};

}  // namespace

// At 96 DPI and exactly the 500 by 360 design size, every control sits at its design-unit place
// unscaled, as the table lists.
TEST(Layout, DesignSizeAt96DpiGivesResourcePlaces) {
  // Returns an empty optional for a client area below the design size. A value here means the
  // layout applies.
  auto places = ComputeLayout(500, 360, 96);
  ASSERT_TRUE(places);
  auto m = ById(*places);
  const std::map<int, Rect> expected = {
      {IDC_ENV_GROUP, {17, 7, 381, 60}},          {IDC_ENV_TEXT, {25, 28, 365, 30}},
      {IDC_NORVA5_REPAIR, {16, 72, 100, 28}},     {IDC_NORVA4_REPAIR, {120, 72, 100, 28}},
      {IDC_DETECT_OCCUPANCY, {224, 72, 120, 28}}, {IDC_SHA2_TEST, {348, 72, 56, 28}},
      {IDC_LOG_TABS, {17, 104, 381, 22}},         {IDC_SUMMARY_VIEW, {17, 126, 381, 204}},
      {IDC_DETAIL_VIEW, {17, 126, 381, 204}},     {IDC_STATUS_TEXT, {17, 330, 250, 22}},
      {IDC_UPDATE, {320, 330, 78, 22}},           {IDC_COLLECT_LOGS, {398, 126, 96, 28}},
      {IDC_LIST_DONGLES, {398, 156, 96, 28}},     {IDC_SECRET, {481, 9, 14, 12}},
  };
  // Exactly these fourteen controls are placed, none extra and none twice.
  ASSERT_EQ(m.size(), expected.size());
  for (const auto& [id, r] : expected) {
    SCOPED_TRACE(id);
    EXPECT_EQ(m[id].x, r.x);
    EXPECT_EQ(m[id].y, r.y);
    EXPECT_EQ(m[id].width, r.w);
    EXPECT_EQ(m[id].height, r.h);
  }
  // The views are moved without repaint (they are invalidated once afterwards).
  EXPECT_FALSE(m[IDC_SUMMARY_VIEW].repaint);
  // Buttons ask for a repaint when they are moved.
  EXPECT_TRUE(m[IDC_NORVA5_REPAIR].repaint);
}

// At 144 DPI the design size scales to 750 by 540. One pixel less in either direction yields no
// layout.
TEST(Layout, At144DpiEveryLengthIsOneAndAHalfTimes) {
  EXPECT_FALSE(ComputeLayout(749, 540, 144));
  EXPECT_FALSE(ComputeLayout(750, 539, 144));
  auto scaled = ComputeLayout(750, 540, 144);
  auto base = ComputeLayout(500, 360, 96);
  ASSERT_TRUE(scaled && base);
  auto s = ById(*scaled), b = ById(*base);
  // Each length is scaled on its own and rounded, so a sum of several may be off by a pixel
  // or two from 1.5 times the 96-DPI result.
  for (const auto& [id, p] : b) {
    SCOPED_TRACE(id);
    // Doubling the scaled value and tripling the base compares against 1.5 times without
    // fractions. A difference of 4 allows two pixels of rounding drift.
    EXPECT_LE(std::abs(s[id].x * 2 - p.x * 3), 4);
    EXPECT_LE(std::abs(s[id].y * 2 - p.y * 3), 4);
    EXPECT_LE(std::abs(s[id].width * 2 - p.width * 3), 4);
    EXPECT_LE(std::abs(s[id].height * 2 - p.height * 3), 4);
  }
  // Exact places: S(17) = 26 (25.5 rounds up), tab top S(72)+S(28)+S(4) = 108+42+6.
  EXPECT_EQ(s[IDC_NORVA5_REPAIR].x, 24);
  // 100 units scale to 150.
  EXPECT_EQ(s[IDC_NORVA5_REPAIR].width, 150);
  EXPECT_EQ(s[IDC_LOG_TABS].x, 26);
  EXPECT_EQ(s[IDC_LOG_TABS].y, 156);
  // The views start under the tabs: 156 + S(22) = 156 + 33 = 189.
  EXPECT_EQ(s[IDC_SUMMARY_VIEW].y, 189);
  // At 96 DPI the strip under the views is 30 units: the 22-unit status row at 330 plus 8 below
  // it. At 144 DPI this becomes 33 + 12, leaving 540 - 45 - 189 = 306 for the views.
  EXPECT_EQ(s[IDC_SUMMARY_VIEW].height, 540 - 12 - 33 - 189);
  // The right column keeps 102 units from the right edge: 500 - 102 = 398 at 96 DPI, and S(102) =
  // 153 at 144 DPI.
  EXPECT_EQ(s[IDC_COLLECT_LOGS].x, 750 - 153);
  // MinimumTrackSize is the design size scaled for the DPI, the same threshold that ComputeLayout
  // enforces.
  EXPECT_EQ(MinimumTrackSize(144).width, 750);
  EXPECT_EQ(MinimumTrackSize(144).height, 540);
  EXPECT_EQ(MinimumTrackSize(96).width, 500);
}

// Below the design size ComputeLayout returns nothing, so the controls stay put. Above it the
// views take all the extra width and height, while the right column and the hidden control stay
// pinned to the right edge.
TEST(Layout, BelowDesignSizeNothingMovesAndWideWindowsGrowTheViews) {
  EXPECT_FALSE(ComputeLayout(499, 360, 96));
  EXPECT_FALSE(ComputeLayout(500, 359, 96));
  auto m = ById(*ComputeLayout(1280, 900, 96));
  // The views span from the 17-pixel left margin to the right column at 1280 - 102 = 1178, a width
  // of 1161.
  EXPECT_EQ(m[IDC_SUMMARY_VIEW].width, 1280 - 102 - 17);
  // 900 - 30 - 126 = 744: the top at 126 and the 30-pixel strip below.
  EXPECT_EQ(m[IDC_SUMMARY_VIEW].height, 900 - 30 - 126);
  EXPECT_EQ(m[IDC_COLLECT_LOGS].x, 1280 - 102);
  // 19 pixels from the right edge, matching 481 = 500 - 19 in the design.
  EXPECT_EQ(m[IDC_SECRET].x, 1280 - 19);
  EXPECT_EQ(m[IDC_STATUS_TEXT].width, 250);  // at most S(250)
  // The status line keeps its 30-pixel distance from the bottom.
  EXPECT_EQ(m[IDC_STATUS_TEXT].y, 900 - 30);
}

// A caption wider than the design's button widens the button (English "List Dongle Info" in
// the right column); the buttons beside it and the views make room, none overlaps another.
TEST(Layout, ButtonsAreNeverNarrowerThanTheirCaptions) {
  // Runs at both DPIs, with caption widths given already scaled, as a measured text would be.
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    // Only three controls get a caption width; the rest keep their design widths. 110 exceeds the
    // right column's 96-unit button, 95 plus padding exceeds a 100-unit one, and 40 fits easily in
    // 120.
    const std::map<int, int> captions = {{IDC_LIST_DONGLES, ScaleForDpi(110, dpi)},
                                         {IDC_NORVA5_REPAIR, ScaleForDpi(95, dpi)},
                                         {IDC_DETECT_OCCUPANCY, ScaleForDpi(40, dpi)}};
    auto m = ById(*ComputeLayout(ScaleForDpi(500, dpi), ScaleForDpi(360, dpi), dpi, captions));
    auto base = ById(*ComputeLayout(ScaleForDpi(500, dpi), ScaleForDpi(360, dpi), dpi));
    // Each button is at least its caption plus S(16) of padding; for example, 110 + 16 = 126 for
    // the right column at 96 DPI.
    for (const auto& [id, width] : captions) EXPECT_GE(m[id].width, width + ScaleForDpi(16, dpi)) << id;
    EXPECT_EQ(m[IDC_DETECT_OCCUPANCY].width, base[IDC_DETECT_OCCUPANCY].width);  // a short one keeps its size
    // Both right-column buttons widen together.
    EXPECT_EQ(m[IDC_COLLECT_LOGS].width, m[IDC_LIST_DONGLES].width);            // one column
    EXPECT_EQ(m[IDC_COLLECT_LOGS].x, m[IDC_LIST_DONGLES].x);
    // The views end before the widened right column, which moves left rather than past the window
    // edge.
    EXPECT_LE(m[IDC_SUMMARY_VIEW].x + m[IDC_SUMMARY_VIEW].width, m[IDC_LIST_DONGLES].x);
    EXPECT_LE(m[IDC_LIST_DONGLES].x + m[IDC_LIST_DONGLES].width, ScaleForDpi(500, dpi));
    // The top-row buttons shift right to make room and never overlap.
    EXPECT_LE(m[IDC_NORVA5_REPAIR].x + m[IDC_NORVA5_REPAIR].width, m[IDC_NORVA4_REPAIR].x);
    EXPECT_LE(m[IDC_NORVA4_REPAIR].x + m[IDC_NORVA4_REPAIR].width, m[IDC_DETECT_OCCUPANCY].x);
    EXPECT_LE(m[IDC_DETECT_OCCUPANCY].x + m[IDC_DETECT_OCCUPANCY].width, m[IDC_SHA2_TEST].x);
  }
}

// Rounds to the nearest value, with halves away from zero, as the Win32 MulDiv does, including for
// negative values.
TEST(Layout, ScalingRoundsLikeMulDiv) {
  EXPECT_EQ(ScaleForDpi(17, 120), 21);   // 21.25
  EXPECT_EQ(ScaleForDpi(102, 120), 128); // 127.5 rounds up
  EXPECT_EQ(ScaleForDpi(19, 144), 29);   // 28.5 rounds up
  // -19 * 144 / 96 = -28.5, which goes to -29, not toward zero.
  EXPECT_EQ(ScaleForDpi(-19, 144), -29);
  EXPECT_EQ(ScaleForDpi(500, 96), 500);
}

// Red highlight rests on fixed words: the Chinese failure, error and warning phrases here, and
// English ones such as "failed", "WARNING", "Fail" and "Error". "failure" and "Warn" alone do not
// match, and empty text is never red.
TEST(Highlight, Cases) {
  struct Case {
    const wchar_t* text;
    bool red;
  } cases[] = {
      {L"kv 安装失败", true},          {L"异常：网络离线或异常", true},
      {L"ProgramData 无法访问，初始化中止", true},
      {L"请先重启电脑", true},          {L"权限不足", true},
      {L"Download failed", true},      {L"WARNING: low disk", true},
      {L"step Fail: 3", true},         {L"Error code 5", true},
      {L"failure alone", false},       {L"初始化已完成", false},
      {L"", false},                    {L"Warn", false},
  };
  // ToUtf8 gives gtest a printable narrow message.
  for (const auto& c : cases) EXPECT_EQ(IsHighlightedText(c.text), c.red) << text::ToUtf8(c.text);
}

// Resets the language state around each test, because MakeLogEntry fills the English side from the
// tables.
class LogEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetUiLanguageForTests(); }
  void TearDown() override { ResetUiLanguageForTests(); }
};

TEST_F(LogEntryTest, TrailingLineBreaksAreStrippedAndHighlightComesFromEitherText) {
  // MakeLogEntry takes hours, minutes, seconds, the Chinese text and an optional English text. It
  // strips trailing line breaks from the text.
  LogEntry e = MakeLogEntry(9, 5, 7, L"kv 安装失败\r\n", L"");
  EXPECT_EQ(e.text, L"kv 安装失败");
  // The highlight comes from the stored Chinese text, whose failure word marks it red.
  EXPECT_TRUE(e.highlight);
  // A rendered line is the zero-padded time in brackets, a space, the text and a single CR, not
  // CRLF.
  EXPECT_EQ(RenderedLogLine(e, false), L"[09:05:07] kv 安装失败\r");

  // Only the given English says it failed: still red.
  LogEntry f = MakeLogEntry(12, 0, 0, L"pnputil -e", L"Download failed\r");
  // A given English text loses its trailing CR as well.
  EXPECT_EQ(f.english, L"Download failed");
  // Highlight is set when either text matches; here only the English does.
  EXPECT_TRUE(f.highlight);
  EXPECT_EQ(LogDisplayText(f, true), L"Download failed");
}

// A supplied English text is used as it is. The tables fill in only when none is given, because
// word-by-word translation could leave Chinese pieces behind.
TEST_F(LogEntryTest, AGivenEnglishIsShownAndTheTablesServeOnlyLinesWithoutOne) {
  // The tables would half-translate this line ("...patchrepair测试..."): the English that came
  // with it is what the English interface shows.
  LogEntry own = MakeLogEntry(1, 2, 3, L"SHA-2 补丁修复测试开始（详情见 win7log.txt）",
                              L"SHA-2 patch repair test started (see win7log.txt)");
  // The English flag of RenderedLogLine picks the English side; false shows the Chinese text.
  EXPECT_EQ(RenderedLogLine(own, true), L"[01:02:03] SHA-2 patch repair test started (see win7log.txt)\r");
  EXPECT_EQ(RenderedLogLine(own, false), L"[01:02:03] SHA-2 补丁修复测试开始（详情见 win7log.txt）\r");
  // A line in Chinese only (command output, the maker's texts) still gets the tables.
  LogEntry only = MakeLogEntry(1, 2, 3, L"初始化已完成", L"");
  EXPECT_EQ(LogDisplayText(only, true), L"Initialization completed");
  // With no table match, the English side falls back to the Chinese text itself, even though
  // TranslateToEnglish alone returns an empty string for it.
  LogEntry untranslatable = MakeLogEntry(1, 2, 3, L"pnputil -e", L"");
  EXPECT_EQ(LogDisplayText(untranslatable, true), L"pnputil -e");
}

TEST_F(LogEntryTest, DisplayFollowsTheInterfaceLanguage) {
  LogEntry e = MakeLogEntry(1, 2, 3, L"初始化已完成", L"");
  EXPECT_EQ(e.english, L"Initialization completed");
  EXPECT_EQ(RenderedLogLine(e, false), L"[01:02:03] 初始化已完成\r");
  EXPECT_EQ(RenderedLogLine(e, true), L"[01:02:03] Initialization completed\r");
  LogEntry none = MakeLogEntry(1, 2, 3, L"pnputil -e", L"");
  EXPECT_EQ(none.english, L"pnputil -e");
}

// Dots cycle one, two, three, then back to one. The start line begins with one dot, and each
// NextDot advances the count.
TEST_F(LogEntryTest, ActivityLineDotsAndPercentages) {
  ActivityState a;
  // An empty English argument makes SetTexts take the table translation.
  a.SetTexts(L"正在一键修复Norva5", L"");
  EXPECT_EQ(a.english, L"One-click repairing Norva5");
  EXPECT_EQ(ActivityStartLine(a, 12, 0, 5, false), L"[12:00:05] 正在一键修复Norva5.\r");
  const wchar_t* expected[] = {L"..", L"...", L"."};
  for (const wchar_t* dots : expected) {
    a.NextDot();
    EXPECT_EQ(ActivityRedrawLine(a, 12, 0, 6, false),
              std::wstring(L"[12:00:06] 正在一键修复Norva5") + dots + L"\r");
  }
  // The English redraw uses the same dot count, back at one after the wrap.
  EXPECT_EQ(ActivityRedrawLine(a, 12, 0, 6, true), L"[12:00:06] One-click repairing Norva5.\r");

  // A null stage gives the generic processing text with the percentage.
  ProgressTexts p = SinkProgressTexts(nullptr, 42);
  a.SetTexts(p.pair.chinese, p.pair.english);
  // noDots has to be copied across by hand. With it set, a percentage line is drawn without dots.
  a.noDots = p.noDots;
  EXPECT_EQ(ActivityRedrawLine(a, 12, 0, 9, false), L"[12:00:09] 处理中 42%\r");
  EXPECT_EQ(ActivityRedrawLine(a, 12, 0, 9, true), L"[12:00:09] Processing 42%\r");
}

// Stage names match without regard to case, and an unknown stage falls back to the generic text.
// Install below 100 shows a wait message with animated dots and no percentage; at 100 it reports
// completion without dots.
TEST(SinkProgressTexts, StagesAndPercent) {
  struct Case {
    const wchar_t* stage;
    int percent;
    const wchar_t* chinese;
    const wchar_t* english;
    bool noDots;
  } cases[] = {
      {nullptr, 7, L"处理中 7%", L"Processing 7%", true},
      {L"DownLoad", 30, L"正在下载 Windows 7 SP1 30%", L"Downloading Windows 7 SP1 30%", true},
      {L"install", 99, L"正在安装 Windows 7 SP1，请耐心等待", L"Installing Windows 7 SP1, please wait", false},
      {L"INSTALL", 100, L"Windows 7 SP1 安装完成", L"Windows 7 SP1 install completed", true},
      {L"unzip", 55, L"处理中 55%", L"Processing 55%", true},
  };
  for (const auto& c : cases) {
    ProgressTexts t = SinkProgressTexts(c.stage, c.percent);
    EXPECT_EQ(t.pair.chinese, c.chinese);
    EXPECT_EQ(t.pair.english, c.english);
    EXPECT_EQ(t.noDots, c.noDots);
  }
}

// A named stage puts its percentage after each language's name. A null or empty name falls back to
// the generic text, so the activity line is never empty.
TEST(StageProgressTexts, ANamedStageShowsItsNameAndPercentInBothLanguages) {
  ProgressTexts t = StageProgressTexts(L"正在导出系统事件日志", L"Exporting event logs", 30);
  EXPECT_EQ(t.pair.chinese, L"正在导出系统事件日志 30%");
  EXPECT_EQ(t.pair.english, L"Exporting event logs 30%");
  EXPECT_TRUE(t.noDots);
  // No name: the plain percentage, never an empty activity line.
  EXPECT_EQ(StageProgressTexts(nullptr, nullptr, 5).pair.english, L"Processing 5%");
  EXPECT_EQ(StageProgressTexts(L"", L"", 5).pair.chinese, L"处理中 5%");
}

// Five clicks, the fifth at most 2000 ms after the first, toggle the hidden control. The first
// series gives Show and the next gives Hide.
TEST(SecretGesture, FiveClicksWithinTwoSecondsToggle) {
  using R = SecretGesture::Result;
  SecretGesture g;
  // Times are millisecond ticks.
  uint64_t t = 10000;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.Click(t + i * 400), R::None);
  // A click exactly 2000 ms after the first still completes the series.
  EXPECT_EQ(g.Click(t + 2000), R::Show);  // at 2000 ms still inside the series
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.Click(t + 5000 + i * 100), R::None);
  EXPECT_EQ(g.Click(t + 5400), R::Hide);

  // Four quick clicks and a fifth after 2.5 s: that fifth starts a new series.
  SecretGesture slow;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slow.Click(t + i * 100), R::None);
  // 2500 ms after the first click the series has expired, so this click starts a new one. Three
  // more clicks and the one at 2900 complete it within 400 ms.
  EXPECT_EQ(slow.Click(t + 2500), R::None);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(slow.Click(t + 2500 + i * 100), R::None);
  EXPECT_EQ(slow.Click(t + 2900), R::Show);
}

// The version appears the same in the title, the About box and the status text, in each language.
TEST(Captions, TitleMenuAndControlsInBothLanguages) {
  EXPECT_EQ(WindowTitle(false), L"Korvel一键修复工具v3.627");
  EXPECT_EQ(WindowTitle(true), L"Korvel Mendaro v3.627");
  // The About box says the version the title says, in the language of the window.
  EXPECT_EQ(AboutBox(false).version, L"Mendaro，版本 3.627");
  EXPECT_EQ(AboutBox(true).version, L"Mendaro, version 3.627");
  // English About texts may keep Chinese only inside names, as HasChineseOutsideNames allows.
  for (const std::wstring& t : {AboutBox(true).caption, AboutBox(true).copyright, AboutBox(true).ok,
                                AboutBox(true).menuItem})
    EXPECT_FALSE(mendaro::testing::HasChineseOutsideNames(t)) << text::ToUtf8(t);
  for (const OwnCaption& c : OwnCaptions()) EXPECT_FALSE(mendaro::testing::HasChineseOutsideNames(c.english));
  EXPECT_EQ(VersionStatusText(false), L"版本：v3.627");
  EXPECT_EQ(VersionStatusText(true), L"Version: v3.627");
  // InterfaceText takes a row of the interface table and the language flag.
  EXPECT_EQ(InterfaceText(5, true), L"Detect Occupancy");
  const auto& bar = MenuBar();
  // There are four top-level menus. The fourth one's first item is the language submenu, with
  // Chinese first and English second.
  ASSERT_EQ(bar.size(), 4u);
  EXPECT_EQ(InterfaceText(bar[2].row, true), L"Environment Fix");
  EXPECT_EQ(InterfaceText(bar[0].items[1].row, false), L"手动卸载 kv");
  EXPECT_EQ(bar[0].items[1].commandId, ID_MANUAL_UNINSTALL_KV);
  const MenuItem& language = bar[3].items[0];
  EXPECT_EQ(InterfaceText(language.row, true), L"Language");
  ASSERT_EQ(language.items.size(), 2u);
  EXPECT_EQ(language.items[0].commandId, ID_LANG_CHINESE);
  // The English item reads "English" even in the Chinese interface, just as 中文 stays 中文 in the
  // English tables.
  EXPECT_EQ(InterfaceText(language.items[1].row, false), L"English");
}

// A suffixed copy name is this version's canonical stem, a hyphen, one or more hex digits and
// ".exe", with letters compared without regard to case. An empty or non-hex suffix, another
// version, another suffix form or a further extension does not match.
TEST(StartupName, SuffixedCopyNames) {
  struct Case {
    const wchar_t* name;
    bool suffixed;
  } cases[] = {
      {L"Mendaro_x86_v3.627-1A2b.exe", true},  {L"mendaro_x86_v3.627-3f.EXE", true},
      {L"Mendaro_x86_v3.627-.exe", false},     {L"Mendaro_x86_v3.627-12g.exe", false},
      {L"Mendaro_x86_v3.626-12.exe", false},   {L"Mendaro_x86_v3.627 (1).exe", false},
      {L"Mendaro_x86_v3.627.exe", false},      {L"Mendaro_x86_v3.627-12.exe.txt", false},
      {L"-12.exe", false},                     {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSuffixedCopyName(c.name), c.suffixed) << text::ToUtf8(c.name);
}

// SettleExecutableName returns true only when it started the canonical name and this run should
// end. Otherwise the program goes on under its current name.
TEST(StartupName, CanonicalNameCleansTheFolderSuffixedCopyHandsOver) {
  const std::wstring dir = L"C:\\Users\\user\\Downloads";
  {
    sim::SimPc pc;
    os::ScopedOs use(pc);
    // Running under the canonical name, which is compared without regard to case.
    pc.procs().exePath = dir + L"\\MENDARO_X86_V3.627.EXE";
    pc.fs().AddFile(dir + L"\\MENDARO_X86_V3.627.EXE", "me");
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627-3f.exe");
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627-old.exe");  // the wildcard, not the hex rule
    pc.fs().AddFile(dir + L"\\tool.exe");
    pc.fs().AddFolder(dir + L"\\Mendaro_x86_v3.627-dir.exe");
    // Cleanup only: stray copies of this version are deleted, while other files, and even a folder
    // named like a copy, stay. Nothing is started.
    EXPECT_FALSE(SettleExecutableName());
    EXPECT_FALSE(pc.fs().Exists(dir + L"\\Mendaro_x86_v3.627-3f.exe"));
    EXPECT_FALSE(pc.fs().Exists(dir + L"\\Mendaro_x86_v3.627-old.exe"));
    EXPECT_TRUE(pc.fs().Exists(dir + L"\\tool.exe"));
    EXPECT_TRUE(pc.fs().Exists(dir + L"\\Mendaro_x86_v3.627-dir.exe"));
    EXPECT_TRUE(pc.procs().history.empty());
  }
  {
    sim::SimPc pc;
    os::ScopedOs use(pc);
    // Running as a suffixed copy: its contents go over the canonical file, and that file is
    // started in its place.
    pc.procs().exePath = dir + L"\\Mendaro_x86_v3.627-3f.exe";
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627-3f.exe", "new build");
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627.exe", "old build");
    // Elevated, in a folder others may write: the copy starts with the desktop user's rights,
    // never elevated from there.
    EXPECT_TRUE(SettleExecutableName());
    // The older file under the canonical name is overwritten with the running build.
    EXPECT_EQ(pc.fs().Contents(dir + L"\\Mendaro_x86_v3.627.exe"), "new build");
    // Nothing is started directly by this process; the single start goes through the desktop-user
    // launch.
    EXPECT_TRUE(pc.procs().history.empty());
    ASSERT_EQ(pc.launch().history.size(), 1u);
    EXPECT_TRUE(pc.launch().history[0].asDesktopUser);
    EXPECT_EQ(pc.launch().history[0].file, dir + L"\\Mendaro_x86_v3.627.exe");
  }
  {
    // Not elevated: the shell starts it with this process's (the user's) rights anyway.
    sim::SimPc pc;
    os::ScopedOs use(pc);
    // Not elevated: the start goes through ShellExecute instead of the desktop-user launch.
    pc.procs().isElevated = false;
    pc.procs().exePath = dir + L"\\Mendaro_x86_v3.627-3f.exe";
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627-3f.exe", "new build");
    EXPECT_TRUE(SettleExecutableName());
    ASSERT_EQ(pc.procs().history.size(), 1u);
    EXPECT_EQ(pc.procs().history[0].kind, sim::ProcessRecord::Kind::ShellExecute);
    EXPECT_EQ(pc.procs().history[0].application, dir + L"\\Mendaro_x86_v3.627.exe");
  }
  {
    // The start fails: go on under the suffixed name.
    sim::SimPc pc;
    os::ScopedOs use(pc);
    pc.procs().exePath = dir + L"\\Mendaro_x86_v3.627-3f.exe";
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627-3f.exe", "x");
    // Queues an error for the desktop-user open, so the start fails and the function reports
    // false.
    pc.launch().desktopOpenErrors.push_back(5);
    EXPECT_FALSE(SettleExecutableName());
  }
  {
    // A hard link planted under the canonical name is replaced, not written through.
    sim::SimPc pc;
    os::ScopedOs use(pc);
    pc.procs().exePath = dir + L"\\Mendaro_x86_v3.627-3f.exe";
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627-3f.exe", "new build");
    // Two links on the canonical name: it must be replaced by a fresh file with one link, so the
    // other name keeps its own content.
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627.exe", "system file").links = 2;
    EXPECT_TRUE(SettleExecutableName());
    EXPECT_EQ(pc.fs().Contents(dir + L"\\Mendaro_x86_v3.627.exe"), "new build");
    EXPECT_EQ(pc.fs().Node(dir + L"\\Mendaro_x86_v3.627.exe")->links, 1u);
  }
  {
    // Our suffixed name is a link to a file the user may not read: nothing is copied, the
    // program goes on under its name.
    sim::SimPc pc;
    os::ScopedOs use(pc);
    pc.procs().exePath = dir + L"\\Mendaro_x86_v3.627-3f.exe";
    // A multiply linked own image is refused as a source, so there is no copy and no start.
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627-3f.exe", "SAM hive").links = 2;
    EXPECT_FALSE(SettleExecutableName());
    EXPECT_FALSE(pc.fs().Exists(dir + L"\\Mendaro_x86_v3.627.exe"));
    EXPECT_TRUE(pc.launch().history.empty());
  }
  {
    // The running image an update set aside is deleted at the next start.
    sim::SimPc pc;
    os::ScopedOs use(pc);
    pc.procs().exePath = dir + L"\\Mendaro_x86_v3.700.exe";
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.700.exe", "new build");
    // Only the set-aside ".exe.old" image is deleted; notes.old, with the same ending but not that
    // form, stays.
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627.exe.old", "old build");
    pc.fs().AddFile(dir + L"\\notes.old", "kept");
    EXPECT_FALSE(SettleExecutableName());
    EXPECT_FALSE(pc.fs().Exists(dir + L"\\Mendaro_x86_v3.627.exe.old"));
    EXPECT_TRUE(pc.fs().Exists(dir + L"\\notes.old"));
  }
  {
    sim::SimPc pc;
    os::ScopedOs use(pc);
    // Under an unrelated executable name there is no cleanup and no copy, even with a copy-shaped
    // file beside it.
    pc.procs().exePath = dir + L"\\tool.exe";
    pc.fs().AddFile(dir + L"\\tool.exe", "x");
    pc.fs().AddFile(dir + L"\\Mendaro_x86_v3.627-3f.exe");
    EXPECT_FALSE(SettleExecutableName());
    EXPECT_TRUE(pc.fs().Exists(dir + L"\\Mendaro_x86_v3.627-3f.exe"));
    EXPECT_FALSE(pc.fs().Exists(dir + L"\\Mendaro_x86_v3.627.exe"));
  }
}

// SettleElevation returns true when a relaunch took over, so the window opens only when it returns
// false. A split token relaunches via "runas"; success ends this process, while a refusal or
// failure leads to the warning. A default-type non-member is warned without any attempt, and an
// unknown type still tries once.
TEST(StartupElevation, RelaunchWarningOrNeitherByTokenAndAnswer) {
  struct Case {
    const char* what;
    bool adminMember;
    os::ElevationType type;
    std::deque<uint32_t> shellResults;  // one per "runas" attempt
    std::deque<int> boxAnswers;         // to the retry question
    size_t relaunches;                  // "runas" attempts
    bool warned;                        // the warning box, once
    bool windowShown;                   // this process goes on to the window
  } cases[] = {
      {"already an administrator", true, os::ElevationType::Full, {}, {}, 0, false, true},
      {"built-in administrator (default type, member)", true, os::ElevationType::Default, {}, {}, 0,
       false, true},
      {"split token, prompt accepted", false, os::ElevationType::Limited, {0}, {}, 1, false, false},
      {"split token, prompt declined then cancel", false, os::ElevationType::Limited, {1223}, {os::kIdCancel},
       1, true, true},
      {"split token, no account to elevate with", false, os::ElevationType::Limited, {1155}, {}, 1, true,
       true},
      {"standard user with UAC off (default type)", false, os::ElevationType::Default, {0}, {}, 0, true,
       true},
      {"token type unknown", false, os::ElevationType::Unknown, {0}, {}, 1, false, false},
  };
  const std::wstring dir = L"C:\\Users\\user\\Downloads";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc pc;
    os::ScopedOs use(pc);
    // The admin-member flag also sets whether the process counts as elevated.
    pc.procs().isAdminMember = c.adminMember;
    pc.procs().isElevated = c.adminMember;
    pc.sec().elevationType = c.type;
    pc.procs().shellExecuteResults = c.shellResults;
    pc.boxes().answers = c.boxAnswers;
    // windowShown is the negation of the result.
    EXPECT_EQ(!SettleElevation(L"Mendaro_x86_v3.627"), c.windowShown);
    size_t relaunches = 0;
    for (const auto& r : pc.procs().history) {
      // Only ShellExecute records count as relaunches.
      if (r.kind != sim::ProcessRecord::Kind::ShellExecute) continue;
      ++relaunches;
      // The relaunch uses the "runas" verb on the given name plus ".exe", in the program's folder.
      EXPECT_EQ(r.commandLine, L"runas " + dir + L"\\Mendaro_x86_v3.627.exe");
      EXPECT_EQ(r.workingFolder, dir);  // "the current folder" stays the program's folder
    }
    EXPECT_EQ(relaunches, c.relaunches);
    size_t warnings = 0;
    for (const auto& b : pc.boxes().shown) {
      // Shown before the language is decided: both languages, one under the other.
      if (b.text != std::wstring(kNotElevatedWarning) + L"\r\n\r\n" + kNotElevatedWarningEnglish) continue;
      ++warnings;
      EXPECT_EQ(b.caption, L"Mendaro_x86_v3.627");
      EXPECT_EQ(b.flags, os::kMbOk | os::kMbIconWarning);
    }
    // The warning appears at most once per run, even after a retry question.
    EXPECT_EQ(warnings, c.warned ? 1u : 0u);
  }
}
