/*
 * Turns the start-up examination into what the window shows and asks. It builds the bilingual
 * report lines in order: dongle listing, health lines, readable families, network and security
 * warnings, the update failure and the initialization verdict. It also builds the ordered repair
 * questions with their prompt texts, the installer to keep, and the exit-time deletion line. Each
 * builder depends only on its arguments. StartupSummaryEntries calls BuildDongleSummary and
 * StartupInitializationLines to assemble the report.
 */
#include "ui/model/startup_report.h"

#include <algorithm>

#include "core/format.h"
#include "core/ui_language.h"
#include "runtime/environment_report.h"

namespace mendaro::ui {

namespace {

// Fixed Chinese lines get their English from the shared translation table rather than from a
// second literal.
TextPair Line(const wchar_t* chinese) {
  return {chinese, TranslateToEnglish(chinese)};
}

}  // namespace

TextPair BuildDongleSummary(const ReadableFamilies& readable) {
  std::vector<std::wstring> names;
  if (readable.norva4) names.push_back(L"Norva4");
  if (readable.norvaE) names.push_back(L"NorvaE");
  if (readable.pellin) names.push_back(L"Pellin");
  if (names.empty()) return {};
  std::wstring english;
  // For example, readable Norva4 and Pellin give "Norva4 / Pellin" in English and the Chinese
  // comma join in Chinese. With no family readable, the early return above yields an empty pair,
  // which callers test by its Chinese half.
  for (const std::wstring& n : names) english += (english.empty() ? L"" : L" / ") + n;
  return {L"当前" + JoinWithChineseComma(names) +
              L"锁可以使用api接口正常读取信息，查看详情可点击「列举锁信息」按钮",
          L"Currently " + english + L" can be read via API; click \"List Dongle Info\" for details"};
}

std::vector<TextPair> StartupSummaryEntries(const StartupResult& r, bool anyDongle,
                                            const std::vector<std::wstring>& dongleLines,
                                            const ReadableFamilies& readable,
                                            const std::vector<TextPair>& healthLines,
                                            bool withInitialization) {
  std::vector<TextPair> out;
  out.push_back(Line(L"列举锁信息："));
  if (anyDongle) {
    // Listing lines have no English counterpart, so the English half stays empty.
    for (const std::wstring& l : dongleLines) out.push_back({l, L""});
  } else {
    out.push_back(Line(L"未检测到加密狗硬件（如您确认已插锁，请更换U口或Hub重新插拔加密锁，未插锁请忽略）"));
  }
  out.insert(out.end(), healthLines.begin(), healthLines.end());
  TextPair families = BuildDongleSummary(readable);
  if (!families.chinese.empty()) out.push_back(families);

  // Offline outranks the domain check: when offline, only the network line appears, whatever
  // domainsOk says.
  if (r.offline)
    out.push_back(Line(L"异常：网络离线或异常"));
  else if (!r.domainsOk)
    out.push_back(Line(L"异常：Korvel域名检查存在异常项"));
  if (r.securitySoftwareFound) {
    const std::wstring names = JoinWithChineseComma(r.securitySoftware);
    out.push_back({Fmt(L"异常：检测到安全软件 %s", names),
                   Fmt(L"Warning: security software detected: %s", names)});
  }

  // The update failure is a Chinese text and is run through the translation table like the fixed
  // lines.
  if (!r.lastUpdateFailure.empty()) out.push_back(Line(r.lastUpdateFailure.c_str()));
  if (withInitialization) {
    const std::vector<TextPair> end = StartupInitializationLines(r);
    out.insert(out.end(), end.begin(), end.end());
  }
  return out;
}

std::vector<TextPair> StartupInitializationLines(const StartupResult& r) {
  std::vector<TextPair> out;
  // The branches are checked in order. First: installer ready, online, with good domains. Second:
  // offline with an installer already at hand. Third: offline, or a failed installer. In the last
  // case a not-ready installer adds "初始化失败", and a found, local or downloaded installer still adds
  // the kv line, so that case can yield zero, one or two lines.
  if (r.installerReady && r.domainsOk && !r.offline) {
    out.push_back(Line(L"初始化已完成"));
  } else if (r.offline && r.installerReady) {
    // What the repair needs is here: no download to ask for.
    out.push_back({L"当前离线；已找到本地安装包，可以运行一键修复",
                   L"Offline; a local installer was found; the one-click repair can run"});
  } else if (r.offline || r.installer.failed) {
    out.push_back(Line(L"初始化失败，当前环境网络异常，可能是离线环境，如需修复Norva5问题，需要下载kv安装包到当前目录，如需修复Norva4问题，需要下载Norva4驱动到当前目录"));
  } else {
    if (!r.installerReady) out.push_back(Line(L"初始化失败"));
    if (!r.installer.installerPath.empty() || r.installer.usedLocalInstaller ||
        r.installer.runtimeInstallerDownloaded)
      out.push_back(Line(L"kv 安装包初始化完成"));
  }
  return out;
}

std::vector<StartupQuestion> StartupQuestions(const StartupQuestionFacts& f) {
  std::vector<StartupQuestion> q;
  auto offered = [&](RemedyOffer o) {
    return std::find(f.healthOffers.begin(), f.healthOffers.end(), o) != f.healthOffers.end();
  };
  // When the patches are offered, the Norva5 repair question is suppressed entirely, even if
  // RepairN5 was offered too. The Norva4 and occupation questions do not depend on it.
  const bool patches = offered(RemedyOffer::Sha2Patches);
  if (patches) q.push_back(StartupQuestion::Sha2Patches);
  // For example, a Norva5 dongle plugged in with the service stopped brings up this question
  // without any health offer.
  if (!patches && ((f.dongles.hasNorva5 && !f.runtimeOk) || offered(RemedyOffer::RepairN5)))
    q.push_back(StartupQuestion::Norva5Repair);
  // Asked for a Norva4 dongle that cannot be read through the API, or on an explicit offer.
  if ((f.dongles.hasNorva4 && !f.readable.norva4) || offered(RemedyOffer::RepairN4))
    q.push_back(StartupQuestion::Norva4Repair);
  // Both flags must be set; either one alone asks nothing.
  if (f.occupationFamilyPresent && f.occupationCheckNeeded)
    q.push_back(StartupQuestion::OccupationCheck);
  return q;
}

QuestionTexts StartupQuestionTexts(StartupQuestion question, bool english) {
  switch (question) {
    case StartupQuestion::Norva5Repair:
      return english ? QuestionTexts{L"Norva5 lock", L"One-Click Repair", L"Norva5 dongle"}
                     : QuestionTexts{L"Norva5加密锁", L"一键修复", L"Norva5加密狗"};
    case StartupQuestion::Norva4Repair:
      return english ? QuestionTexts{L"Norva4 lock", L"One-Click Repair", L"Norva4 dongle"}
                     : QuestionTexts{L"Norva4加密锁", L"一键修复", L"Norva4加密狗"};
    case StartupQuestion::Sha2Patches:
      return english ? QuestionTexts{L"Dongle whose driver signature cannot be verified", L"Install SHA-2 Patches",
                                     L"Dongle whose driver signature cannot be verified"}
                     : QuestionTexts{L"驱动签名无法验证的加密锁", L"安装SHA-2补丁", L"驱动签名无法验证的加密锁"};
    // OccupationCheck leaves the switch and takes the texts after it.
    case StartupQuestion::OccupationCheck:
      break;
  }
  return english ? QuestionTexts{L"Possibly occupied lock", L"Detect Occupancy", L"Possibly occupied lock"}
                 : QuestionTexts{L"可能被占用的加密锁", L"占用检测无驱锁", L"可能被占用的加密锁"};
}

KeptInstaller InstallerToKeep(const StartupResult& r) {
  KeptInstaller k;
  if (!r.installerReady) return k;
  // Only an installer downloaded by this start is marked for deletion at exit, and only when its
  // path is known. A local installer is kept with no hash and no deletion. If the installer is not
  // ready, the early return keeps nothing.
  if (r.installer.runtimeInstallerDownloaded) {
    k.path = r.installer.installerPath;
    k.deleteAtExit = !k.path.empty();
    k.sha256 = r.installer.downloadedInstallerSha256;
  } else if (r.installer.usedLocalInstaller) {
    k.path = r.installer.installerPath;
  }
  return k;
}

TextPair ExitDeletionLine(ExitDeleteOutcome outcome, uint32_t error) {
  switch (outcome) {
    case ExitDeleteOutcome::Deleted:
      return {L"tessium用户工具安装包文件已成功删除", L"Tessium installer package deleted"};
    case ExitDeleteOutcome::Failed:
      return {Fmt(L"无法删除tessium用户工具安装包文件，错误代码: %d", static_cast<int>(error)),
              Fmt(L"Failed to delete Tessium installer, error: %d", static_cast<int>(error))};
    // Changed yields the empty pair, so no line is shown for it.
    case ExitDeleteOutcome::Changed:
      break;
  }
  return {};
}

}  // namespace mendaro::ui
