// The support page over text from the PC: the input is a day's repair-log file (before the
// first zero byte) and a name that stands for every text of the findings and every file
// name (after it). Promises: the log lines come back bounded and from the file, the escaped
// text holds no markup character and is UTF-8, a link stays a relative path of safe bytes,
// and the page has the same markup whatever the name is.
#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "ui/model/support_page.h"

using namespace mendaro;
using nlohmann::json;

namespace {

bool ValidUtf8(const std::string& s) {
  const std::wstring back = text::FromUtf8(s);
  return text::ToUtf8(back) == s;
}

json FindingsNaming(const std::string& name) {
  json f;
  f["environment"] = {{"osName", name}, {"release", name}, {"build", name}, {"architecture", name},
                      {"diskFreePercent", 3}, {"lowDisk", true}};
  f["network"] = {{"allOk", false}, {"online", true}, {"offline", false}};
  f["endpoints"] = json::array({{{"label", name}, {"host", name}, {"url", name}, {"ok", false}, {"detail", name}}});
  f["securitySoftware"] = json::array({name});
  f["service"] = {{"found", true}, {"running", false}, {"state", name}, {"startType", name}};
  f["runtime"] = {{"installed", true}, {"version", name}, {"installDir", name}};
  f["dongles"] = {{"any", true}, {"listing", json::array({name})}};
  f["holders"] = json::array({{{"pid", 7}, {"process", name}, {"dongle", name}, {"handle", name}, {"critical", false}}});
  return f;
}

size_t Count(const std::string& s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  fuzz::RunScope scope;
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  const std::string log = all.substr(0, cut);
  const std::string name = cut == std::string::npos ? std::string() : all.substr(cut + 1);

  // The escaped name: no markup character, every "&" an entity, UTF-8 throughout.
  const std::string escaped = ui::HtmlEscape(name);
  FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos);
  for (size_t at = escaped.find('&'); at != std::string::npos; at = escaped.find('&', at + 1)) {
    const std::string rest = escaped.substr(at, 6);
    FUZZ_CHECK(rest.rfind("&amp;", 0) == 0 || rest.rfind("&lt;", 0) == 0 || rest.rfind("&gt;", 0) == 0 ||
               rest.rfind("&quot;", 0) == 0 || rest.rfind("&#39;", 0) == 0);
  }
  FUZZ_CHECK(ValidUtf8(escaped));

  // A link: safe bytes only, relative, no parent or self step.
  const std::wstring wideName = text::FromUtf8(name);
  const std::string href = ui::RelativeHref(wideName);
  for (unsigned char c : href)
    FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~' || c == '%' || c == '/');
  FUZZ_CHECK(href.empty() || (href.front() != '/' && href.back() != '/'));
  FUZZ_CHECK(("/" + href + "/").find("/../") == std::string::npos && ("/" + href + "/").find("/./") == std::string::npos);

  // The repair log: at most the limit, every line's text from the file.
  sim::SimPc& pc = fuzz::Pc();
  pc.fs().AddFile(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\info_20240131.log", log);
  std::wstring day;
  const auto lines = ui::NewestRepairLogLines(5, &day);
  FUZZ_CHECK(lines.size() <= 5);
  const std::wstring decoded = text::FromUtf8(log);
  for (const auto& l : lines) {
    size_t start = 0;
    while (start <= l.text.size()) {
      size_t end = l.text.find(L'\n', start);
      if (end == std::wstring::npos) end = l.text.size();
      FUZZ_CHECK(decoded.find(l.text.substr(start, end - start)) != std::wstring::npos);
      start = end + 1;
    }
  }

  // The page's markup does not depend on the name: as many "<" as with a harmless name (an
  // empty text leaves its part out, so only names with text are compared).
  if (name.empty()) return 0;
  ui::SupportPageInput in;
  in.findings = FindingsNaming(name);
  in.toolVersion = wideName;
  in.ranAt = wideName;
  in.repairLog = {{"info", wideName}, {"error", wideName}};
  in.listFiles = true;
  in.files = {{L"a\\" + wideName, 1}};
  const std::string page = ui::RenderSupportPage(in, true);
  FUZZ_CHECK(ValidUtf8(page));
  ui::SupportPageInput plain = in;
  plain.findings = FindingsNaming("x");
  plain.toolVersion = plain.ranAt = L"x";
  plain.repairLog = {{"info", L"x"}, {"error", L"x"}};
  plain.files = {{L"a\\x", 1}};
  const std::string reference = ui::RenderSupportPage(plain, true);
  FUZZ_CHECK(Count(page, '<') == Count(reference, '<'));
  FUZZ_CHECK(Count(page, '>') == Count(reference, '>'));
  return 0;
}
