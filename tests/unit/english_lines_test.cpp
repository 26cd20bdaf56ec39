// Every line the engine reports while the unit suite runs its simulated PCs is recorded with
// the English it came with; at the end of the run, what the English interface would show for
// each (the given English, else the table translation) must hold no Chinese. One listener for
// the whole suite, so every scenario any test runs is covered without running it twice.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "core/progress.h"
#include "english_lines.h"
#include "no_chinese.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "ui/model/log_model.h"

namespace {

struct Offence {
  std::wstring chinese, shown;
  std::string test;
};

std::mutex g_lock;
std::map<std::wstring, Offence> g_offences;  // by shown text: each distinct line once
std::multiset<std::wstring> g_testTexts;      // what tests report themselves, while they run

std::string CurrentTest() {
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  return t ? std::string(t->test_suite_name()) + "." + t->name() : "(outside a test)";
}

void Record(const std::wstring& chinese, const std::wstring& english) {
  const std::wstring shown = mendaro::ui::StripTrailingCrLf(
      mendaro::ui::EnglishOrTranslation(mendaro::ui::StripTrailingCrLf(chinese), english));
  std::lock_guard<std::mutex> g(g_lock);
  if (g_testTexts.count(mendaro::ui::StripTrailingCrLf(chinese))) return;
  if (mendaro::testing::HasChineseOutsideNames(shown) && !g_offences.count(shown))
    g_offences[shown] = {chinese, shown, CurrentTest()};
}

class EnglishLinesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { mendaro::SetLineObserver(&Record); }
  void TearDown() override {
    mendaro::SetLineObserver(nullptr);
    std::lock_guard<std::mutex> g(g_lock);
    for (const auto& [shown, o] : g_offences)
      ADD_FAILURE() << "Chinese in the English of a reported line (from " << o.test << ")\n  line:    "
                    << ::text::ToUtf8(o.chinese) << "\n  English: " << ::text::ToUtf8(o.shown);
  }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EnglishLinesEnvironment);

}  // namespace

namespace mendaro::testing {

TestTextLines::TestTextLines(std::initializer_list<const wchar_t*> texts) {
  std::lock_guard<std::mutex> g(g_lock);
  for (const wchar_t* t : texts) {
    texts_.push_back(ui::StripTrailingCrLf(t));
    g_testTexts.insert(texts_.back());
  }
}

TestTextLines::~TestTextLines() {
  std::lock_guard<std::mutex> g(g_lock);
  for (const std::wstring& t : texts_) g_testTexts.erase(g_testTexts.find(t));
}

namespace {

TEST(NoChineseCheck, FindsChineseOutsideQuotesAndPaths) {
  struct Case {
    const wchar_t* text;
    bool offends;
  } cases[] = {
      {L"Processing 42%", false},
      {L"处理中 42%", true},
      {L"Free 30.0GB, 约7%", true},
      {L"Disk C: total 100GB\uFF0C free 7GB", true},  // a full-width comma alone
      {L"Step done\u3002", true},                     // an ideographic full stop
      {L"Copied C:\\Users\\张三\\log.txt to the package", false},
      {L"Share \\\\服务器\\logs unreachable", false},
      {L"Process \"锁读取器.exe\" (PID 42) ended", false},
      {L"Process \"a.exe\" and 锁", true},
      {L"④ Security software check: none", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HasChineseOutsideNames(c.text), c.offends) << ::text::ToUtf8(c.text);
}

TEST(NoChineseCheck, EveryReportedLineReachesTheListener) {
  // The listener must see lines reported to a null sink too: many scenarios pass none.
  sim::SimPc pc;
  os::ScopedOs use(pc);
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  static std::vector<std::pair<std::wstring, std::wstring>>* target = nullptr;
  target = &seen;
  SetLineObserver([](const std::wstring& zh, const std::wstring& en) { target->push_back({zh, en}); });
  ReportLine(nullptr, L"测试行", L"A test line");
  ReportSectionTitle(nullptr, L"标题：", L"Title:");
  SetLineObserver(&Record);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, L"A test line");
  EXPECT_EQ(seen[1].second, CenterTitle(L"Title:"));
}

}  // namespace
}  // namespace mendaro::testing
