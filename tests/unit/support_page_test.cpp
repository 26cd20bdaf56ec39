// The support page: escaping of everything that comes from the PC, the page parsed by an
// HTML5 parser (well-formed, nothing active, links relative), the statuses and remedies of
// a broken and a healthy PC, the repair-log lines it shows, and the page a log collection
// and --diagnose --html write.
#include <gtest/gtest.h>
#include "tests/source_paths.h"

#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/cli/cli_run.h"
#include "core/ui_language.h"
#include "core/zip_archive.h"
#include "drivers/driver_inventory.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "sysinfo/log_collection.h"
#include "tests/unit/collected_lines.h"
#include "tests/unit/no_chinese.h"
#include "ui/model/findings.h"
#include "ui/model/support_page.h"

using namespace mendaro;
using nlohmann::json;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the HTML5 check of tests/e2e/support_page_check.py on the page; its verdict and
// reasons come back. Debian's own interpreter: python3-html5lib is installed for it.
std::pair<int, std::string> Html5Check(const std::string& html, const std::string& name,
                                       const std::vector<std::string>& args = {}) {
  // Named after the process: the sanitizer builds run this suite at the same time.
  const std::string stem = ::testing::TempDir() + "/support-page-" + std::to_string(getpid()) + "-" + name;
  const std::string page = stem + ".html";
  const std::string log = stem + ".check";
  std::ofstream(page, std::ios::binary) << html;
  // The page path and every extra argument are wrapped in single quotes, so a name with spaces
  // reaches the script as one argument.
  std::string cmd = "/usr/bin/python3 " + std::string(testpaths::SourceDir()) + "/tests/e2e/support_page_check.py '" + page + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  // Both stdout and stderr go to the log so that the parser's reasons come back with the verdict.
  // The status is the raw value from std::system, and the tests only compare it with 0.
  const int status = std::system((cmd + " >'" + log + "' 2>&1").c_str());
  std::ifstream in(log);
  std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both temporary files are removed before returning, so repeated calls with the same name start
  // fresh.
  std::remove(page.c_str());
  std::remove(log.c_str());
  return {status, said};
}

// A PC where everything is wrong, and every text from the PC is hostile.
json BrokenFindings() {
  return json::parse(R"J({
    "environment": {"osName": "Windows 7 SP1", "release": "<b>SP1</b>", "build": "7601.24544",
                    "architecture": "x64", "diskFreePercent": 4, "lowDisk": true},
    "network": {"allOk": false, "online": true, "offline": false},
    "endpoints": [{"label": "cloud", "host": "a.example\" onmouseover=\"alert(1)", "url": "https://a.example/",
                   "ok": false, "detail": "<iframe src=//evil.example>"}],
    "programDataAccessible": false,
    "securitySoftware": ["Guard & \"Shield\" <script>alert('s')</script>"],
    "runtime": {"installed": false, "version": "", "installDir": ""},
    "service": {"found": true, "running": false, "autoStart": false, "state": "STOPPED", "startType": "已禁用"},
    "drivers": {"norva5": {"found": false, "text": ""}, "norva4": {"found": true, "text": "<u>v1</u>"},
                "pellin": {"found": false}},
    "dongles": {"any": true, "norva4": false, "norva5": true,
                "listing": ["[1] <img src=x onerror=alert(1)>  （USB#VID_2E7B）"]},
    "sha2Patches": {"windows": "Windows 7", "servicePack": 1, "canPatchDirectly": true,
                    "updates": [{"name": "KB4474419", "state": "missing"}], "allInstalled": false},
    "holders": [{"pid": 4312, "process": "<script>steal()</script>.exe", "dongle": "N5 & co",
                 "handle": "\\Device\\'x'", "critical": false}],
    "proposedRepairs": ["repair-n5"],
    "problems": true
  })J");
}

