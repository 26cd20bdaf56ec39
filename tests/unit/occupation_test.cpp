// The occupancy command on the simulated PC: its activity line, the lines of both views, the
// message boxes and the answers per holder.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "core/ui_language.h"
#include "dongle/usb_enum.h"
#include "os/sim/SimPc.h"
#include "tests/unit/no_chinese.h"
#include "ui/model/occupation.h"

using namespace mendaro;

namespace {

// The dongle's device interface path, registered as a DOS device whose target is \Device\0000004c.
// Simulated processes hold handles on that object path, and the detection matches holders by it.
const char* const kN5Dos = "USB#VID_2E7B&PID_0055#6&1a2b3c&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// The window as the detection sees it: every call written down in order. Scan workers report
// progress from their own threads, as they do to the real window.
struct RecordingWindow : ui::OccupationWindow {
  // Guards every vector below. Sink callbacks arrive on scan worker threads while the detection's
  // own thread makes the begin, update, end and pair calls.
  std::mutex m;
  using Lock = std::lock_guard<std::mutex>;
  // Each event keeps only the Chinese half of its text. Tests that check English read detailPairs
  // or summaryPairs instead.
  std::vector<std::wstring> events;   // "begin:", "update:", "end:"
  std::vector<TextPair> detailPairs, summaryPairs;
  // These receive the Chinese text from both the pair calls and the raw sink lines, in arrival
  // order. The pair vectors see only the pair calls, so an index into detail and the same index
  // into detailPairs can name different lines.
  std::vector<std::wstring> detail, summary;  // every line in the order the views get them
  void BeginActivity(const TextPair& t) override {
    Lock l(m);
    events.push_back(L"begin:" + t.chinese);
  }
  // When noDots is false, " (dots)" is appended, so a test can see whether the line asked for
  // moving dots. The full-scan bar arrives with noDots true, so its events keep the plain text.
  void UpdateActivity(const TextPair& t, bool noDots) override {
    Lock l(m);
    events.push_back(L"update:" + t.chinese + (noDots ? L"" : L" (dots)"));
  }
  // The success flag is not recorded, only the final text. In NothingFound that text is empty,
  // giving the event "end:".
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
  // The callbacks capture nothing, so they convert to plain function pointers and reach the window
  // through userData. The window must therefore outlive any scan still holding this sink.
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
  // A fixed non-null value, passed on as the owner of any box. Nothing in the test dereferences
  // it.
  void* Owner() override { return reinterpret_cast<void*>(0x1234); }
};

class OccupationTest : public ::testing::Test {
 protected:
  // The two resets clear process-wide state left by earlier tests: the enumeration log, and the UI
  // language, which the Chinese expectations below rely on. The dongle must be registered before
  // detection runs, or nothing is scanned for it.
  OccupationTest() {
    ResetDongleEnumerationLogForTest();
    ResetUiLanguageForTests();
    pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
  }
  sim::SimPc pc;
  // Declared after pc, so pc exists before it becomes the active OS. Members are destroyed in
  // reverse order, so this scope ends before pc goes away.
  os::ScopedOs use{pc};
  RecordingWindow window;
};

// The bar has 20 cells filled in proportion to done/total, and the percentage is floored. With
// 7/10, 14 cells are filled and 70% is shown. With 99999999999/100000000000, 19 cells and 99% are
// shown. A done count above total shows a full bar and 100% with the raw counts. A total of 0
// gives the plain common-process text with noDots false.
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
    // Streaming c.done names the failing row, since the texts alone can look alike.
    EXPECT_EQ(t.noDots, c.noDots) << c.done;
  }
}

// No simulated process holds the dongle, so the full scan runs to its end, finds nothing and shows
// no box.
TEST_F(OccupationTest, NothingFound) {
  ui::RunOccupationDetection(window);
  // There must be at least a begin and an end event. The event just before the end must be the
  // last bar update.
  ASSERT_GE(window.events.size(), 2u);
  EXPECT_EQ(window.events.front(), L"begin:开始精准扫描加密锁占用进程,请等待");
  EXPECT_EQ(window.events.back(), L"end:");
  // The full scan ran: its bar was shown and reached 100%.
  EXPECT_NE(window.events[window.events.size() - 2].find(L"100%"), std::wstring::npos);
  // CenterTitle is called here rather than writing out the padded text, so the expectation follows
  // any change to the padding width.
  const std::wstring heading = CenterTitle(L"本机识别到的占用进程");
  // The detail view gets the section title, the heading, the nothing-found line and a closing rule
  // of 40 '=' characters, in that order.
  EXPECT_EQ(window.detail, (std::vector<std::wstring>{
                               CenterTitle(L"占用检测无驱锁："), heading,
                               L"未检测到任何Korvel系列加密狗占用进程", std::wstring(40, L'=')}));
  // The heading is the first pair, so the section title reached the detail view through the sink's
  // raw line callback, not through DetailPair.
  EXPECT_EQ(window.detailPairs[0].english, CenterTitle(L"Occupying processes found on this PC"));
  EXPECT_EQ(window.summary.back(), L"未检测到任何Korvel系列加密狗占用进程");
  EXPECT_EQ(window.summaryPairs.back().english, L"No Korvel dongle occupation found");
  EXPECT_TRUE(pc.boxes().shown.empty());
}

