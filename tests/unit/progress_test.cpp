/*
 * Tests the progress reporting layer. IsSummaryLine decides which lines also go to the summary,
 * and CenterTitle pads section titles to forty columns with '='. ReportLine, ReportSectionTitle,
 * ReportSectionEnd and ReportProgress route each line to whichever ProgressSink callbacks are set.
 * Sinks hold plain function pointers plus a userData pointer, so the tests collect lines in local
 * structs cast back from void*. Pair callbacks receive Chinese and English together, while the
 * summary rule and the info log read the Chinese.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/format.h"
#include "core/progress.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/unit/english_lines.h"

using namespace mendaro;

// Cases come in pairs where one line matches two rules and the earlier rule must win. On failure
// the text length is printed to identify the case without printing wide text.
TEST(SummaryRule, CasesInRuleOrder) {
  struct Case {
    const wchar_t* text;
    bool summary;
  } cases[] = {
      {L"[2/3] DrvPilot3 隐式卸载 (/uninstall /nogui)...", false},
      {L"[2/3] DrvPilot3 隐式卸载失败", false},  // rule 3 before rule 4
      {L"DrvPilot3 隐式卸载失败", true},
      {L"错误码: 2, kv 安装包下载完成", true},   // rule 1 before rule 2
      {L"kv 安装包下载完成", false},
      {L"日志已保存，安装失败", false},           // rule 2 before rule 4
      {L"[1/3] 错误码 5", true},                  // rule 1 before rule 3
      {L"[4/3] 失败", true},                      // only steps 1 to 3 are step lines
      {L" [1/3] 失败", true},                     // must begin with the step mark
      {L"ProgramData 目录可正常访问", true},
      {L"全部初始化完成", true},
      {L"[Korvel Service] 服务已在运行（状态: RUNNING）", true},
      {L"检测到 vguard 驱动", true},
      {L"正在下载 kv 安装包...", false},
      {L"korvel service", false},                 // case-sensitive
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSummaryLine(c.text), c.summary) << std::wstring(c.text).size();
}

// The surplus, 40 minus the length, is split with any odd '=' on the right: a 10-character title
// gets 15 and 15, an 11-character one gets 14 and 15. Each wide character counts as one, so the
// 13-character title gets 13 and 14. Titles of 40 characters or more come back unchanged.
TEST(CenterTitle, PadsToFortyWithOddSurplusRight) {
  EXPECT_EQ(CenterTitle(L"0123456789"), std::wstring(15, L'=') + L"0123456789" + std::wstring(15, L'='));
  EXPECT_EQ(CenterTitle(L"0123456789A"), std::wstring(14, L'=') + L"0123456789A" + std::wstring(15, L'='));
  EXPECT_EQ(CenterTitle(L"一键修复Norva4驱动："), std::wstring(13, L'=') + L"一键修复Norva4驱动：" + std::wstring(14, L'='));
  EXPECT_EQ(CenterTitle(L""), std::wstring(40, L'='));
  std::wstring forty(40, L'x'), longer(55, L'y');
  EXPECT_EQ(CenterTitle(forty), forty);
  EXPECT_EQ(CenterTitle(longer), longer);
}

namespace {
// This collects lines from the raw callbacks, with userData cast back to it.
struct Collected {
  std::vector<std::wstring> detail, summary;
};
void OnDetail(const wchar_t* line, void* user) { static_cast<Collected*>(user)->detail.push_back(line); }
void OnSummary(const wchar_t* line, void* user) { static_cast<Collected*>(user)->summary.push_back(line); }
}  // namespace

TEST(ReportLine, DetailAlwaysSummaryByRuleAndSectionLines) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  Collected got;
  ProgressSink sink;
  sink.onDetailLine = OnDetail;
  sink.onSummaryLine = OnSummary;
  sink.userData = &got;
  mendaro::testing::TestTextLines sample({L"正在检测..."});
  ReportSectionTitle(&sink, L"环境检查：");
  ReportLine(&sink, L"正在检测...");
  ReportSectionEnd(&sink);
  // The title, the line and the end each give one detail line. Only the title passes the summary
  // rule, and its summary copy is identical to the detail copy.
  ASSERT_EQ(got.detail.size(), 3u);
  EXPECT_EQ(got.detail[0], CenterTitle(L"环境检查："));
  EXPECT_EQ(got.detail[2], std::wstring(40, L'='));
  ASSERT_EQ(got.summary.size(), 1u);  // only the title contains a summary word
  EXPECT_EQ(got.summary[0], got.detail[0]);

  // A sink with no callbacks set still accepts a report, and nothing reaches the shared collector.
  ProgressSink partial;  // null callbacks are skipped
  partial.userData = &got;
  ReportLine(&partial, L"安装失败");
  EXPECT_EQ(got.detail.size(), 3u);
}

namespace {
struct Pairs {
  std::vector<std::pair<std::wstring, std::wstring>> detail, summary;
  std::vector<std::wstring> plain;
};
}  // namespace

TEST(ReportLine, APairSinkGetsTheEnglishWhileTheSummaryRuleAndTheLogReadTheChinese) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  Pairs got;
  ProgressSink sink;
  sink.userData = &got;
  sink.onDetailLine = [](const wchar_t* l, void* u) { static_cast<Pairs*>(u)->plain.push_back(l); };
  // Once pair callbacks are set, the single-text onDetailLine is never called.
  sink.onDetailPair = [](const wchar_t* zh, const wchar_t* en, void* u) {
    static_cast<Pairs*>(u)->detail.push_back({zh, en});
  };
  sink.onSummaryPair = [](const wchar_t* zh, const wchar_t* en, void* u) {
    static_cast<Pairs*>(u)->summary.push_back({zh, en});
  };
  // "修复成功" makes it a summary line; its English alone would not.
  ReportLine(&sink, L"Norva4驱动修复成功", L"Norva4 driver repair succeeded");
  // A line given without English reaches the pair callback with an empty English string. Because
  // it fails the summary rule, it stays out of the summary.
  ReportLine(&sink, L"pnputil -e");  // command output: Chinese-only path, empty English
  // Each language of a pair title is centered separately to forty columns.
  ReportSectionTitle(&sink, L"环境检查：", L"Environment check:");
  using P = std::pair<std::wstring, std::wstring>;
  EXPECT_EQ(got.detail, (std::vector<P>{{L"Norva4驱动修复成功", L"Norva4 driver repair succeeded"},
                                        {L"pnputil -e", L""},
                                        {CenterTitle(L"环境检查："), CenterTitle(L"Environment check:")}}));
  EXPECT_EQ(got.summary, (std::vector<P>{{L"Norva4驱动修复成功", L"Norva4 driver repair succeeded"},
                                         {CenterTitle(L"环境检查："), CenterTitle(L"Environment check:")}}));
  EXPECT_TRUE(got.plain.empty()) << "a pair sink gets each line once";
  // The info log is read as raw UTF-8 bytes, so ASCII-only patterns can be searched without
  // converting.
  const std::string bytes = pc.fs().Contents(pc.RepairLogPath(L"info"));
  // The log reads the Chinese; the English the window showed follows as its twin, and a line
  // that came in Chinese alone has none.
  EXPECT_NE(bytes.find(text::ToUtf8(L"[UI] Norva4驱动修复成功\r\n")), std::string::npos);
  // The English twin is a separate timestamped line tagged UI-en, so the search starts at the
  // closing bracket of its timestamp.
  EXPECT_NE(bytes.find("] [UI-en] Norva4 driver repair succeeded\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("] [UI] pnputil -e\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("[UI-en] pnputil"), std::string::npos);
}

TEST(ReportProgress, ANamedStageReachesAStageSinkWithItsEnglishAndAPlainSinkInChinese) {
  struct Got {
    std::wstring zh, en, plain;
    int percent = -1;
  } got;
  ProgressSink stage;
  stage.userData = &got;
  // A stage sink receives both texts and the percent.
  stage.onStageProgress = [](const wchar_t* zh, const wchar_t* en, int p, void* u) {
    auto* g = static_cast<Got*>(u);
    g->zh = zh;
    g->en = en;
    g->percent = p;
  };
  ReportProgress(&stage, L"正在复制修复日志", L"Copying repair logs", 55);
  EXPECT_EQ(got.zh, L"正在复制修复日志");
  EXPECT_EQ(got.en, L"Copying repair logs");
  EXPECT_EQ(got.percent, 55);

  ProgressSink plain;
  plain.userData = &got;
  // A sink with only the plain callback receives the Chinese text, and the English is dropped.
  plain.onProgress = [](const wchar_t* s, int p, void* u) {
    static_cast<Got*>(u)->plain = s;
    static_cast<Got*>(u)->percent = p;
  };
  ReportProgress(&plain, L"正在打包", L"Packing", 80);
  EXPECT_EQ(got.plain, L"正在打包");
  EXPECT_EQ(got.percent, 80);
}
