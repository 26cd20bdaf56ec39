/*
 * Builds the support page, a self-contained HTML report in the interface language, and writes it
 * into a collection folder. WriteCollectionSupportPage gathers the inputs: the time, the tool
 * version, the findings record, the newest day's repair-log lines and a listing of the folder's
 * files. RenderSupportPage turns the findings record into status-ranked entries through the helper
 * functions, then emits the header, PC table, findings, last-repair verdicts, log and file list in
 * that order. Text taken from the record, the log or file names passes through HtmlEscape, which
 * also replaces invalid UTF-8 and marks direction controls. File links go through RelativeHref so
 * they stay inside the folder.
 */
#include "ui/model/support_page.h"

#include <algorithm>

#include "core/file_ops.h"
#include "core/format.h"
#include "core/repair_log.h"
#include "core/ui_language.h"
#include "net/self_update.h"
#include "os/Os.h"
#include "os/text.h"
#include "ui/model/findings.h"
#include "ui/model/log_model.h"

namespace mendaro::ui {

namespace {

using nlohmann::json;

// Tag for this file's own log lines: the skipped oversized log file and a failed page write.
constexpr const char* kTag = "SupportPage";
// A day's log file larger than this is not read whole for the page; the file itself is in
// the collection.
constexpr uint64_t kLogFileReadLimit = 16ull * 1024 * 1024;

// The page is built as UTF-8 throughout, so wide strings are converted before they are escaped or
// compared.
std::string U(const std::wstring& wide) { return text::ToUtf8(wide); }

// --- reading the findings record: a key that is missing or of another type counts as absent

const json* Get(const json& j, const char* key) {
  // Only objects have keys. A key holding JSON null is treated like a missing one, so the readers
  // below treat null, absent and wrong-type values alike and return their default.
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}
bool Bool(const json& j, const char* key, bool otherwise = false) {
  const json* v = Get(j, key);
  // Absent or non-boolean values give the caller's default, false unless another is passed.
  return v && v->is_boolean() ? v->get<bool>() : otherwise;
}
std::string Str(const json& j, const char* key) {
  const json* v = Get(j, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}
const json& Obj(const json& j, const char* key) {
  // The shared empty object lets callers chain lookups, such as Obj(f, "environment") and then Str
  // on the result, without checking for absence; the reference stays valid for the program's
  // lifetime.
  static const json empty = json::object();
  const json* v = Get(j, key);
  return v && v->is_object() ? *v : empty;
}
std::vector<std::string> Strings(const json& j, const char* key) {
  std::vector<std::string> out;
  // Non-string elements are skipped silently, so ["a", 1, "b"] yields two entries.
  if (const json* v = Get(j, key); v && v->is_array())
    for (const json& e : *v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// --- escaping

// Appends the UTF-8 of one code point.
void PutCodePoint(std::string& out, uint32_t c) {
  // The standard UTF-8 lengths apply: below 0x80 one byte, below 0x800 two, below 0x10000 three,
  // else four. For example, U+00E9 becomes C3 A9 and U+FFFD becomes EF BF BD.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Text HTML may hold: controls (but tab and line feed), surrogates and noncharacters are
// parse errors, so they show as U+FFFD like any byte that is not UTF-8.
bool AllowedInPage(uint32_t c) {
  // Among C0 controls only tab and line feed pass, so a carriage return is replaced as well.
  if (c < 0x20) return c == '\t' || c == '\n';
  if (c >= 0x7F && c < 0xA0) return false;
  if (c >= 0xD800 && c < 0xE000) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  // The mask catches the last two code points of every plane: 0xFFFE, 0xFFFF, 0x1FFFE, up to
  // 0x10FFFF.
  if ((c & 0xFFFE) == 0xFFFE) return false;
  // Values above the Unicode range are refused here; the four-byte form accepted by NextCodePoint
  // can reach 0x1FFFFF.
  return c <= 0x10FFFF;
}

// Characters that change the direction of the text after them (embeddings, overrides,
// isolates, marks): in a name they make "invoice<U+202E>gnp.exe" read as "invoiceexe.png". The
// page shows each as a visible mark instead.
bool IsBidiControl(uint32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
         c == 0x061C;
}

// Decodes one code point at i; false (and one byte used) when the bytes are not UTF-8.
bool NextCodePoint(const std::string& s, size_t& i, uint32_t& c) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
  // 11110xxx gives 4. A continuation byte, or 0xF8 and above, as a lead gives 0 and is rejected.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the string is rejected the same way. Only one byte is
  // consumed, so decoding resumes at the next byte.
  if (n == 0 || i + n > s.size()) {
    ++i;
    return false;
  }
  // Keeps the payload bits of the lead byte; each continuation byte then adds six bits.
  c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    c = (c << 6) | (t & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, C0 80 decodes to 0, but two bytes need at least 0x80, so it is refused. Likewise
  // the two-byte spelling of '<' (C0 BC) turns into U+FFFD instead of reaching the page unescaped.
  if (c < kMin[n]) {  // an overlong form
    ++i;
    return false;
  }
  i += n;
  return true;
}

// Both overloads escape; the wide one converts to UTF-8 first.
std::string E(const std::string& utf8) { return HtmlEscape(utf8); }
std::string E(const std::wstring& wide) { return HtmlEscape(U(wide)); }

// "[YYYY-MM-DD hh:mm:ss] [TAG] message" (the tag may be missing): the tag and the message.
bool SplitLogLine(const std::wstring& line, std::wstring* tag, std::wstring* message) {
  // The stamp "[YYYY-MM-DD hh:mm:ss]" fills indexes 0 to 20, so ']' must sit at 20 and a space at
  // 21; the optional tag starts at 22.
  if (line.size() < 22 || line[0] != L'[' || line[20] != L']' || line[21] != L' ') return false;
  tag->clear();
  size_t at = 22;
  if (at < line.size() && line[at] == L'[') {
    const size_t close = line.find(L"] ", at);
    // Without a closing "] ", the bracket is taken as part of the message and the tag stays empty.
    if (close != std::wstring::npos) {
      *tag = line.substr(at + 1, close - at - 1);
      at = close + 2;
    }
  }
  *message = line.substr(at);
  return true;
}

// --- the page's own texts, in the interface language

struct Texts {
  bool english;
  // Picks the language and escapes, so each fixed text returned through t is already escaped for
  // splicing into the page.
  std::string operator()(const wchar_t* zh, const wchar_t* en) const { return E(english ? en : zh); }
};

// Engine text comes in Chinese; the English page shows its translation.
std::string EngineText(const Texts& t, const std::string& utf8) {
  if (!t.english) return E(utf8);
  return E(EnglishOrTranslation(text::FromUtf8(utf8), L""));
}

// A text the record carries in both languages (field and field + "English"): the English
// one when it is there, else the table's translation of the Chinese.
std::string PairText(const Texts& t, const json& record, const char* field) {
  if (t.english) {
    // For example, field "label" looks up "labelEnglish". An empty or absent value falls back to
    // translating the Chinese.
    const std::string english = Str(record, (std::string(field) + "English").c_str());
    if (!english.empty()) return E(english);
  }
  return EngineText(t, Str(record, field));
}

// The order matters: the sort and the verdict compare these values, with Problem the greatest.
enum class Status { Ok, Warning, Problem };

struct Finding {
  Status status = Status::Ok;
  std::string title;                // escaped
  std::vector<std::string> detail;  // escaped lines
  std::string remedy;               // escaped, may be empty
};

const char* StatusClass(Status s) {
  return s == Status::Ok ? "ok" : s == Status::Warning ? "warning" : "problem";
}
std::string StatusWord(const Texts& t, Status s) {
  return s == Status::Ok ? t(L"正常", L"OK") : s == Status::Warning ? t(L"注意", L"Warning") : t(L"问题", L"Problem");
}

// Known repair ids get a readable name; any other id is shown escaped as it stands.
std::string RepairName(const Texts& t, const std::string& id) {
  if (id == "repair-n5") return t(L"一键修复Norva5", L"Norva5 one-click repair");
  if (id == "repair-n4") return t(L"一键修复Norva4", L"Norva4 one-click repair");
  if (id == "scan-occupancy") return t(L"占用检测", L"Occupancy scan");
  if (id == "sha2-patches") return t(L"安装SHA-2补丁", L"SHA-2 patch installation");
  return E(id);
}

// The shared remedy for a missing service, a service that is not running, and a missing runtime.
std::string N5Remedy(const Texts& t) {
  return t(L"请运行「一键修复Norva5」（或命令行 --repair n5 --yes）：它会安装运行环境并启动服务。",
           L"Run the Norva5 one-click repair (or --repair n5 --yes): it installs the runtime and starts the service.");
}

// The service's start type as the engine names it, in the page's language.
std::string StartTypeText(const Texts& t, const std::string& label) {
  // The label is matched against the engine's Chinese names; a label not in the table is
  // translated like other engine text.
  static const struct {
    const wchar_t* zh;
    const wchar_t* en;
  } kTypes[] = {{L"引导", L"Boot"}, {L"系统", L"System"}, {L"自动", L"Automatic"}, {L"手动", L"Manual"},
                {L"已禁用", L"Disabled"}, {L"未知", L"Unknown"}};
  for (const auto& k : kTypes)
    if (label == U(k.zh)) return t(k.zh, k.en);
  return EngineText(t, label);
}

// The service entry is added only when the record has a service value, and the runtime entry
// likewise; absent keys add nothing.
void ServiceFindings(const Texts& t, const json& f, std::vector<Finding>& out) {
  if (const json* s = Get(f, "service")) {
    Finding x;
    x.title = "Korvel Service";
    // A service that is not found is a problem. A found one is OK only while running, and its
    // state and start type are shown either way.
    if (!Bool(*s, "found")) {
      x.status = Status::Problem;
      x.detail.push_back(t(L"未安装", L"Not installed"));
      x.remedy = N5Remedy(t);
    } else {
      x.status = Bool(*s, "running") ? Status::Ok : Status::Problem;
      std::string state = t(L"状态：", L"State: ") + E(Str(*s, "state"));
      if (!Str(*s, "startType").empty()) state += t(L"，启动类型：", L", start type: ") + StartTypeText(t, Str(*s, "startType"));
      x.detail.push_back(state);
      if (x.status != Status::Ok) x.remedy = N5Remedy(t);
    }
    out.push_back(std::move(x));
  }
  if (const json* r = Get(f, "runtime")) {
    Finding x;
    x.title = t(L"运行环境", L"Runtime");
    // An installed runtime stays OK even without a version, which then shows as unknown.
    if (Bool(*r, "installed")) {
      x.detail.push_back(t(L"版本：", L"Version: ") +
                         (Str(*r, "version").empty() ? t(L"未知", L"unknown") : E(Str(*r, "version"))));
      if (!Str(*r, "installDir").empty()) x.detail.push_back(t(L"目录：", L"Folder: ") + E(Str(*r, "installDir")));
    } else {
      x.status = Status::Problem;
      x.detail.push_back(t(L"未安装", L"Not installed"));
      x.remedy = N5Remedy(t);
    }
    out.push_back(std::move(x));
  }
}

// One entry per family whose key exists under drivers; families the record leaves out get no
// entry.
void DriverFindings(const Texts& t, const json& f, std::vector<Finding>& out) {
  const json& drivers = Obj(f, "drivers");
  const json& dongles = Obj(f, "dongles");
  struct Family {
    const char* key;
    const wchar_t* zh;
    const wchar_t* en;
    const char* dongleKey;  // the dongle flag that makes this driver needed, or null
    const wchar_t* remedyZh;
    const wchar_t* remedyEn;
  };
  static const Family kFamilies[] = {
      {"norva5", L"Norva5驱动", L"Norva5 driver", "norva5", L"请运行「一键修复Norva5」。", L"Run the Norva5 one-click repair."},
      {"norva4", L"Norva4驱动", L"Norva4 driver", "norva4", L"请运行「一键修复Norva4」（或 --repair n4 --yes）。",
       L"Run the Norva4 one-click repair (or --repair n4 --yes)."},
      {"pellin", L"Pellin驱动", L"Pellin driver", nullptr, L"", L""},
  };
  for (const Family& fam : kFamilies) {
    const json* d = Get(drivers, fam.key);
    if (!d) continue;
    Finding x;
    x.title = t(fam.zh, fam.en);
    // Pellin has no dongle key, so a missing Pellin driver is never a problem, only an
    // informational line.
    const bool needed = fam.dongleKey && Bool(dongles, fam.dongleKey);
    // A found driver stays OK whatever its text says; its state is not judged here.
    if (Bool(*d, "found")) {
      if (!Str(*d, "text").empty()) x.detail.push_back(EngineText(t, Str(*d, "text")));
      if (!Str(*d, "storeVersion").empty()) x.detail.push_back(t(L"驱动库版本：", L"Driver store version: ") + E(Str(*d, "storeVersion")));
    } else if (needed) {
      x.status = Status::Problem;
      x.detail.push_back(t(L"未安装，但插着该系列的加密锁", L"Not installed, but a dongle of this family is plugged in"));
      x.remedy = t(fam.remedyZh, fam.remedyEn);
    } else {
      x.detail.push_back(t(L"未安装（未插该系列的加密锁，无需安装）", L"Not installed (no dongle of this family plugged in; not needed)"));
    }
    out.push_back(std::move(x));
  }
}

void DongleFindings(const Texts& t, const json& f, std::vector<Finding>& out) {
  if (const json* d = Get(f, "dongles")) {
    Finding x;
    x.title = t(L"加密锁", L"Dongles");
    const std::vector<std::string> listing = Strings(*d, "listing");
    // The listing is shown only when the record says a dongle is present. A present dongle with no
    // listing lines gets a generic line instead.
    if (Bool(*d, "any")) {
      // The device table's model names come in Chinese only: translated as the window does.
      for (const std::string& l : listing) x.detail.push_back(EngineText(t, l));
      if (listing.empty()) x.detail.push_back(t(L"已检测到加密锁", L"A dongle was found"));
    } else {
      x.status = Status::Warning;
      x.detail.push_back(t(L"未检测到加密狗硬件", L"No dongle hardware detected"));
      x.remedy = t(L"如已插锁，请更换U口或Hub重新插拔加密锁。", L"If a dongle is plugged in, replug it into another USB port or hub.");
    }
    out.push_back(std::move(x));
  }
  // The holders entry needs a holders array in the record. An empty array gives an OK entry saying
  // no occupation was found.
  if (const json* h = Get(f, "holders"); h && h->is_array()) {
    Finding x;
    x.title = t(L"加密锁占用（本次占用检测）", L"Dongle holders (this run's occupancy scan)");
    bool critical = false;
    for (const json& r : *h) {
      // A PID that is missing or not an unsigned number shows as 0.
      const uint64_t pid = r.contains("pid") && r["pid"].is_number_unsigned() ? r["pid"].get<uint64_t>() : 0;
      x.detail.push_back(E(Str(r, "process")) + " (PID " + std::to_string(pid) + ") · " + E(Str(r, "dongle")) + " · " +
                         E(Str(r, "handle")));
      critical = critical || Bool(r, "critical");
    }
    if (h->empty()) {
      x.detail.push_back(t(L"未检测到任何Korvel系列加密狗占用进程", L"No Korvel dongle occupation found"));
    } else {
      x.status = Status::Problem;
      // One critical holder is enough to switch the remedy to replugging or restarting instead of
      // ending the process.
      x.remedy = critical ? t(L"被系统关键进程占用：请拔插加密锁或重启电脑。",
                              L"Held by a critical system process: replug the dongle or restart the PC.")
                          : t(L"请关闭占用的程序，或用占用检测结束它（--scan-occupancy --kill PID --yes）。",
                              L"Close the holding program, or end it from the occupancy scan (--scan-occupancy --kill PID --yes).");
    }
    out.push_back(std::move(x));
  }
}

void Sha2Findings(const Texts& t, const json& f, std::vector<Finding>& out) {
  const json* p = Get(f, "sha2Patches");
  // No entry unless sha2Patches is an object.
  if (!p || !p->is_object()) return;
  Finding x;
  x.title = t(L"SHA-2 补丁", L"SHA-2 patches");
  bool pending = false;
  if (const json* u = Get(*p, "updates"); u && u->is_array())
    for (const json& e : *u) {
      const std::string state = Str(e, "state");
      // Only pending-reboot and staged count as pending. Any other state, including unknown ones,
      // is shown as missing.
      pending = pending || state == "pending-reboot" || state == "staged";
      x.detail.push_back(E(Str(e, "name")) + ": " +
                         (state == "installed"        ? t(L"已安装", L"installed")
                          : state == "pending-reboot" ? t(L"待重启", L"pending a restart")
                          : state == "staged"         ? t(L"已暂存", L"staged")
                                                      : t(L"未安装", L"missing")));
    }
  // allInstalled overrides the per-update states. Otherwise pending updates make a warning with a
  // restart remedy, and anything else is a problem whose remedy depends on canPatchDirectly.
  if (Bool(*p, "allInstalled")) {
    x.status = Status::Ok;
  } else if (pending) {
    x.status = Status::Warning;
    x.remedy = t(L"请重启电脑使补丁生效。", L"Restart the PC so the patches take effect.");
  } else {
    x.status = Status::Problem;
    x.remedy = Bool(*p, "canPatchDirectly")
                   ? t(L"「一键修复Norva5」可安装 SHA-2 补丁，或选择兼容版运行环境。",
                       L"The Norva5 one-click repair installs the SHA-2 patches, or choose the compatible runtime.")
                   : t(L"需先安装 Service Pack（SP1/SP2），或选择兼容版运行环境。",
                       L"Install the Service Pack (SP1/SP2) first, or choose the compatible runtime.");
  }
  out.push_back(std::move(x));
}

void NetworkFindings(const Texts& t, const json& f, std::vector<Finding>& out) {
  const json* n = Get(f, "network");
  if (!n) return;
  Finding x;
  x.title = t(L"网络与Korvel域名", L"Network and Korvel domains");
  // Offline is checked before allOk, so an offline record is a warning even if allOk is set.
  if (Bool(*n, "offline")) {
    x.status = Status::Warning;
    x.detail.push_back(t(L"当前网络：离线", L"Network: offline"));
    x.remedy = t(L"请连接网络后再运行「域名网络检查」。", L"Connect the PC to the internet, then run the Domain Network Check.");
  } else if (Bool(*n, "allOk")) {
    x.detail.push_back(t(L"域名网络检查完成", L"Domain network check completed"));
  } else {
    x.status = Status::Problem;
    x.detail.push_back(t(L"Korvel域名异常，公网正常", L"Korvel domains abnormal; public network OK"));
    x.remedy = t(L"请在防火墙或代理中放行下列未连通的地址。", L"Allow the unreachable hosts below in the firewall or proxy.");
  }
  // Endpoints sit at the top level of the record, not inside network. They are listed only when a
  // network value exists, because of the early return above.
  if (const json* list = Get(f, "endpoints"); list && list->is_array())
    for (const json& e : *list) {
      std::string line = (Bool(e, "ok") ? t(L"[通] ", L"[reachable] ") : t(L"[不通] ", L"[unreachable] ")) +
                         PairText(t, e, "label") + " · " + E(Str(e, "host"));
      // A detail is added only for unreachable hosts.
      if (!Bool(e, "ok") && !Str(e, "detail").empty()) line += " · " + PairText(t, e, "detail");
      x.detail.push_back(line);
    }
  out.push_back(std::move(x));
}

void OtherFindings(const Texts& t, const json& f, std::vector<Finding>& out) {
  // Only a boolean value produces the entry; any other type leaves it out.
  if (const json* p = Get(f, "programDataAccessible"); p && p->is_boolean()) {
    Finding x;
    x.title = "ProgramData";
    if (p->get<bool>()) {
      x.detail.push_back(t(L"ProgramData 目录可正常访问", L"ProgramData is accessible"));
    } else {
      x.status = Status::Problem;
      x.detail.push_back(t(L"ProgramData 无法访问", L"ProgramData cannot be accessed"));
      x.remedy = t(L"「一键修复Norva5」会修复程序数据目录权限。", L"The Norva5 one-click repair repairs the program-data permissions.");
    }
    out.push_back(std::move(x));
  }
  {
    // The security-software entry is always added: OK with "none found" when the list is empty or
    // absent, a warning otherwise.
    Finding x;
    x.title = t(L"安全软件", L"Security software");
    const std::vector<std::string> found = Strings(f, "securitySoftware");
    for (const std::string& s : found) x.detail.push_back(E(s));
    if (found.empty()) {
      x.detail.push_back(t(L"未发现", L"None found"));
    } else {
      x.status = Status::Warning;
      x.remedy = t(L"修复失败时，请为本工具和运行环境添加信任，或暂时退出安全软件。",
                   L"If a repair fails, add this tool and the runtime to its exceptions or pause it for the repair.");
    }
    out.push_back(std::move(x));
  }
  const json& env = Obj(f, "environment");
  // The disk entry needs only a non-null lowDisk key; its value then decides between OK and a
  // warning.
  if (Get(env, "lowDisk")) {
    Finding x;
    x.title = t(L"磁盘空间（C:）", L"Disk space (C:)");
    const json* pct = Get(env, "diskFreePercent");
    // get<int64_t> on a floating value truncates, so 12.7 shows as 12.
    x.detail.push_back(t(L"可用 ", L"Free: ") + (pct && pct->is_number() ? std::to_string(pct->get<int64_t>()) : "?") + "%");
    if (Bool(env, "lowDisk")) {
      x.status = Status::Warning;
      x.remedy = t(L"请清理 C 盘，安装与修复需要可用空间。", L"Free space on C:; installing and repairing need room.");
    }
    out.push_back(std::move(x));
  }
  const std::vector<std::string> proposed = Strings(f, "proposedRepairs");
  // Each proposed repair id becomes a detail line. The entry is a warning by itself, so the
  // verdict cannot read OK while repairs are proposed.
  if (!proposed.empty()) {
    Finding x;
    x.status = Status::Warning;
    x.title = t(L"建议的修复", L"Proposed repairs");
    for (const std::string& id : proposed) x.detail.push_back(RepairName(t, id));
    x.remedy = t(L"程序窗口启动时会询问这些修复。", L"The window asks for these repairs when it starts.");
    out.push_back(std::move(x));
  }
}

std::string SizeText(uint64_t bytes) {
  // Below 1024 bytes the count is exact. Above that, one decimal in KB up to 1024 KB, then MB:
  // 1536 gives 1.5 KB and 3145728 gives 3.0 MB.
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const double kb = bytes / 1024.0;
  char buf[32];
  if (kb < 1024) snprintf(buf, sizeof buf, "%.1f KB", kb);
  else snprintf(buf, sizeof buf, "%.1f MB", kb / 1024.0);
  return buf;
}

// An inline style sheet, so the page needs no other file. Its class names match those written by
// RenderSupportPage, and the narrow-screen rule stacks the PC table's names above their values.
constexpr const char* kStyle =
    "*{box-sizing:border-box}"
    "body{margin:0;padding:16px;font:15px/1.45 \"Segoe UI\",\"Microsoft YaHei\",\"WenQuanYi Micro Hei\",sans-serif;"
    "color:#1d232a;background:#f3f5f7}"
    "main{max-width:1100px;margin:0 auto}"
    "h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:0 0 10px}"
    "section,header{background:#fff;border:1px solid #d8dde3;border-radius:6px;padding:14px 16px;margin:0 0 14px}"
    ".verdict{display:inline-block;margin:6px 0 0;padding:4px 10px;border-radius:4px;font-weight:600}"
    ".verdict.ok{background:#e3f4e6;color:#1b5e20}.verdict.warning{background:#fff3cd;color:#6b4f00}"
    ".verdict.problem{background:#fde7e7;color:#a31515}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:left;vertical-align:top;padding:5px 8px;border-top:1px solid #e6e9ed;overflow-wrap:anywhere}"
    "tr:first-child th,tr:first-child td{border-top:0}"
    ".pc th{width:11em;color:#4a5560;font-weight:600}"
    "ul.findings{list-style:none;margin:0;padding:0}"
    "ul.findings>li{border-left:6px solid #2e7d32;background:#fafbfc;margin:0 0 8px;padding:8px 10px;border-radius:3px}"
    "ul.findings>li.warning{border-color:#e0a100;background:#fffcf2}"
    "ul.findings>li.problem{border-color:#c62828;background:#fff6f6}"
    ".badge{display:inline-block;min-width:4.5em;text-align:center;font-size:12px;font-weight:700;"
    "padding:1px 6px;border-radius:3px;margin-right:8px;color:#fff;background:#2e7d32}"
    "li.warning>.badge{background:#b07d00}li.problem>.badge{background:#c62828}"
    ".title{font-weight:700}"
    ".detail{margin:4px 0 0 0;padding:0;list-style:none;overflow-wrap:anywhere;color:#333}"
    ".detail li{margin:2px 0;padding:0}"
    ".remedy{margin:6px 0 0;font-weight:600;color:#7a1b1b}li.warning .remedy{color:#6b4f00}"
    ".log{margin:0;padding:8px;background:#11161b;color:#d6dde4;border-radius:4px;"
    "font:12px/1.45 Consolas,\"DejaVu Sans Mono\",monospace;white-space:pre-wrap;overflow-wrap:anywhere}"
    ".log .error{color:#ff8a80;font-weight:700}.log .dbg{color:#8d9aa6}"
    ".size{text-align:right;white-space:nowrap;width:7em}"
    "a{color:#0b57d0}"
    ".muted{color:#5d6873;font-size:13px}"
    "@media (max-width:600px){body{padding:8px;font-size:14px}section,header{padding:10px}"
    ".pc th{width:auto;display:block;border-top:1px solid #e6e9ed;padding-bottom:0}"
    ".pc td{display:block;border-top:0;padding-top:0}.log{font-size:11px}}";

}  // namespace

// Walks the input one code point at a time, so multi-byte characters pass through whole and the
// output is well-formed UTF-8.
std::string HtmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    uint32_t c = 0;
    // Invalid bytes and disallowed code points each become one U+FFFD. Because a bad byte consumes
    // only itself, two stray bytes give two replacement characters.
    if (!NextCodePoint(s, i, c) || !AllowedInPage(c)) {
      PutCodePoint(out, 0xFFFD);
      continue;
    }
    if (IsBidiControl(c)) {
      char mark[16];
      // For example, U+202E becomes the visible text [U+202E]; %04X pads to at least four hex
      // digits.
      snprintf(mark, sizeof mark, "[U+%04X]", static_cast<unsigned>(c));
      out += mark;
      continue;
    }
    // Escaping both kinds of quote lets the result stand inside attribute values as well as text,
    // as the file links need.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: PutCodePoint(out, c);
    }
  }
  return out;
}

// Backslashes and slashes both become '/', and leading or repeated separators collapse: "\a\\b"
// gives "a/b".
std::string RelativeHref(const std::wstring& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (wchar_t ch : path) {
    if (ch == L'\\' || ch == L'/') {
      if (!out.empty() && out.back() != '/') out += '/';
      continue;
    }
    // Each character is percent-encoded byte by byte from its UTF-8, except unreserved ASCII. For
    // example, a space gives %20 and U+00E9 gives %C3%A9.
    for (unsigned char b : U(std::wstring(1, ch))) {
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '~' ||
          b == '.') {
        out += static_cast<char>(b);
      } else {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
    }
  }
  // "." and ".." (in any spelling, "%2E" too) would step out of the page's folder; no file
  // has such a name, so they go.
  std::string safe;
  size_t start = 0;
  // The loop runs once more with start equal to the size, so the final segment is handled. Empty,
  // "." and ".." segments are dropped, so "..\x.txt" becomes "x.txt".
  while (start <= out.size()) {
    size_t end = out.find('/', start);
    if (end == std::string::npos) end = out.size();
    std::string part = out.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") safe += (safe.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return safe;
}

// The findings are gathered before any HTML is written, so the header's verdict is known when the
// header is emitted.
std::string RenderSupportPage(const SupportPageInput& in, bool english) {
  const Texts t{english};
  const json& f = in.findings;
  std::vector<Finding> findings;
  ServiceFindings(t, f, findings);
  DriverFindings(t, f, findings);
  DongleFindings(t, f, findings);
  Sha2Findings(t, f, findings);
  NetworkFindings(t, f, findings);
  OtherFindings(t, f, findings);
  // Problems first, then warnings, each in the order above.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.status > b.status; });
  // The verdict is the worst entry; a record that says "problems" without a red entry (a
  // proposed repair, say) is at least a warning.
  Status worst = Status::Ok;
  // Relies on the enum order Ok < Warning < Problem.
  for (const Finding& x : findings) worst = std::max(worst, x.status);
  // A record with problems set but every entry OK still gets the yellow verdict.
  if (worst == Status::Ok && Bool(f, "problems")) worst = Status::Warning;

  std::string h;
  h.reserve(64 * 1024);
  h += "<!DOCTYPE html>\n<html lang=\"";
  h += english ? "en" : "zh-CN";
  h += "\">\n<head>\n<meta charset=\"utf-8\">\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  h += t(L"Mendaro 支持页面", L"Mendaro support page");
  h += "</title>\n<style>";
  h += kStyle;
  h += "</style>\n</head>\n<body>\n<main>\n<header>\n<h1>";
  h += t(L"Mendaro 支持页面", L"Mendaro support page");
  h += "</h1>\n<div class=\"muted\">";
  h += t(L"工具版本 ", L"Tool version ") + E(in.toolVersion) + " · " + t(L"生成于 ", L"Made ") + E(in.ranAt);
  h += "</div>\n<div class=\"verdict ";
  h += StatusClass(worst);
  h += "\">";
  h += worst == Status::Problem   ? t(L"发现问题，见下方标红的项目", L"Problems found: see the red entries below")
       : worst == Status::Warning ? t(L"需要注意，见下方标黄的项目", L"Warnings: see the yellow entries below")
                                  : t(L"未发现问题", L"No problems found");
  h += "</div>\n</header>\n";

  // The PC.
  const json& env = Obj(f, "environment");
  const json& net = Obj(f, "network");
  h += "<section>\n<h2>";
  h += t(L"本机", L"This PC");
  h += "</h2>\n<table class=\"pc\">\n";
  auto row = [&h](const std::string& name, const std::string& value) {
    h += "<tr><th>" + name + "</th><td>" + value + "</td></tr>\n";
  };
  // Values are escaped here. Names come from t and are escaped already, so row itself adds only
  // markup.
  row("Windows", E(Str(env, "osName")) + (Str(env, "release").empty() ? "" : " " + E(Str(env, "release"))));
  row(t(L"版本号", L"Build"), E(Str(env, "build")));
  row(t(L"系统架构", L"Architecture"), E(Str(env, "architecture")));
  {
    const json* pct = Get(env, "diskFreePercent");
    // Truncated as in the disk finding; a missing or non-numeric value shows only "?".
    std::string disk = pct && pct->is_number() ? std::to_string(pct->get<int64_t>()) + "% " + t(L"可用", L"free") : "?";
    if (Bool(env, "lowDisk")) disk += t(L"（空间不足）", L" (low)");
    row(t(L"磁盘 C:", L"Disk C:"), disk);
  }
  // With no offline value in the network object the state shows as "?". Otherwise it shows
  // offline, online with every domain reachable, or online with some unreachable.
  row(t(L"网络", L"Network"), !Get(net, "offline")  ? "?"
                              : Bool(net, "offline") ? t(L"离线", L"offline")
                              : Bool(net, "allOk")   ? t(L"在线，Korvel域名均可连通", L"online, every Korvel domain reachable")
                                                     : t(L"在线，部分Korvel域名不通", L"online, some Korvel domains unreachable"));
  {
    std::string sec;
    for (const std::string& s : Strings(f, "securitySoftware")) sec += (sec.empty() ? "" : ", ") + E(s);
    row(t(L"安全软件", L"Security software"), sec.empty() ? t(L"未发现", L"none found") : sec);
  }
  row(t(L"工具版本", L"Tool version"), E(in.toolVersion));
  row(t(L"运行时间", L"Ran at"), E(in.ranAt));
  h += "</table>\n</section>\n";

  // The findings.
  h += "<section>\n<h2>";
  h += t(L"检查结果", L"Findings");
  h += "</h2>\n<ul class=\"findings\">\n";
  // The finding fields were escaped when each finding was built, so they are spliced without
  // another E; the status class picks the border and badge colour.
  for (const Finding& x : findings) {
    h += "<li class=\"";
    h += StatusClass(x.status);
    h += "\"><span class=\"badge\">" + StatusWord(t, x.status) + "</span><span class=\"title\">" + x.title + "</span>";
    if (!x.detail.empty()) {
      h += "<ul class=\"detail\">";
      for (const std::string& d : x.detail) h += "<li>" + d + "</li>";
      h += "</ul>";
    }
    if (!x.remedy.empty()) h += "<div class=\"remedy\">" + t(L"处理：", L"Remedy: ") + x.remedy + "</div>";
    h += "</li>\n";
  }
  h += "</ul>\n</section>\n";

  // The verdicts of this run's last repair, when one ran.
  if (const json* last = Get(f, "lastRepair"); last && last->is_object()) {
    // This section appears only when the record holds a lastRepair object.
    h += "<section>\n<h2>";
    h += t(L"上次修复的结论", L"The last repair's verdicts");
    h += "</h2>\n<p class=\"muted\">" + E(Str(*last, english ? "closingEnglish" : "closing")) +
         "</p>\n<ul class=\"findings\">\n";
    if (const json* list = Get(*last, "verification"); list && list->is_array())
      for (const json& v : *list) {
        const std::string verdict = Str(v, "verdict");
        // Verdicts other than fixed and notFixed, including needsRestart and unknown ones, show
        // yellow; only the badge word tells needsRestart apart from the rest.
        const Status st = verdict == "fixed" ? Status::Ok : verdict == "notFixed" ? Status::Problem : Status::Warning;
        const std::string word = verdict == "fixed"          ? t(L"已修复", L"fixed")
                                 : verdict == "notFixed"     ? t(L"未修复", L"not fixed")
                                 : verdict == "needsRestart" ? t(L"需重启后复查", L"needs a restart")
                                                             : t(L"无法复查", L"not re-checkable");
        h += "<li class=\"";
        h += StatusClass(st);
        h += "\"><span class=\"badge\">" + word + "</span><span class=\"title\">" +
             E(Str(v, english ? "afterEnglish" : "after")) + "</span><ul class=\"detail\"><li>" +
             t(L"修复前：", L"Before: ") + E(Str(v, english ? "beforeEnglish" : "before")) + "</li></ul></li>\n";
      }
    h += "</ul>\n</section>\n";
  }

  // The repair log.
  h += "<section>\n<h2>";
  h += t(L"最近的修复记录", L"Last repair");
  h += "</h2>\n";
  // An empty log gets a note instead of an empty block. Otherwise the heading counts the lines
  // shown, which NewestRepairLogLines has already cut to its limit.
  if (in.repairLog.empty()) {
    h += "<p class=\"muted\">" + t(L"修复日志中没有记录", L"The repair log holds no lines") + "</p>\n";
  } else {
    h += "<p class=\"muted\">" +
         (english ? E(Fmt(L"Repair log of %s: the last %d lines, newest last", in.logDay, static_cast<int>(in.repairLog.size())))
                  : E(Fmt(L"%s 的修复日志：最后 %d 行，最新的在最后", in.logDay, static_cast<int>(in.repairLog.size())))) +
         "</p>\n<div class=\"log\">";
    for (const RepairLogLine& l : in.repairLog) {
      // Levels other than error and dbg fall back to the info class, which the style sheet leaves
      // in the default colour.
      const char* cls = l.level == "error" ? "error" : l.level == "dbg" ? "dbg" : "info";
      // In English each line keeps its stamp and tag, and only the message is swapped for its
      // English.
      h += std::string("<div class=\"") + cls + "\">" + E(english ? EnglishLogLine(l) : l.text) + "</div>";
    }
    h += "</div>\n";
  }
  h += "</section>\n";

  if (in.listFiles) {
    h += "<section>\n<h2>";
    h += t(L"压缩包中的文件", L"Files in this package");
    h += "</h2>\n<table class=\"files\">\n";
    // The link goes through RelativeHref, while the visible text keeps the path with forward
    // slashes.
    for (const SupportPageFile& file : in.files) {
      std::wstring shown = file.path;
      std::replace(shown.begin(), shown.end(), L'\\', L'/');
      h += "<tr><td><a href=\"" + E(RelativeHref(file.path)) + "\">" + E(shown) + "</a></td><td class=\"size\">" +
           SizeText(file.size) + "</td></tr>\n";
    }
    h += "</table>\n";
    // FilesUnder sets filesCut when it stopped at its limit, so files.size() here equals that
    // limit.
    if (in.filesCut)
      h += "<p class=\"muted\">" +
           E(t.english ? Fmt(L"Only the first %zu files are listed; the others are in the package too.", in.files.size())
                       : Fmt(L"只列出前 %zu 个文件；其余文件也在压缩包中。", in.files.size())) +
           "</p>\n";
    h += "</section>\n";
  }
  h += "</main>\n</body>\n</html>\n";
  return h;
}

// Finds the newest day covered by any of the three level files and reads those files. It merges
// their lines by stamp, folds English twins into their Chinese lines and returns the last limit
// entries. day receives the date digits, empty when no log is found.
std::vector<RepairLogLine> NewestRepairLogLines(size_t limit, std::wstring* day) {
  // Only the N5 subfolder of kRepairLogRoot is read.
  const std::wstring folder = std::wstring(kRepairLogRoot) + L"\\N5";
  auto& files = os::os().files();
  uint32_t e = 0;
  // Level names serve both as file-name prefixes and as the level stored with each line.
  static const wchar_t* const kLevels[] = {L"info", L"error", L"dbg"};
  std::wstring newest;
  if (auto found = files.Find(folder + L"\\*.log", &e))
    for (const os::FileEntry& entry : *found) {
      if (entry.isFolder) continue;
      for (const wchar_t* level : kLevels) {
        const std::wstring prefix = std::wstring(level) + L"_";
        const std::wstring& n = entry.name;
        // A name must be exactly the level prefix, 8 digits and ".log" in any case, so "error_"
        // needs 18 characters in all; any other file in the folder is ignored.
        if (n.size() != prefix.size() + 12 || n.compare(0, prefix.size(), prefix) != 0) continue;
        const std::wstring date = n.substr(prefix.size(), 8);
        if (!std::all_of(date.begin(), date.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) continue;
        if (!text::EqualsNoCase(n.substr(prefix.size() + 8), L".log")) continue;
        // Eight fixed-width digits compare as strings in date order, so the greatest string across
        // all levels is the newest day.
        if (date > newest) newest = date;
      }
    }
  // day is set even when empty, so the caller learns that no log was found.
  if (day) *day = newest;
  std::vector<RepairLogLine> lines;
  if (newest.empty()) return lines;

  struct Stamped {
    std::wstring stamp;
    RepairLogLine line;
  };
  std::vector<Stamped> all;
  for (const wchar_t* level : kLevels) {
    const std::wstring path = folder + L"\\" + level + L"_" + newest + L".log";
    const auto size = files.Size(path);
    // A level file missing for that day is skipped; the other levels are still read.
    if (!size) continue;
    // An oversized file is left out of the page and only logged; none of its lines are merged.
    if (*size > kLogFileReadLimit) {
      LogInfo(kTag, L"%s is %llu bytes; not read for the page", path, static_cast<unsigned long long>(*size));
      continue;
    }
    const auto bytes = files.ReadAll(path, &e);
    if (!bytes) continue;
    // A leading three-byte UTF-8 byte-order mark is dropped before the conversion, so it does not
    // end up in the first line.
    std::wstring content = text::FromUtf8(bytes->size() >= 3 && bytes->compare(0, 3, "\xEF\xBB\xBF") == 0
                                              ? bytes->substr(3)
                                              : *bytes);
    size_t start = 0;
    while (start < content.size()) {
      size_t end = content.find(L'\n', start);
      if (end == std::wstring::npos) end = content.size();
      std::wstring l = content.substr(start, end - start);
      start = end + 1;
      // For CRLF files the carriage return is trimmed, so the stamp check and the page see the
      // same text as for LF files.
      if (!l.empty() && l.back() == L'\r') l.pop_back();
      // "[YYYY-MM-DD hh:mm:ss]" starts a line; anything else continues the one before.
      const bool stamped = l.size() >= 21 && l[0] == L'[' && l[20] == L']';
      // A stamped line starts a new entry. So does an unstamped line when there is no entry yet or
      // the last entry came from another level's file, which only happens at a file's first line.
      // Other lines join the entry before with a line feed, keeping multi-line messages together.
      // An empty line is dropped whenever it would start an entry.
      if (stamped || all.empty() || all.back().line.level != std::string(text::ToUtf8(level))) {
        if (l.empty()) continue;
        // Unstamped starting lines get an empty stamp, so they sort before every stamped entry.
        all.push_back({stamped ? l.substr(0, 21) : std::wstring(), {text::ToUtf8(level), l}});
      } else {
        all.back().line.text += L"\n" + l;
      }
    }
  }
  // The stable sort on the stamp text interleaves the three files by time. For equal stamps file
  // order holds, so within one second info lines come before error lines, which come before dbg
  // lines.
  std::stable_sort(all.begin(), all.end(), [](const Stamped& a, const Stamped& b) { return a.stamp < b.stamp; });
  // A "[TAG-en]" line right after its "[TAG]" line (same file, same second) is its English:
  // folded into it, so the limit counts what happened, not how often it was written.
  std::vector<RepairLogLine> folded;
  for (Stamped& s : all) {
    std::wstring tag, message;
    // A candidate is a line whose tag is longer than three characters and ends with
    // kEnglishTagSuffix.
    if (!folded.empty() && SplitLogLine(s.line.text, &tag, &message) && tag.size() > 3 &&
        tag.compare(tag.size() - 3, 3, kEnglishTagSuffix) == 0) {
      std::wstring previousTag, previousMessage;
      RepairLogLine& previous = folded.back();
      // The line is folded only when the entry before has the same level, no English yet, the same
      // tag without the suffix and the same 21-character stamp. Otherwise it stays an entry of its
      // own.
      if (previous.level == s.line.level && previous.english.empty() &&
          SplitLogLine(previous.text, &previousTag, &previousMessage) && previousTag + kEnglishTagSuffix == tag &&
          previous.text.compare(0, 21, s.line.text, 0, 21) == 0) {
        previous.english = message;
        continue;
      }
    }
    folded.push_back(std::move(s.line));
  }
  // Keeps the newest limit entries: 250 entries with a limit of 200 start at index 50, and fewer
  // than the limit keeps all.
  const size_t from = folded.size() > limit ? folded.size() - limit : 0;
  for (size_t i = from; i < folded.size(); ++i) lines.push_back(std::move(folded[i]));
  return lines;
}

std::wstring EnglishLogLine(const RepairLogLine& line) {
  std::wstring tag, message;
  // A line without the stamp layout is translated whole.
  if (!SplitLogLine(line.text, &tag, &message)) return EnglishOrTranslation(line.text, L"");
  // head is the stamp, tag and spaces before the message, kept as written.
  const size_t head = line.text.size() - message.size();
  return line.text.substr(0, head) + EnglishOrTranslation(message, line.english);
}

// Walks the folder breadth first; pending is a queue of relative subfolder paths, with the root as
// the empty path. Each folder's entries are listed in UTF-8 byte order, so the list comes out in a
// stable order. Folders are queued, reparse points are skipped and the page's own file at the root
// is left out.
std::vector<SupportPageFile> FilesUnder(const std::wstring& folder, size_t limit, bool* cut) {
  std::vector<SupportPageFile> out;
  if (cut) *cut = false;
  std::vector<std::wstring> pending{L""};
  auto& files = os::os().files();
  while (!pending.empty()) {
    const std::wstring rel = pending.front();
    pending.erase(pending.begin());
    uint32_t e = 0;
    const std::wstring dir = rel.empty() ? folder : folder + L"\\" + rel;
    auto found = files.Find(dir + L"\\*", &e);
    // An unreadable folder is skipped without an error.
    if (!found) continue;
    std::vector<os::FileEntry> entries = *found;
    std::sort(entries.begin(), entries.end(), [](const os::FileEntry& a, const os::FileEntry& b) {
      return text::ToUtf8(a.name) < text::ToUtf8(b.name);
    });
    for (const os::FileEntry& entry : entries) {
      if (entry.name == L"." || entry.name == L"..") continue;
      if (entry.attributes & os::kAttrReparsePoint) continue;
      const std::wstring path = rel.empty() ? entry.name : rel + L"\\" + entry.name;
      if (entry.isFolder) {
        pending.push_back(path);
      } else if (!(rel.empty() && text::EqualsNoCase(entry.name, kSupportPageName))) {
        // The check comes before the push: exactly limit files leave cut false, while one more
        // file sets it and ends the walk.
        if (out.size() == limit) {
          if (cut) *cut = true;
          return out;
        }
        out.push_back({path, entry.size});
      }
    }
  }
  return out;
}

std::wstring PageTimeNow() {
  const os::LocalTime t = os::os().clock().Now();
  // Zero-padded local time in the same layout as the log stamps, without the brackets.
  return Fmt(L"%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

bool WriteSupportPage(const std::wstring& path, const std::string& html, uint32_t* error) {
  uint32_t e = 0;
  const bool ok = WriteLogFileNoLinks(path, html, false, &e);
  // The error code is logged here and also handed back, so the caller can show it in its own
  // failure line.
  if (!ok) LogError(kTag, e, L"cannot write %s", path);
  if (error) *error = e;
  return ok;
}

bool WriteCollectionSupportPage(const std::wstring& folder, const ProgressSink* sink) {
  ReportLine(sink, L"正在生成支持页面 index.html");
  SupportPageInput in;
  in.ranAt = PageTimeNow();
  in.toolVersion = kLocalToolVersion;
  // The findings and the log are gathered before the folder is listed. index.html does not exist
  // yet at that point, and FilesUnder leaves out a root file with that name anyway.
  in.findings = CollectionFindings();
  in.repairLog = NewestRepairLogLines(kSupportPageLogLines, &in.logDay);
  in.listFiles = true;
  in.files = FilesUnder(folder, kSupportPageFileLimit, &in.filesCut);
  uint32_t e = 0;
  // The page language follows the interface. On success it returns at once; on failure the sink
  // gets a line with the error code and the result is false.
  if (WriteSupportPage(folder + L"\\" + kSupportPageName, RenderSupportPage(in, IsEnglishUi()), &e)) return true;
  ReportLine(sink, Fmt(L"支持页面 index.html 写入失败 (Win32=%lu)", e));
  return false;
}

}  // namespace mendaro::ui