json HealthyFindings() {
  // Every check passes and the data is ASCII apart from startType and the listing's full-width
  // parentheses. The language test swaps the listing for an ASCII one. sha2Patches is null, so the
  // page must cope with a section that is absent.
  return json::parse(R"J({
    "environment": {"osName": "Windows 10", "release": "22H2", "build": "19045.3803", "architecture": "x64",
                    "diskFreePercent": 61, "lowDisk": false},
    "network": {"allOk": true, "online": true, "offline": false},
    "endpoints": [{"label": "cloud", "host": "a.example", "url": "https://a.example/", "ok": true, "detail": ""}],
    "programDataAccessible": true,
    "securitySoftware": [],
    "runtime": {"installed": true, "version": "3.1.0.1", "installDir": "C:\\Program Files (x86)\\korvel\\kv"},
    "service": {"found": true, "running": true, "autoStart": true, "state": "RUNNING", "startType": "自动"},
    "drivers": {"norva5": {"found": true, "text": "Driver store 1.2"}, "norva4": {"found": false},
                "pellin": {"found": false}},
    "dongles": {"any": true, "norva4": false, "norva5": true, "listing": ["[1] N5  （USB#VID_2E7B）"]},
    "sha2Patches": null,
    "proposedRepairs": [],
    "problems": false
  })J");
}

// The repair log and the file names carry markup, quotes and a parent-folder name so that every
// page built from this input exercises escaping and link encoding.
ui::SupportPageInput Input(json findings) {
  ui::SupportPageInput in;
  in.findings = std::move(findings);
  in.toolVersion = L"v3.627";
  in.ranAt = L"2026-12-16 10:45:00";
  in.logDay = L"20261216";
  in.repairLog = {{"info", L"[2026-12-16 10:40:00] [UI] 开始 <script>x</script>"},
                  {"error", L"[2026-12-16 10:40:01] [N5] failed \"a\" & 'b' (Win32=5)"},
                  {"dbg", L"[2026-12-16 10:40:02] [N5] output\n  <a href=\"javascript:alert(1)\">x</a>"}};
  // Without listFiles the file table is not rendered, and the link assertions in the findings test
  // would have nothing to match.
  in.listFiles = true;
  in.files = {{L"collect_summary.txt", 120},
              {L"kvLog\\<svg onload=alert(1)>.log", 2048},
              {L"RepairLog\\N5\\javascript:alert(1).log", 5 * 1024 * 1024},
              {L"..\\outside.txt", 1}};
  return in;
}

// The part of the page inside the element that starts at `open`.
std::string Section(const std::string& html, const std::string& open, const std::string& close) {
  // If open is missing, an empty string comes back, so later finds on it give npos.
  const size_t a = html.find(open);
  if (a == std::string::npos) return "";
  // The close tag is looked for only from open onward. If it is never found, the rest of the page
  // is returned.
  const size_t b = html.find(close, a);
  return html.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

}  // namespace

TEST(SupportPageText, EscapesMarkupAndReplacesWhatIsNotText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a\"b'c&d", "a&quot;b&#39;c&amp;d"},
      {"&amp;", "&amp;amp;"},
      {"加密锁 ok", "加密锁 ok"},
      {"tab\tand\nline", "tab\tand\nline"},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"bell\x07\r", "bell\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"overlong \xC0\xBC", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},  // "<" spelt in two bytes
      {"cut \xE5\x8A", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD"},
      {"c1 \xC2\x85", "c1 \xEF\xBF\xBD"},
      // Direction controls are shown, not obeyed: "invoice\u202Egnp.exe" would read as
      // "invoiceexe.png".
      {"invoice\xE2\x80\xAEgnp.exe", "invoice[U+202E]gnp.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
       "[U+202A][U+202D][U+2066][U+2069][U+200E][U+200F][U+061C]"},
      {"\xE2\x80\xA9 \xE2\x81\xAA", "\xE2\x80\xA9 \xE2\x81\xAA"},  // neighbours stay as they are
  };
  // The input is streamed into the failure message so that a failing case can be identified among
  // the many in the table.
  for (const Case& c : cases) EXPECT_EQ(ui::HtmlEscape(c.in), c.out) << c.in;
}

TEST(SupportPageText, LinksAreRelativePercentEncodedAndStayInTheFolder) {
  struct Case {
    std::wstring path;
    std::string href;
  } cases[] = {
      {L"RepairLog\\N5\\info_20261216.log", "RepairLog/N5/info_20261216.log"},
      {L"javascript:alert(1)", "javascript%3Aalert%281%29"},
      {L"\\\\server\\share\\x", "server/share/x"},
      // Browsers read "%2E%2E" as "..": such components go.
      {L"..\\..\\Windows\\.\\win.ini", "Windows/win.ini"},
      {L"a b#c?d&e'f\".txt", "a%20b%23c%3Fd%26e%27f%22.txt"},
      {L"kvLog\\服务\\运行.log", "kvLog/%E6%9C%8D%E5%8A%A1/%E8%BF%90%E8%A1%8C.log"},
  };
  // Paths are wide strings; they are converted to UTF-8 only so that a failing case can be
  // printed.
  for (const Case& c : cases) EXPECT_EQ(ui::RelativeHref(c.path), c.href) << text::ToUtf8(c.path);
}