TEST_F(OccupationTest, KernelHolderGetsAWarningAndTheTip) {
  // No process has a handle, yet the exclusive open of the GLOBALROOT path fails with 32. The
  // detection therefore reports the holder as System, PID 4. The key is upper case because the
  // expectation is tied to that exact form of the path.
  pc.hnd().exclusiveOpenErrors[L"\\\\?\\GLOBALROOT\\DEVICE\\0000004C"] = 32;
  ui::RunOccupationDetection(window);
  ASSERT_EQ(pc.boxes().shown.size(), 1u);
  const sim::ShownBox& box = pc.boxes().shown[0];
  // Only an OK button with a warning icon is shown: a System holder cannot be released, so no
  // choice question is asked.
  EXPECT_EQ(box.flags, os::kMbOk | os::kMbIconWarning);
  EXPECT_EQ(box.caption, L"占用检测无驱锁");
  EXPECT_EQ(box.text,
            L"检测到Korvel加密锁被 System（PID 4）占用，无法解除占用。\n\n占用详情：\n"
            L"     加密狗名称：Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型\n     占用进程名：System\n"
            L"     进程PID：4\n     句柄对象路径：\\Device\\0000004c\n\n"
            L"建议：拔插锁、重启电脑，或检查是否有驱动/杀软长期占用设备。");
  // One numbered holder block of four lines, then the tip and the rule. The same tip text, without
  // its prefix, is the last summary line.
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
  // The System holder is reported but never ended.
  EXPECT_TRUE(pc.hnd().terminated.empty());
}

