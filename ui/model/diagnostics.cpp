/*
 * Builds the text results of the window's diagnostic commands. These are numbered lines for the
 * USB dongle entries, the families a listing mentions, and bilingual final lines with a success
 * flag for the domain check and the SHA-2 patch test.
 */
#include "ui/model/diagnostics.h"

#include <set>

#include "core/format.h"
#include "os/text.h"

namespace mendaro::ui {

std::vector<std::wstring> ListUsbDongles(const std::vector<DongleDeviceEntry>& entries) {
  std::vector<std::wstring> lines;
  std::set<std::string> targets;
  int number = 0;
  for (const DongleDeviceEntry& e : entries) {
    // Entries whose DOS name lacks "USB" are skipped, and the set keeps only the first entry per
    // target, so several entries for one target give a single line.
    if (e.dos.find("USB") == std::string::npos) continue;
    if (!targets.insert(e.target).second) continue;
    std::wstring dos = text::FromUtf8(e.dos);
    // The first four characters are dropped and the rest is cut to 18. A name of four characters
    // or fewer becomes empty; a 30-character name shows its characters 5 to 22.
    dos = dos.size() > 4 ? dos.substr(4) : L"";
    if (dos.size() > 18) dos.resize(18);
    lines.push_back(Fmt(L"[%d] %s  （%s）", ++number, text::FromUtf8(e.dogName), dos));
  }
  if (lines.empty()) lines.push_back(kNoDongleLine);
  return lines;
}

NamedFamilies FamiliesNamedBy(const std::vector<std::wstring>& lines) {
  NamedFamilies f;
  for (const auto& l : lines) {
    // Case-sensitive substring tests over every line, so a single line can set several flags.
    if (l.find(L"Norva4") != std::wstring::npos || l.find(L"Ostra4") != std::wstring::npos) f.norva4 = true;
    if (l.find(L"NorvaE") != std::wstring::npos || l.find(L"Norva-E") != std::wstring::npos) f.norvaE = true;
    if (l.find(L"Pellin") != std::wstring::npos) f.pellin = true;
  }
  return f;
}

TextPair DongleListingFailedText() {
  return {L"列举锁信息失败（内部错误，详见错误日志）", L"Listing the dongle information failed (internal error, see the error log)"};
}

TextPair DomainCheckFinal(const NetworkCheckResult& result, bool* success) {
  // success may be null. Offline counts as failure even when allOk is set, and it is also checked
  // first when choosing the text.
  if (success) *success = result.allOk && !result.offline;
  if (result.offline) return {L"当前网络：离线", L"Network: offline"};
  if (result.allOk) return {L"域名网络检查完成", L"Domain network check completed"};
  return {L"Korvel域名异常，公网正常", L"Korvel domains abnormal; public network OK"};
}

TextPair Sha2TestResultText(int code, const std::wstring& workDir, const std::wstring& logPath,
                            bool* success) {
  TextPair t;
  switch (code) {
    case 0:
      t = {L"SHA-2 补丁修复测试完成：成功", L"SHA-2 patch repair test completed: success"};
      break;
    case 1:
      t = {L"SHA-2 补丁修复测试：当前系统无需安装补丁（已下载补丁并生成 PatchMap.json）",
           L"SHA-2 patch repair test: patch not needed (downloaded and PatchMap.json generated)"};
      break;
    case 2:
      t = {L"SHA-2 补丁修复测试失败：需先升级到 SP1/SP2", L"SHA-2 patch repair test failed: upgrade to SP1/SP2 first"};
      break;
    case 4:
      t = {L"SHA-2 补丁已安装，请重启后生效", L"SHA-2 patch installed; reboot required"};
      break;
    default:
      t = {L"SHA-2 补丁修复测试失败，请查看当前目录 win7log.txt",
           L"SHA-2 patch repair test failed; see win7log.txt in the current folder"};
      break;
  }
  t.chinese += Fmt(L"\r\n工作目录: %s\r\n日志: %s", workDir, logPath);
  t.english += Fmt(L"\r\nWork dir: %s\r\nLog: %s", workDir, logPath);
  // Codes 1 and 4 count as success along with 0; 2, 3 and any other code get failure text and
  // false.
  if (success) *success = code == 0 || code == 1 || code == 4;
  return t;
}

}  // namespace mendaro::ui
