/*
 * Turns findings gathered elsewhere into the numbered environment-check lines ④ to ⑪.
 * EnvironmentCheckLines builds the Chinese text, one line per item in a fixed order.
 * ReportEnvironmentCheck sends those lines to the progress sink between a section title and a
 * section end. Only the first line, about security software, gets its own English text, built from
 * translated product names.
 */
#include "runtime/environment_report.h"

#include "core/format.h"
#include "core/ui_language.h"

namespace mendaro {

// An empty list gives an empty string, and the separator goes only between items, never before the
// first.
std::wstring JoinWithChineseComma(const std::vector<std::wstring>& items) {
  std::wstring out;
  for (const std::wstring& item : items) {
    if (!out.empty()) out += L"、";
    out += item;
  }
  return out;
}

namespace {

// Only the driver store counts here: a driver left in a folder is not installed.
std::wstring DriverLine(const wchar_t* head, const DriverFamilyStatus& status) {
  // head is added to the returned wstring here; the other branch has to build a wstring first,
  // because a plain pointer cannot be added to a literal.
  if (status.inDriverStore) return head + DriverStatusText(status);
  return std::wstring(head) + L"未在系统驱动库(oem)检测到";
}

// An empty text from the system probe is shown as kUnknownText.
std::wstring OrUnknown(const std::wstring& text) { return text.empty() ? kUnknownText : text; }

}  // namespace

std::vector<std::wstring> EnvironmentCheckLines(const SecuritySoftwareFindings& security,
                                                const KvInstallation& runtime,
                                                const KorvelServiceStatus& service,
                                                const DriverFamilyStatus& norva5,
                                                const DriverFamilyStatus& gen4,
                                                const DriverFamilyStatus& pellin,
                                                const SystemEnvironment& system) {
  std::vector<std::wstring> lines;
  // found alone is not enough: with no product names the line says that nothing was detected.
  if (security.found && !security.products.empty())
    lines.push_back(L"④ 安全软件检查：检测到 " + JoinWithChineseComma(security.products));
  else
    lines.push_back(L"④ 安全软件检查：未检测到常见杀软/安全软件");

  // The WebServer suffix is appended only on the two installed branches.
  const std::wstring webServer = runtime.hasWebServer ? L"；支持 WebServer" : L"；不支持 WebServer";
  if (!runtime.installed)
    lines.push_back(L"⑤ Tessium用户工具(kv)：未安装");
  else if (runtime.versionKnown)
    lines.push_back(L"⑤ Tessium用户工具(kv)：已安装，版本 " + runtime.version + webServer);
  else
    lines.push_back(L"⑤ Tessium用户工具(kv)：已安装，未能读取版本号" + webServer);

  if (service.found)
    lines.push_back(Fmt(L"⑥ Korvel Service：%s，启动类型为%s",
                        std::wstring(service.running ? L"运行正常" : L"未运行"),
                        service.startTypeLabel));
  else
    lines.push_back(L"⑥ Korvel Service：未找到服务");

  lines.push_back(DriverLine(L"⑦ Norva5驱动：", norva5));
  lines.push_back(DriverLine(L"⑧ Norva4驱动：", gen4));
  lines.push_back(DriverLine(L"⑨ Pellin驱动：", pellin));
  lines.push_back(L"⑩ 内核隔离（内存完整性）：" + OrUnknown(system.hvciText));
  lines.push_back(L"⑪ CPU虚拟化：" + OrUnknown(system.virtualizationText));
  return lines;
}

void ReportEnvironmentCheck(const ProgressSink* sink, const SecuritySoftwareFindings& security,
                            const KvInstallation& runtime, const KorvelServiceStatus& service,
                            const DriverFamilyStatus& norva5, const DriverFamilyStatus& gen4,
                            const DriverFamilyStatus& pellin, const SystemEnvironment& system) {
  ReportSectionTitle(sink, L"环境检查：", L"Environment check:");
  const std::vector<std::wstring> lines =
      EnvironmentCheckLines(security, runtime, service, norva5, gen4, pellin, system);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Index 0 is the security line because EnvironmentCheckLines always puts it first; the same
    // test as there picks the detected wording.
    if (i == 0 && security.found && !security.products.empty()) {
      // The products by the tables' English names, else by their own names, quoted.
      std::wstring names;
      for (const std::wstring& p : security.products) {
        // A translation is used only when it is non-empty and every character is below U+3000,
        // which excludes CJK text; otherwise the Chinese label goes in quotes. Example: products A
        // and B, where only A translates, give A's English name, then "B" in quotes.
        std::wstring english = TranslateToEnglish(p);
        bool plain = !english.empty();
        for (wchar_t c : english) plain = plain && c < 0x3000;
        names += (names.empty() ? L"" : L", ") + (plain ? english : L"\"" + p + L"\"");
      }
      ReportLine(sink, lines[0], L"④ Security software check: detected " + names);
    } else {
      // The remaining lines go out with their Chinese text only.
      ReportLine(sink, lines[i]);
    }
  }
  ReportSectionEnd(sink);
}

}  // namespace mendaro