// One question per holder, in the interface language, with the remedies as its buttons;
// "Keep" changes nothing and says so in the summary, "End process" ends that holder and the
// scan that follows says whether the dongle is free now.
TEST_F(OccupationTest, TwoHoldersAreAskedInOrderKeepThenEnd) {
  // Each language gets its own fresh simulated PC, so boxes, answers and terminations from one
  // pass cannot leak into the other. The fixture's pc is left alone until the final block.
  for (bool english : {true, false}) {
    SCOPED_TRACE(english);
    sim::SimPc fresh;
    // Makes fresh the active OS for this pass instead of the fixture's pc.
    os::ScopedOs scope{fresh};
    ResetDongleEnumerationLogForTest();
    fresh.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
    sim::SimProcess& first = fresh.hnd().AddProcess(2000, L"first.exe");
    first.user = L"PC\\alice";
    first.AddHandle(L"\\Device\\0000004c");
    fresh.hnd().AddProcess(2001, L"second.exe").AddHandle(L"\\Device\\0000004c");
    SetUiLanguage(english ? UiLanguage::English : UiLanguage::Chinese);
    // Answers are taken in order, one per question: the first holder is kept and the second is
    // ended. They must match the button text of the language that is set, or no button would
    // match.
    fresh.boxes().choiceAnswers = english ? std::deque<std::wstring>{L"Keep", L"End process"}
                                          : std::deque<std::wstring>{L"保留", L"结束进程"};
    RecordingWindow w;
    ui::RunOccupationDetection(w);
    // One question per holder, in the order the processes were added.
    ASSERT_EQ(fresh.boxes().choices.size(), 2u);
    EXPECT_TRUE(fresh.boxes().shown.empty());  // no plain message box any more
    const auto& q = fresh.boxes().choices[0];
    // No service runs in it: no "Stop service".
    const std::vector<std::wstring> buttons =
        english ? std::vector<std::wstring>{L"Close the dongle handle", L"End process", L"Keep"}
                : std::vector<std::wstring>{L"关闭加密锁句柄", L"结束进程", L"保留"};
    EXPECT_EQ(q.buttons, buttons);
    EXPECT_EQ(q.caption, english ? L"Dongle Occupation" : L"占用检测无驱锁");
    if (english) {
      // In English the question may contain Chinese only inside names such as the dongle's name;
      // the helper returns npos when none is found elsewhere.
      EXPECT_EQ(mendaro::testing::FindChineseOutsideNames(q.text), std::wstring::npos) << q.text;
      // Handle 0x4 is the value of the first handle added to a simulated process; the next ones
      // get 0x8 and 0xC, as the closing test shows.
      for (const wchar_t* piece : {L"Process: first.exe", L"PID: 2000", L"User: PC\\alice", L"Started: ",
                                   L"Handle: 0x4 \\Device\\0000004c", L"keeps running", L"Save its work first"})
        EXPECT_NE(q.text.find(piece), std::wstring::npos) << piece;
    } else {
      for (const wchar_t* piece : {L"占用进程名：first.exe", L"进程PID：2000", L"用户：PC\\alice", L"句柄：0x4",
                                   L"请先保存它的工作"})
        EXPECT_NE(q.text.find(piece), std::wstring::npos) << piece;
    }
    EXPECT_NE(fresh.boxes().choices[1].text.find(english ? L"PID: 2001" : L"进程PID：2001"), std::wstring::npos);
    // Only the second holder was ended; the kept first one was left alone.
    EXPECT_EQ(fresh.hnd().terminated, (std::vector<uint32_t>{2001}));
    // The kept holder and the verdict after the end, in the summary: the first still holds it.
    ASSERT_GE(w.summaryPairs.size(), 2u);
    // The summary ends with the kept holder's line, then the verdict of the scan run after the
    // termination.
    EXPECT_EQ(w.summaryPairs[w.summaryPairs.size() - 2].english,
              L"[Kept] first.exe (PID 2000) still holds Korvel(Dravik) Norva5(Norva-5) smart dongle, "
              L"driver-based; nothing was changed");
    EXPECT_EQ(w.summaryPairs.back().english,
              L"[Attention] Scanned again: Korvel(Dravik) Norva5(Norva-5) smart dongle, driver-based is "
              L"still held by first.exe (PID 2000)");
    EXPECT_EQ(w.summaryPairs.back().chinese,
              L"[注意] 重新检测：Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型 仍被 first.exe (PID 2000) 占用");
    // The last four detail lines are the second holder's handle line, the termination result, the
    // rescan verdict and the rule. So the rescan comes after every question has been answered.
    const std::vector<std::wstring> tail(w.detail.end() - 4, w.detail.end());
    EXPECT_EQ(tail, (std::vector<std::wstring>{
                        L"     句柄值：0x4", L"[确定] 已结束进程 second.exe (PID 2001)",
                        L"[注意] 重新检测：Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型 仍被 first.exe (PID 2000) 占用",
                        std::wstring(40, L'=')}));
  }
  // The scan's progress went through the activity line.
  pc.hnd().AddProcess(2000, L"first.exe").AddHandle(L"\\Device\\0000004c");
  ui::RunOccupationDetection(window);
  // rfind with position 0 acts as a prefix test: some update event must carry the full-scan bar
  // text.
  EXPECT_NE(std::find_if(window.events.begin(), window.events.end(),
                         [](const std::wstring& e) { return e.rfind(L"update:全系统句柄扫描 [", 0) == 0; }),
            window.events.end());
}