TEST(SupportPage, HostileNamesShowAsTextAndThePageIsInertHtml5) {
  // Both languages are rendered from the same hostile findings, because each language has its own
  // templates that could each miss an escape.
  for (bool english : {false, true}) {
    const std::string html = ui::RenderSupportPage(Input(BrokenFindings()), english);
    SCOPED_TRACE(english ? "English" : "Chinese");
    // Markup only; attributes are the parser's to find below.
    for (const char* active : {"<script", "<img", "<iframe", "<svg", "<u>", "<b>", "onmouseover=\"alert",
                               "href=\"javascript", "href=\"..", "href=\"%2E", "<a href=\"//"})
      EXPECT_FALSE(Has(html, active)) << active;
    // These positive checks prove that the hostile texts were escaped and kept, not silently
    // dropped, which would also satisfy the negative loop above.
    EXPECT_TRUE(Has(html, "&lt;script&gt;steal()&lt;/script&gt;.exe"));
    EXPECT_TRUE(Has(html, "Guard &amp; &quot;Shield&quot; &lt;script&gt;"));
    EXPECT_TRUE(Has(html, "&lt;img src=x onerror=alert(1)&gt;"));
    EXPECT_TRUE(Has(html, "a.example&quot; onmouseover=&quot;alert(1)"));
    // The parser sees the hostile names as the reader does: text.
    const auto [status, said] = Html5Check(html, english ? "hostile-en" : "hostile-zh",
                                           {"--lang", english ? "en" : "zh-CN", "--text",
                                            "<script>steal()</script>.exe", "--text",
                                            "<svg onload=alert(1)>.log", "--text", "<iframe src=//evil.example>"});
    // A zero status means the HTML5 parser accepted the page as inert and found each --text value
    // as plain text.
    EXPECT_EQ(status, 0) << said;
  }
}

TEST(SupportPage, TheCheckerRefusesActiveContent) {
  // The check itself must see what it is there to catch; a page with each fault is refused.
  const std::string good = ui::RenderSupportPage(Input(HealthyFindings()), true);
  struct Case {
    const char* name;
    std::string from, to;
  } cases[] = {
      {"script", "</main>", "<script>alert(1)</script></main>"},
      {"handler", "<main>", "<main onclick=\"x()\">"},
      {"external", "</main>", "<a href=\"https://evil.example/\">x</a></main>"},
      {"parent", "</main>", "<a href=\"../x.txt\">x</a></main>"},
      {"css-fetch", "</style>", "body{background:url(https://evil.example/x.png)}</style>"},
      {"unclosed", "</main>", "<div></main>"},
  };
  for (const Case& c : cases) {
    std::string html = good;
    const size_t at = html.find(c.from);
    // The anchor must exist; otherwise the page would stay unchanged and the expectation below
    // would test the good page instead.
    ASSERT_NE(at, std::string::npos) << c.name;
    html.replace(at, c.from.size(), c.to);
    // A nonzero status shows the checker caught the one inserted fault.
    EXPECT_NE(Html5Check(html, std::string("refused-") + c.name).first, 0) << c.name;
  }
}

