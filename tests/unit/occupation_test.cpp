// The occupancy command on the simulated PC: its activity line, the lines of both views, the
// message boxes and the answers per holder.
#include <gtest/gtest.h>

#include <mutex>

#include "core/ui_language.h"
#include "dongle/usb_enum.h"
#include "os/sim/SimPc.h"
#include "ui/model/occupation.h"

using namespace mendaro;

namespace {

const char* const kN5Dos = "USB#VID_2E7B&PID_0055#6&1a2b3c&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// The window as the detection sees it: every call written down in order. Scan workers report
// progress from their own threads, as they do to the real window.
struct RecordingWindow : ui::OccupationWindow {
  std::mutex m;
  using Lock = std::lock_guard<std::mutex>;
  std::vector<std::wstring> events;   // "begin:", "update:", "end:"
  std::vector<TextPair> detailPairs, summaryPairs;
  std::vector<std::wstring> detail, summary;  // every line in the order the views get them
  void BeginActivity(const TextPair& t) override {
    Lock l(m);
    events.push_back(L"begin:" + t.chinese);
  }
  void UpdateActivity(const TextPair& t, bool noDots) override {
    Lock l(m);
    events.push_back(L"update:" + t.chinese + (noDots ? L"" : L" (dots)"));
  }
  void EndActivity(bool success, const TextPair& t) override {
    Lock l(m);
    events.push_back(L"end:" + t.chinese);
  }
  void DetailPair(const TextPair& t) override {
    Lock l(m);
    detailPairs.push_back(t);
    detail.push_back(t.chinese);
  }
  void SummaryPair(const TextPair& t) override {
    Lock l(m);
    summaryPairs.push_back(t);
    summary.push_back(t.chinese);
  }
  ProgressSink Sink() override {
    ProgressSink s;
    s.userData = this;
    s.onDetailLine = [](const wchar_t* l, void* u) {
      auto* w = static_cast<RecordingWindow*>(u);
      Lock g(w->m);
      w->detail.push_back(l);
    };
    s.onSummaryLine = [](const wchar_t* l, void* u) {
      auto* w = static_cast<RecordingWindow*>(u);
      Lock g(w->m);
      w->summary.push_back(l);
    };
    return s;
  }
  void* Owner() override { return reinterpret_cast<void*>(0x1234); }
};

class OccupationTest : public ::testing::Test {
 protected:
  OccupationTest() {
    ResetDongleEnumerationLogForTest();
    ResetUiLanguageForTests();
    pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  RecordingWindow window;
};

TEST(ScanProgressText, BarPercentAndCounts) {
  struct Case {
    uint64_t done, total;
    const wchar_t* chinese;
    const wchar_t* english;
    bool noDots;
  } cases[] = {
      {7, 10, L"全系统句柄扫描 [##############------] 70% (7/10)",
       L"Full handle scan [##############------] 70% (7/10)", true},
      {10, 10, L"全系统句柄扫描 [####################] 100% (10/10)",
       L"Full handle scan [####################] 100% (10/10)", true},
      {0, 123456, L"全系统句柄扫描 [--------------------] 0% (0/123456)",
       L"Full handle scan [--------------------] 0% (0/123456)", true},
      {12, 10, L"全系统句柄扫描 [####################] 100% (12/10)",
       L"Full handle scan [####################] 100% (12/10)", true},
      // Large counts: the product is taken in 64 bits.
      {99999999999ull, 100000000000ull,
       L"全系统句柄扫描 [###################-] 99% (99999999999/100000000000)",
       L"Full handle scan [###################-] 99% (99999999999/100000000000)", true},
      {0, 0, L"正在扫描常见占用进程", L"Scanning common occupying processes", false},
  };
  for (const Case& c : cases) {
    ui::ProgressTexts t = ui::ScanProgressTexts(c.done, c.total);
    EXPECT_EQ(t.pair.chinese, c.chinese);
    EXPECT_EQ(t.pair.english, c.english);
    EXPECT_EQ(t.noDots, c.noDots) << c.done;
  }
}

TEST_F(OccupationTest, NothingFound) {
  ui::RunOccupationDetection(window);
  ASSERT_GE(window.events.size(), 2u);
  EXPECT_EQ(window.events.front(), L"begin:开始精准扫描加密锁占用进程,请等待");
  EXPECT_EQ(window.events.back(), L"end:");
  // The full scan ran: its bar was shown and reached 100%.
  EXPECT_NE(window.events[window.events.size() - 2].find(L"100%"), std::wstring::npos);
  const std::wstring heading = CenterTitle(L"本机识别到的占用进程");
  EXPECT_EQ(window.detail, (std::vector<std::wstring>{
                               CenterTitle(L"占用检测无驱锁："), heading,
                               L"未检测到任何Korvel系列加密狗占用进程", std::wstring(40, L'=')}));
  EXPECT_EQ(window.detailPairs[0].english, CenterTitle(L"Occupying processes found on this PC"));
  EXPECT_EQ(window.summary.back(), L"未检测到任何Korvel系列加密狗占用进程");
  EXPECT_EQ(window.summaryPairs.back().english, L"No Korvel dongle occupation found");
  EXPECT_TRUE(pc.boxes().shown.empty());
}

TEST_F(OccupationTest, KernelHolderGetsAWarningAndTheTip) {
  pc.hnd().exclusiveOpenErrors[L"\\\\?\\GLOBALROOT\\DEVICE\\0000004C"] = 32;
  ui::RunOccupationDetection(window);
  ASSERT_EQ(pc.boxes().shown.size(), 1u);
  const sim::ShownBox& box = pc.boxes().shown[0];
  EXPECT_EQ(box.flags, os::kMbOk | os::kMbIconWarning);
  EXPECT_EQ(box.caption, L"占用检测无驱锁");
  EXPECT_EQ(box.text,
            L"检测到Korvel加密锁被 System（PID 4）占用，无法解除占用。\n\n占用详情：\n"
            L"     加密狗名称：Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型\n     占用进程名：System\n"
            L"     进程PID：4\n     句柄对象路径：\\Device\\0000004c\n\n"
            L"建议：拔插锁、重启电脑，或检查是否有驱动/杀软长期占用设备。");
  const std::vector<std::wstring> expected = {
      CenterTitle(L"占用检测无驱锁："),
      CenterTitle(L"本机识别到的占用进程"),
      L"[1] 加密狗名称：Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型",
      L"     占用进程名：System",
      L"     进程PID：4",
      L"     句柄对象路径：\\Device\\0000004c",
      L"[提示] 被 System PID 4 占用，无法解除占用",
      std::wstring(40, L'=')};
  EXPECT_EQ(window.detail, expected);
  EXPECT_EQ(window.summary.back(), L"被 System PID 4 占用，无法解除占用");
  EXPECT_TRUE(pc.hnd().terminated.empty());
}

TEST_F(OccupationTest, TwoHoldersAreAskedInOrderCancelThenOk) {
  pc.hnd().AddProcess(2000, L"first.exe").AddHandle(L"\\Device\\0000004c");
  pc.hnd().AddProcess(2001, L"second.exe").AddHandle(L"\\Device\\0000004c");
  SetUiLanguage(UiLanguage::English);  // the caption follows; the question stays Chinese
  pc.boxes().answers = {os::kIdCancel, os::kIdOk};
  ui::RunOccupationDetection(window);
  ASSERT_EQ(pc.boxes().shown.size(), 2u);
  EXPECT_EQ(pc.boxes().shown[0].flags, os::kMbOkCancel | os::kMbIconQuestion);
  EXPECT_EQ(pc.boxes().shown[0].caption, L"Dongle Occupation");
  EXPECT_EQ(pc.boxes().shown[0].text,
            L"已检测到Korvel加密锁被进程占用，是否结束该进程？\n占用进程详情：\n"
            L"     加密狗名称：Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型\n"
            L"     占用进程名：first.exe\n     进程PID：2000\n     句柄对象路径：\\Device\\0000004c\n");
  EXPECT_NE(pc.boxes().shown[1].text.find(L"进程PID：2001"), std::wstring::npos);
  EXPECT_EQ(pc.hnd().terminated, (std::vector<uint32_t>{2001}));
  const std::vector<std::wstring> tail(window.detail.end() - 11, window.detail.end());
  EXPECT_EQ(tail, (std::vector<std::wstring>{
                      L"[1] 加密狗名称：Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型",
                      L"     占用进程名：first.exe", L"     进程PID：2000",
                      L"     句柄对象路径：\\Device\\0000004c", L"[取消] 未结束进程",
                      L"[2] 加密狗名称：Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型",
                      L"     占用进程名：second.exe", L"     进程PID：2001",
                      L"     句柄对象路径：\\Device\\0000004c",
                      L"[确定] 进程终止成功，加密狗已释放", std::wstring(40, L'=')}));
  // The scan's progress went through the activity line.
  EXPECT_NE(std::find_if(window.events.begin(), window.events.end(),
                         [](const std::wstring& e) { return e.rfind(L"update:全系统句柄扫描 [", 0) == 0; }),
            window.events.end());
}

// While the question is open the pid goes to another process, or its start time can no
// longer be read: either way it cannot be shown to be the holder, and nothing is ended.
TEST_F(OccupationTest, AHolderThatCannotBeShownToBeTheSameIsNotTerminated) {
  enum class Change { PidReused, StartTimeUnreadable };
  for (Change change : {Change::PidReused, Change::StartTimeUnreadable}) {
    sim::SimPc fresh;
    os::ScopedOs scope{fresh};
    fresh.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
    fresh.hnd().AddProcess(2000, L"holder.exe", 5).AddHandle(L"\\Device\\0000004c");
    fresh.boxes().answers = {os::kIdOk};
    RecordingWindow w;
    ResetDongleEnumerationLogForTest();
    bool changed = false;
    fresh.hnd().onOpenProcess = [&](uint32_t pid) {
      // The termination opens the process once the question has been answered.
      if (pid != 2000 || fresh.boxes().shown.empty() || changed) return;
      changed = true;
      if (change == Change::PidReused) fresh.hnd().AddProcess(2000, L"holder.exe", 6);
      else fresh.hnd().Process(2000)->creationTimeUnreadable = true;
    };
    ui::RunOccupationDetection(w);
    const int which = static_cast<int>(change);
    EXPECT_TRUE(changed) << which;
    EXPECT_TRUE(fresh.hnd().terminated.empty()) << which;
    ASSERT_GE(w.detail.size(), 2u) << which;
    EXPECT_EQ(w.detail[w.detail.size() - 2], L"[确定] 进程已退出，未结束任何进程") << which;
    EXPECT_EQ(w.detailPairs.back().english, L"[OK] The process has already exited; nothing was terminated")
        << which;
  }
}

TEST_F(OccupationTest, CriticalHolderIsNeverOffered) {
  pc.hnd().AddProcess(640, L"winlogon.exe").AddHandle(L"\\Device\\0000004c");
  ui::RunOccupationDetection(window);
  ASSERT_EQ(pc.boxes().shown.size(), 1u);
  EXPECT_EQ(pc.boxes().shown[0].flags, os::kMbOk | os::kMbIconWarning);
  EXPECT_NE(pc.boxes().shown[0].text.find(L"系统关键进程"), std::wstring::npos);
  EXPECT_NE(pc.boxes().shown[0].text.find(L"进程PID：640"), std::wstring::npos);
  EXPECT_EQ(window.detail[window.detail.size() - 2],
            L"[提示] 被系统关键进程 winlogon.exe（PID 640）占用，无法解除占用");
  EXPECT_EQ(window.summaryPairs.back().english,
            L"Occupied by the critical system process winlogon.exe (PID 640); cannot release");
  EXPECT_TRUE(pc.hnd().terminated.empty());
}

TEST_F(OccupationTest, FailedTerminationSaysSo) {
  pc.hnd().AddProcess(2000, L"holder.exe").AddHandle(L"\\Device\\0000004c");
  pc.hnd().Process(2000)->denyTerminate = true;
  ui::RunOccupationDetection(window);
  EXPECT_EQ(window.detail[window.detail.size() - 2], L"[确定] 进程终止失败，权限不足或PID无效");
}

}  // namespace