// "Close the dongle handle" closes exactly the holder's handles on the dongle: the program
// lives on with its other files, and the scan after it finds the dongle free.
TEST_F(OccupationTest, ClosingTheHandlesLeavesTheProgramRunningAndReleasesTheDongle) {
  // AddHandle hands out 0x4, 0x8 and 0xC in order. The disk handle sits between the two dongle
  // handles, to show that only dongle handles are picked.
  sim::SimProcess& p = pc.hnd().AddProcess(2000, L"holder.exe");
  p.AddHandle(L"\\Device\\0000004c");                       // 0x4
  p.AddHandle(L"\\Device\\HarddiskVolume3\\work\\doc.txt", sim::SimHandle::Kind::Disk);  // 0x8
  p.AddHandle(L"\\Device\\0000004c");                       // 0xC: a second one on the dongle
  SetUiLanguage(UiLanguage::English);
  // The only answer; this run has a single holder and so a single question.
  pc.boxes().choiceAnswers = {L"Close the dongle handle"};
  ui::RunOccupationDetection(window);
  ASSERT_EQ(pc.boxes().choices.size(), 1u);
  // Both of the holder's dongle handles are listed on one line, in ascending order, followed by
  // the object path.
  EXPECT_NE(pc.boxes().choices[0].text.find(L"Handle: 0x4, 0xC \\Device\\0000004c"), std::wstring::npos);
  // Exactly the two dongle handles were closed in the holder, in order; the disk handle at 0x8 was
  // not touched.
  EXPECT_EQ(pc.hnd().closedRemotely,
            (std::vector<std::pair<uint32_t, uint64_t>>{{2000, 0x4}, {2000, 0xC}}));
  EXPECT_TRUE(pc.hnd().terminated.empty());
  ASSERT_NE(pc.hnd().Process(2000), nullptr);
  ASSERT_EQ(pc.hnd().Process(2000)->handles.size(), 1u);
  EXPECT_EQ(pc.hnd().Process(2000)->handles[0].value, 0x8u);
  // The result line is the last detail pair but one; the later pair is not checked here.
  EXPECT_EQ(window.detailPairs[window.detailPairs.size() - 2].english,
            L"[OK] Closed the handle(s) 0x4, 0xC of holder.exe (PID 2000) on the dongle; the program keeps "
            L"running but may fail or misbehave: save its work and close it normally");
  // The rescan after closing the handles finds no holder, so the dongle is reported free.
  EXPECT_EQ(window.summaryPairs.back().english,
            L"[OK] Scanned again: Korvel(Dravik) Norva5(Norva-5) smart dongle, driver-based is released; no "
            L"process holds it now");
}

// A service behind the holder is named and offered first; stopping it ends its process and
// frees the dongle. The runtime's own service is named but never offered, with the reason.
TEST_F(OccupationTest, AServiceBehindTheHolderIsNamedAndStoppedTheRuntimeNever) {
  pc.hnd().AddProcess(2000, L"svchost.exe").AddHandle(L"\\Device\\0000004c");
  // The service's processId ties it to PID 2000, which is how a holder is linked to the service
  // running in it.
  sim::SimService& sync = pc.svc().Add(L"FooSync", L"Foo Sync Host", os::kServiceRunning);
  sync.processId = 2000;
  pc.hnd().AddProcess(2100, L"korvelsvc.exe").AddHandle(L"\\Device\\0000004c");
  // The runtime's own service, bound to the second holder.
  pc.svc().Add(L"Korvel Service", L"Korvel Service", os::kServiceRunning).processId = 2100;
  SetUiLanguage(UiLanguage::English);
  // The first question stops FooSync. The second, about the runtime's process, is answered Keep.
  pc.boxes().choiceAnswers = {L"Stop service", L"Keep"};
  ui::RunOccupationDetection(window);
  ASSERT_EQ(pc.boxes().choices.size(), 2u);
  const auto& first = pc.boxes().choices[0];
  // "Stop service" comes first, ahead of the handle and process remedies.
  EXPECT_EQ(first.buttons, (std::vector<std::wstring>{L"Stop service", L"Close the dongle handle", L"End process", L"Keep"}));
  EXPECT_NE(first.text.find(L"Services in it: Foo Sync Host (FooSync)"), std::wstring::npos);
  EXPECT_EQ(pc.svc().Get(L"FooSync")->state, os::kServiceStopped);
  EXPECT_EQ(pc.hnd().Process(2000), nullptr);  // its process ended with it
  EXPECT_TRUE(pc.hnd().terminated.empty());    // by the service manager, not by us
  const auto& second = pc.boxes().choices[1];
  EXPECT_EQ(second.buttons, (std::vector<std::wstring>{L"Close the dongle handle", L"End process", L"Keep"}));
  // The runtime's service is named in the text with its reason, but its button list has no "Stop
  // service".
  EXPECT_NE(second.text.find(L"Korvel Service runs in this process"), std::wstring::npos);
  EXPECT_EQ(pc.svc().Get(L"Korvel Service")->state, os::kServiceRunning);
  // Searches the whole list, since only the presence of these pairs is checked, not where they sit
  // among the second holder's lines.
  const auto has = [&](const std::wstring& english) {
    return std::any_of(window.detailPairs.begin(), window.detailPairs.end(),
                       [&](const TextPair& t) { return t.english == english; });
  };
  EXPECT_TRUE(has(L"[OK] Stopped the service Foo Sync Host (FooSync)"));
  // After FooSync stops, the rescan still finds the runtime's process holding the dongle, which
  // leads to the second question.
  EXPECT_TRUE(has(L"[Attention] Scanned again: Korvel(Dravik) Norva5(Norva-5) smart dongle, driver-based is "
                  L"still held by korvelsvc.exe (PID 2100)"));
  EXPECT_EQ(window.summaryPairs.back().english,
            L"[Kept] korvelsvc.exe (PID 2100) still holds Korvel(Dravik) Norva5(Norva-5) smart dongle, driver-based"
            L"; nothing was changed");
}