TEST(SupportPage, BrokenPcShowsProblemsWithRemediesFirstAndHealthyPcShowsNone) {
  const std::string broken = ui::RenderSupportPage(Input(BrokenFindings()), true);
  // The section runs from the findings list to the end of its section, so the search below cannot
  // pick up the log or file list.
  const std::string findings = Section(broken, "<ul class=\"findings\">", "</section>");
  // Problems come first; each problem and warning carries its remedy.
  EXPECT_EQ(findings.find("<li class=\""), findings.find("<li class=\"problem\""));
  for (const char* title : {"Korvel Service", "Runtime", "Norva5 driver", "Dongle holders", "SHA-2 patches",
                            "Network and Korvel domains", "ProgramData"}) {
    const size_t at = findings.find(std::string("<span class=\"title\">") + title);
    ASSERT_NE(at, std::string::npos) << title;
    const std::string entry = findings.substr(findings.rfind("<li class=\"", at), 0);
    // The item runs from the nearest `<li class="` before the title to the next `</li>` plus
    // newline after it, so Has below sees only that entry.
    const std::string item = findings.substr(findings.rfind("<li class=\"", at),
                                             findings.find("</li>\n", at) - findings.rfind("<li class=\"", at));
    EXPECT_TRUE(Has(item, "<li class=\"problem\"")) << title;
    EXPECT_TRUE(Has(item, "Remedy: ")) << title;
  }
  EXPECT_TRUE(Has(findings, "<li class=\"warning\"><span class=\"badge\">Warning</span><span class=\"title\">Security software"));
  EXPECT_TRUE(Has(broken, "<div class=\"verdict problem\">"));
  // The repair log keeps its levels, in the order given.
  const std::string log = Section(broken, "<div class=\"log\">", "</section>");
  // The levels must appear in the order the input gave: info, then error, then dbg.
  EXPECT_LT(log.find("<div class=\"info\">"), log.find("<div class=\"error\">"));
  EXPECT_LT(log.find("<div class=\"error\">"), log.find("<div class=\"dbg\">"));
  // Every file is a link with its size.
  EXPECT_TRUE(Has(broken, "<a href=\"kvLog/%3Csvg%20onload%3Dalert%281%29%3E.log\">kvLog/&lt;svg onload=alert(1)&gt;.log</a>"));
  // 5 * 1024 * 1024 = 5242880 bytes shows as "5.0 MB", so one MB here is 1024 * 1024 bytes.
  EXPECT_TRUE(Has(broken, "<td class=\"size\">5.0 MB</td>"));

  const std::string healthy = ui::RenderSupportPage(Input(HealthyFindings()), true);
  EXPECT_FALSE(Has(healthy, "class=\"problem\""));
  EXPECT_FALSE(Has(healthy, "class=\"warning\""));
  EXPECT_TRUE(Has(healthy, "<div class=\"verdict ok\">No problems found</div>"));
  EXPECT_TRUE(Has(healthy, "Version: 3.1.0.1"));
  // The Chinese startType of the healthy findings is shown as "Automatic" on the English page.
  EXPECT_TRUE(Has(healthy, "State: RUNNING, start type: Automatic"));
  // Only a warning left (security software found): the verdict says so, not "problems".
  ui::SupportPageInput warned = Input(HealthyFindings());
  // Security software is the only change from the healthy PC, and it yields a warning item but no
  // problem item.
  warned.findings["securitySoftware"] = json::array({"Guard"});
  const std::string warning = ui::RenderSupportPage(warned, true);
  EXPECT_TRUE(Has(warning, "<div class=\"verdict warning\">"));
  EXPECT_FALSE(Has(warning, "class=\"problem\""));
  // The broken PC's Chinese startType appears as "Disabled".
  EXPECT_TRUE(Has(broken, "State: STOPPED, start type: Disabled"));
}

TEST(SupportPage, EachLanguageShowsOnlyItsOwnTexts) {
  // The healthy PC's data is ASCII, so any CJK character on the English page is the page's own.
  ui::SupportPageInput in = Input(HealthyFindings());
  // The log, the file list and the dongle listing are all made ASCII so that only the page's own
  // texts and the translated engine text can bring CJK characters.
  in.repairLog = {{"info", L"[2026-12-16 10:40:00] [UI] done"}};
  in.files = {{L"collect_summary.txt", 1}};
  in.findings["dongles"]["listing"] = json::array({"[1] N5 (USB#VID_2E7B)"});
  // The engine's own texts (a driver's state) come in Chinese and are shown translated.
  DriverFamilyStatus driver;
  driver.inDriverStore = true;
  driver.oemVersion = L"1.2.3";
  driver.oemPath = L"C:\\Windows\\INF\\oem5.inf";
  driver.inDefaultFolder = true;
  in.findings["drivers"]["norva5"]["text"] = text::ToUtf8(DriverStatusText(driver));
  // An endpoint of the domain check carries its label in both languages, as the check gives
  // it; the tables do not know it.
  EndpointResult endpoint;
  endpoint.label = L"账号登录";
  endpoint.labelEnglish = L"Account sign-in";
  endpoint.host = L"a.example";
  endpoint.url = L"https://a.example/ping.do";
  endpoint.ok = true;
  // The endpoint carries both labels itself, so the page picks the English or the Chinese one by
  // language rather than through its tables.
  in.findings["endpoints"] = ui::EndpointFindings({endpoint});
  const std::string en = ui::RenderSupportPage(in, true);
  EXPECT_TRUE(Has(en, "Account sign-in")) << en;
  const std::wstring wide = text::FromUtf8(en);
  // Every character of the English page is checked against the CJK and full-width ranges the
  // comment above refers to.
  for (wchar_t c : wide) ASSERT_FALSE((c >= 0x3000 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF)) << en;
  EXPECT_TRUE(Has(en, "<html lang=\"en\">"));
  const std::string zh = ui::RenderSupportPage(in, false);
  EXPECT_TRUE(Has(zh, "<html lang=\"zh-CN\">"));
  EXPECT_TRUE(Has(zh, "未发现问题"));
  EXPECT_TRUE(Has(zh, "账号登录"));
  // The Chinese page uses the Chinese label and never the English twin.
  EXPECT_FALSE(Has(zh, "Account sign-in"));
  EXPECT_FALSE(Has(zh, "No problems found"));
}