// While the question is open the pid goes to another process, or its start time can no
// longer be read: either way it cannot be shown to be the holder, and nothing is ended.
TEST_F(OccupationTest, AHolderThatCannotBeShownToBeTheSameIsNotTerminated) {
  // Both cases must end with the identity check failing before any termination.
  enum class Change { PidReused, StartTimeUnreadable };
  for (Change change : {Change::PidReused, Change::StartTimeUnreadable}) {
    sim::SimPc fresh;
    os::ScopedOs scope{fresh};
    fresh.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
    // The third argument is 5 here and 6 for the process that takes the pid over; that difference
    // is what tells the two apart.
    fresh.hnd().AddProcess(2000, L"holder.exe", 5).AddHandle(L"\\Device\\0000004c");
    fresh.boxes().choiceAnswers = {L"结束进程"};
    RecordingWindow w;
    ResetDongleEnumerationLogForTest();
    bool changed = false;
    // The hook fires on every process open. The guard lets it act once, only for PID 2000, and
    // only after the first question has been recorded, so the scan itself still sees the original
    // process.
    fresh.hnd().onOpenProcess = [&](uint32_t pid) {
      // The termination opens the process once the question has been answered.
      if (pid != 2000 || fresh.boxes().choices.empty() || changed) return;
      changed = true;
      // Registers PID 2000 again with 6, so the open process no longer matches what the scan
      // found.
      if (change == Change::PidReused) fresh.hnd().AddProcess(2000, L"holder.exe", 6);
      else fresh.hnd().Process(2000)->creationTimeUnreadable = true;
    };
    ui::RunOccupationDetection(w);
    // The case index is streamed with each failure to name which change was in effect.
    const int which = static_cast<int>(change);
    EXPECT_TRUE(changed) << which;
    EXPECT_TRUE(fresh.hnd().terminated.empty()) << which;
    ASSERT_GE(w.detailPairs.size(), 2u) << which;
    // The tip is the last detail pair but one.
    EXPECT_EQ(w.detailPairs[w.detailPairs.size() - 2].english,
              L"[Tip] PID 2000 is no longer the holder.exe the scan found (it exited, or the id now belongs "
              L"to another process); nothing was changed. Detect the occupancy again")
        << which;
  }
}

TEST_F(OccupationTest, CriticalHolderIsNeverOffered) {
  // A holder named winlogon.exe gets only a warning box: no question and no remedy.
  pc.hnd().AddProcess(640, L"winlogon.exe").AddHandle(L"\\Device\\0000004c");
  ui::RunOccupationDetection(window);
  ASSERT_EQ(pc.boxes().shown.size(), 1u);
  EXPECT_EQ(pc.boxes().shown[0].flags, os::kMbOk | os::kMbIconWarning);
  EXPECT_NE(pc.boxes().shown[0].text.find(L"系统关键进程"), std::wstring::npos);
  EXPECT_NE(pc.boxes().shown[0].text.find(L"进程PID：640"), std::wstring::npos);
  // The tip is the last detail line but one, just before the closing rule.
  EXPECT_EQ(window.detail[window.detail.size() - 2],
            L"[提示] 被系统关键进程 winlogon.exe（PID 640）占用，无法解除占用");
  EXPECT_EQ(window.summaryPairs.back().english,
            L"Occupied by the critical system process winlogon.exe (PID 640); cannot release");
  EXPECT_TRUE(pc.hnd().terminated.empty());
}

TEST_F(OccupationTest, FailedTerminationSaysSo) {
  pc.hnd().AddProcess(2000, L"holder.exe").AddHandle(L"\\Device\\0000004c");
  // The holder refuses termination, so the "End process" answer cannot end it.
  pc.hnd().Process(2000)->denyTerminate = true;
  pc.boxes().choiceAnswers = {L"结束进程"};
  ui::RunOccupationDetection(window);
  // The failure line is third from the end, followed by the rescan verdict and the rule, so a
  // rescan still runs after a failed termination.
  EXPECT_EQ(window.detail[window.detail.size() - 3], L"[确定] 进程终止失败，权限不足或PID无效");
  EXPECT_EQ(window.summary.back(),
            L"[注意] 重新检测：Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型 仍被 holder.exe (PID 2000) 占用");
}

}  // namespace