TEST(SupportPage, MissingOrMistypedFindingsDoNotBreakThePage) {
  // The first input is an empty object. The second gives each key a wrong type: a number, an
  // array, a string, or null where an object or list is read.
  for (json f : {json::object(), json::parse(R"J({"service": 3, "drivers": [], "dongles": {"listing": 7},
                                                  "holders": {"x": 1}, "endpoints": "x", "environment": null})J")}) {
    ui::SupportPageInput in;
    in.findings = f;
    const std::string html = ui::RenderSupportPage(in, true);
    // The page must still render and parse as inert HTML5 whatever the findings hold.
    EXPECT_EQ(Html5Check(html, "sparse").first, 0) << f.dump();
  }
}

class SupportPageOnPc : public ::testing::Test {
 protected:
  ~SupportPageOnPc() override {
    ResetUiLanguageForTests();
    ui::ForgetOccupancyScanForTest();
  }
  void Log(const std::wstring& name, const std::string& body) {
    // Each log is written into the N5 repair-log folder of the simulated PC with the same three
    // bytes ahead of its body.
    pc.fs().AddFile(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\" + name, "\xEF\xBB\xBF" + body);
  }
  // pc is declared before use, so it is built first and destroyed last, and use never outlives the
  // PC it points to.
  sim::SimPc pc;
  os::ScopedOs use{pc};
};

// The older info file and the notes file, which has no level in its name, are both present so that
// only the day of the level files is chosen.
TEST_F(SupportPageOnPc, RepairLogLinesOfTheNewestDayMergedByTimeAndBounded) {
  Log(L"info_20261215.log", "[2026-12-15 23:59:59] [UI] yesterday\r\n");
  std::string info, error;
  for (int i = 0; i < 310; ++i) info += "[2026-12-16 10:" + std::to_string(10 + i / 60) + ":" +
                                        (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + "] [UI] line " +
                                        std::to_string(i) + "\r\n";
  error = "[2026-12-16 10:15:09] [N5] failed (Win32=5)\r\n  second line of it\r\n";
  Log(L"info_20261216.log", info);
  Log(L"error_20261216.log", error);
  Log(L"dbg_20261216.log", "[2026-12-16 10:15:09] [N5] detail\r\n");
  Log(L"notes_20261217.log", "[2026-12-17 00:00:00] not a level file\r\n");

  std::wstring day;
  // The day of the newest level files comes back through the pointer, alongside the lines.
  const auto lines = ui::NewestRepairLogLines(20, &day);
  EXPECT_EQ(day, L"20261216");
  // The day has 312 entries: 310 info lines, 1 error with its continuation, and 1 dbg line. Asking
  // for 20 keeps the last 20, which are info 292 to 309, then the error, then dbg.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.back().text, L"[2026-12-16 10:15:09] [N5] detail");
  // Within one second: info, then error, then dbg; the error's second line stays with it.
  EXPECT_EQ(lines[lines.size() - 4].text, L"[2026-12-16 10:15:08] [UI] line 308");
  const auto at = std::find_if(lines.begin(), lines.end(), [](const ui::RepairLogLine& l) { return l.level == "error"; });
  ASSERT_NE(at, lines.end());
  // The continuation line is folded into its error entry with a newline, so it counts as one
  // entry.
  EXPECT_EQ(at->text, L"[2026-12-16 10:15:09] [N5] failed (Win32=5)\n  second line of it");
  EXPECT_EQ((at - 1)->text, L"[2026-12-16 10:15:09] [UI] line 309");
  EXPECT_EQ((at + 1)->level, "dbg");
  // With the page's own limit, 300 of the 312 entries are kept.
  EXPECT_EQ(ui::NewestRepairLogLines(ui::kSupportPageLogLines, &day).size(), 300u);
}

// The English page shows the repair log as the English window showed it: a line of the
// program's own in the English it came with, a Chinese-only line through the tables; the
// dongle model of the findings translated. The Chinese page never shows the English twins.
TEST_F(SupportPageOnPc, TheEnglishPageShowsTheLogAndTheDonglesAsTheWindowDoes) {
  const std::wstring model = L"[1] Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型  （VID_2E7B&PID_0055#）";
  // Passing both texts records an English twin. The next line has only Chinese, so the page must
  // translate it through its tables.
  ReportLine(nullptr, L"Norva5修复失败", L"Norva5 repair failed");                 // own, with English
  ReportLine(nullptr, L"[Korvel Service] 服务已在运行（状态: RUNNING）");          // Chinese only: the tables
  ReportLine(nullptr, model);                                                    // the device table's name
  ReportLine(nullptr, L"Mendaro v3.627", L"Mendaro v3.627");                      // the same: no twin
  std::wstring day;
  const std::vector<ui::RepairLogLine> lines = ui::NewestRepairLogLines(ui::kSupportPageLogLines, &day);
  // The raw file holds more lines than these four, because each English twin is folded into the
  // line before it.
  ASSERT_EQ(lines.size(), 4u);  // each English twin folded into its line
  EXPECT_EQ(lines[0].english, L"Norva5 repair failed");
  // The raw file keeps both, the Chinese first.
  const std::wstring raw = pc.RepairLogText(L"info");
  // The raw file stores the Chinese [UI] line before its [UI-en] twin.
  EXPECT_LT(raw.find(L"[UI] Norva5修复失败"), raw.find(L"[UI-en] Norva5 repair failed"));

  ui::SupportPageInput in = Input(HealthyFindings());
  in.repairLog = lines;
  in.logDay = day;
  in.findings["dongles"]["listing"] = json::array({text::ToUtf8(model)});
  const std::string en = ui::RenderSupportPage(in, true);
  EXPECT_TRUE(Has(en, "] [UI] Norva5 repair failed</div>")) << en;
  // The Chinese-only service line appears translated, and no [UI-en] tag reaches the page.
  EXPECT_TRUE(Has(en, "] [UI] [Korvel Service] already running (RUNNING)</div>")) << en;
  EXPECT_FALSE(Has(en, "UI-en"));
  const std::wstring page = text::FromUtf8(en);
  EXPECT_FALSE(mendaro::testing::HasChineseOutsideNames(page)) << en;

  const std::string zh = ui::RenderSupportPage(in, false);
  // The Chinese page shows the Chinese line and never its English twin.
  EXPECT_TRUE(Has(zh, "] [UI] Norva5修复失败</div>"));
  EXPECT_FALSE(Has(zh, "Norva5 repair failed"));
  EXPECT_TRUE(Has(zh, "智能狗"));
}

TEST_F(SupportPageOnPc, ALogCollectionPacksTheSupportPageWithLinksToItsFiles) {
  SetUiLanguage(UiLanguage::English);
  pc.fs().AddFile(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\a&b'c.log", "x");
  pc.svc().Add(L"Korvel Service", L"Korvel Service", os::kServiceStopped, os::kStartDisabled);
  OccupationRecord holder;
  holder.pid = 4312;
  holder.process = "<script>x</script>.exe";
  holder.type = "N5";
  // The remembered scan is what the collection's page shows as the holder, with the process name
  // escaped.
  ui::RememberOccupancyScan({holder});
  CollectedLines lines;
  // The support-page writer is handed to the collection as a callback, and the collection writes
  // index.html into its folder.
  const LogPackageResult r = CollectLogPackage(L"C:\\Users\\user\\Downloads", &lines, &ui::WriteCollectionSupportPage);
  ASSERT_TRUE(r.done);
  EXPECT_TRUE(lines.Has(L"正在生成支持页面 index.html"));
  const std::string html = pc.fs().Contents(r.folder + L"\\index.html");
  // In the href, `&` and `'` become %26 and %27. In the link text they become &amp; and &#39;.
  EXPECT_TRUE(Has(html, "<a href=\"RepairLog/N5/a%26b%27c.log\">RepairLog/N5/a&amp;b&#39;c.log</a>"));
  EXPECT_TRUE(Has(html, "<a href=\"collect_summary.txt\">"));
  // The page lists the collection's files but does not link to itself.
  EXPECT_FALSE(Has(html, "href=\"index.html\""));
  EXPECT_TRUE(Has(html, "State: STOPPED"));
  EXPECT_TRUE(Has(html, "&lt;script&gt;x&lt;/script&gt;.exe (PID 4312)"));
  EXPECT_TRUE(Has(html, "<html lang=\"en\">"));
  EXPECT_TRUE(Has(html, "[N5ProCollectSystemInfo] start"));  // this run's own log lines
  EXPECT_EQ(Html5Check(html, "collection", {"--lang", "en"}).first, 0);

  // In the zip, at the top of the collection folder.
  const std::wstring unpacked = L"C:\\Users\\user\\unpacked";
  ASSERT_TRUE(ZipUnpackToFreshFolder(r.zipPath, unpacked).ok);
  // stamp is the last component of the collection folder, which is also the folder name inside the
  // zip.
  const std::wstring stamp = r.folder.substr(r.folder.rfind(L'\\') + 1);
  // The unpacked index.html must match the page in the folder byte for byte.
  EXPECT_EQ(pc.fs().Contents(unpacked + L"\\" + stamp + L"\\index.html"), html);
}

// Two junctions that lead into each other would make the walk endless, and one to a system
// folder would list what the zip never holds: neither is entered. A huge tree is cut.
TEST_F(SupportPageOnPc, TheFileListSkipsJunctionsAndStopsAtItsLimit) {
  const std::wstring folder = L"C:\\Users\\user\\Downloads\\SystemInfo_x";
  pc.fs().AddFile(folder + L"\\a.txt", "a");
  pc.fs().AddFile(folder + L"\\sub\\b.txt", "bb");
  pc.fs().AddFile(L"C:\\Windows\\System32\\config\\SAM", "hive");
  // The two junctions point into each other, so following them would never end. The third leads to
  // a system folder whose files are not part of the collection.
  pc.sec().PlantJunction(folder + L"\\loop1", folder + L"\\sub\\loop2");
  pc.sec().PlantJunction(folder + L"\\sub\\loop2", folder + L"\\loop1");
  pc.sec().PlantJunction(folder + L"\\config", L"C:\\Windows\\System32\\config");
  // cut starts as true so that the false expected below shows FilesUnder set it.
  bool cut = true;
  auto files = ui::FilesUnder(folder, 10, &cut);
  EXPECT_FALSE(cut);
  std::vector<std::wstring> paths;
  for (const auto& f : files) paths.push_back(f.path);
  // Only the two real files are listed, with paths relative to the folder; no junction is entered.
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"a.txt", L"sub\\b.txt"}));

  // 30 more files make 32 in all against a limit of 10, so the list is cut at exactly 10.
  for (int i = 0; i < 30; ++i) pc.fs().AddFile(folder + L"\\many\\" + std::to_wstring(i) + L".log", "x");
  files = ui::FilesUnder(folder, 10, &cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(files.size(), 10u);
  ui::SupportPageInput in;
  in.listFiles = true;
  in.files = files;
  // filesCut makes the page add the note, in each language, that the list shows only the first 10.
  in.filesCut = true;
  EXPECT_TRUE(Has(ui::RenderSupportPage(in, true), "Only the first 10 files are listed; the others are in the package too."));
  EXPECT_TRUE(Has(ui::RenderSupportPage(in, false), "只列出前 10 个文件；其余文件也在压缩包中。"));
}

TEST_F(SupportPageOnPc, DiagnoseHtmlWritesThePageOfTheSameFindingsAsTheJson) {
  pc.svc().Add(L"Korvel Service", L"Korvel Service", os::kServiceStopped, os::kStartDemand);
  pc.fs().AddFolder(L"C:\\Users\\user\\Desktop");
  pc.launch().currentFolder = L"C:\\Users\\user";
  std::string out;
  cli::CliStreams s;
  s.out = [&out](const std::string& t) { out += t; };
  EXPECT_EQ(cli::RunCommandLine({L"--diagnose", L"--json", L"--lang", L"en", L"--html", L"Desktop\\pc.html"}, s),
            cli::kExitProblems);
  const json doc = json::parse(out);
  EXPECT_EQ(doc["findings"]["htmlPath"], "C:\\Users\\user\\Desktop\\pc.html");
  const std::string html = pc.fs().Contents(L"C:\\Users\\user\\Desktop\\pc.html");
  ASSERT_FALSE(html.empty());
  // The page must show the same service state and OS name that the JSON findings report.
  EXPECT_TRUE(Has(html, "State: " + doc["findings"]["service"]["state"].get<std::string>()));
  EXPECT_TRUE(Has(html, doc["findings"]["environment"]["osName"].get<std::string>()));
  // A diagnose page lists no package files, unlike a collection's page.
  EXPECT_FALSE(Has(html, "Files in this package"));
  EXPECT_EQ(Html5Check(html, "diagnose", {"--lang", "en"}).first, 0);

  // A folder that is not there: the failure is a line in both languages, the path null.
  out.clear();
  // This run gives no --lang and names a folder that does not exist.
  cli::RunCommandLine({L"--diagnose", L"--json", L"--html", L"C:\\nowhere\\pc.html"}, s);
  const json failed = json::parse(out);
  EXPECT_TRUE(failed["findings"]["htmlPath"].is_null());
  bool said = false;
  // Each output line carries zh and en texts. The failure must appear in both languages on the
  // same line.
  for (const auto& l : failed["lines"])
    said = said || (Has(l["zh"], "支持页面写入失败") && Has(l["en"], "could not be written"));
  EXPECT_TRUE(said);
}

TEST(SupportPage, TheLastRepairsVerdictsInEachLanguage) {
  diagnosis::RepairRun run;
  run.overall = diagnosis::Overall::NotFixed;
  // Each verdict holds a key, a before pair, an after pair and a kind. Each pair holds the Chinese
  // text first and then the English one.
  run.verdicts = {{"service", {L"Korvel Service：未运行（STOPPED）", L"Korvel Service: not running (STOPPED)"},
                   {L"Korvel Service：未运行（STOPPED）", L"Korvel Service: not running (STOPPED)"},
                   diagnosis::VerdictKind::NotFixed},
                  {"runtime", {L"运行环境：未安装", L"Runtime: not installed"}, {L"运行环境：已安装 2.8.0.1", L"Runtime: installed 2.8.0.1"},
                   diagnosis::VerdictKind::Fixed}};
  ui::SupportPageInput in = Input(HealthyFindings());
  in.findings["lastRepair"] = ui::RepairRunJson(run);
  const std::string en = ui::RenderSupportPage(in, true);
  // Either form of the apostrophe is accepted, escaped or plain.
  EXPECT_TRUE(Has(en, "The last repair&#39;s verdicts") || Has(en, "The last repair's verdicts")) << en;
  EXPECT_TRUE(Has(en, "Norva5 repair failed"));
  EXPECT_TRUE(Has(en, "not fixed</span><span class=\"title\">Korvel Service: not running (STOPPED)"));
  EXPECT_TRUE(Has(en, "Before: Runtime: not installed"));
  const size_t from = en.find("The last repair");
  ASSERT_NE(from, std::string::npos);
  // Only the verdicts section is checked for CJK characters, from its heading to the end of its
  // section.
  for (wchar_t c : text::FromUtf8(en.substr(from, en.find("</section>", from) - from))) ASSERT_FALSE(c >= 0x3000 && c <= 0x9FFF) << en;
  const std::string zh = ui::RenderSupportPage(in, false);
  EXPECT_TRUE(Has(zh, "上次修复的结论"));
  EXPECT_TRUE(Has(zh, "已修复</span><span class=\"title\">运行环境：已安装 2.8.0.1"));
  // The Chinese page with verdicts must also parse as inert HTML5.
  EXPECT_EQ(Html5Check(zh, "verdicts").first, 0);
  // No repair in this run: no such section.
  EXPECT_FALSE(Has(ui::RenderSupportPage(Input(HealthyFindings()), true), "verdicts"));
}
