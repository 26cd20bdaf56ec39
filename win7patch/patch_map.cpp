// The fixed patch sets, PatchMap.json and the results of earlier runs read from the win7log.
#include <algorithm>

#include "core/trust/safe_files.h"
#include "os/text.h"
#include "win7patch/sha2_patch.h"

namespace mendaro {

namespace {
// Path prefixes on the update catalogue host. Each PatchUpdate below pairs one with its file, and
// CatalogUrl turns the pair into the download URL.
const wchar_t* const k61Ssu = L"/c/msdownload/update/software/secu/2019/03/";
const wchar_t* const k61Sha2 = L"/c/msdownload/update/software/secu/2019/09/";
const wchar_t* const k60Ssu = L"/d/msdownload/update/software/secu/2019/04/";
const wchar_t* const k60Sha2 = L"/d/msdownload/update/software/secu/2019/09/";

// Each entry holds the update name, the package file name, its URL prefix and the pinned SHA-1
// checked by ObtainPackage. The same update name appears with a different file for each OS version
// and architecture.
const PatchUpdate kSsu61x86{L"KB4490628",
                            L"windows6.1-kb4490628-x86_3cdb3df55b9cd7ef7fcb24fc4e237ea287ad0992.msu",
                            k61Ssu, "3cdb3df55b9cd7ef7fcb24fc4e237ea287ad0992"};
const PatchUpdate kSha61x86{L"KB4474419",
                            L"windows6.1-kb4474419-v3-x86_0f687d50402790f340087c576886501b3223bec6.msu",
                            k61Sha2, "0f687d50402790f340087c576886501b3223bec6"};
const PatchUpdate kSsu61x64{L"KB4490628",
                            L"windows6.1-kb4490628-x64_d3de52d6987f7c8bdc2c015dca69eac96047c76e.msu",
                            k61Ssu, "d3de52d6987f7c8bdc2c015dca69eac96047c76e"};
const PatchUpdate kSha61x64{L"KB4474419",
                            L"windows6.1-kb4474419-v3-x64_b5614c6cea5cb4e198717789633dca16308ef79c.msu",
                            k61Sha2, "b5614c6cea5cb4e198717789633dca16308ef79c"};
const PatchUpdate kSsu60x86{L"KB4493730",
                            L"windows6.0-kb4493730-x86_ab4368f19db796680ff445a7769886c4cdc009a0.msu",
                            k60Ssu, "ab4368f19db796680ff445a7769886c4cdc009a0"};
const PatchUpdate kSha60x86{L"KB4474419",
                            L"windows6.0-kb4474419-v4-x86_fd568cb47870cd8ed5ba10e1dd3c49061894030e.msu",
                            k60Sha2, "fd568cb47870cd8ed5ba10e1dd3c49061894030e"};
const PatchUpdate kSsu60x64{L"KB4493730",
                            L"windows6.0-kb4493730-x64_5cb91f4e9000383f061b80f88feffdf228c2443c.msu",
                            k60Ssu, "5cb91f4e9000383f061b80f88feffdf228c2443c"};
const PatchUpdate kSha60x64{L"KB4474419",
                            L"windows6.0-kb4474419-v4-x64_09cb148f6ef10779d7352b7269d66a7f23019207.msu",
                            k60Sha2, "09cb148f6ef10779d7352b7269d66a7f23019207"};

// Lines of a log longer than this are cut here; the rest of such a line is skipped, never
// read as a line of its own.
constexpr size_t kHistoryLineMax = 64 * 1024;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Also strips the '\r' that ForEachLine leaves at the end of every line of a CRLF log.
std::wstring TrimRight(std::wstring s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  return s;
}

// The reverse of the value mapping in LoadHistoryState, used only for its summary lines; 0 and any
// other value read as UNKNOWN.
const wchar_t* HistoryWord(int value) {
  switch (value) {
    case 1: return L"INSTALLED";
    case 2: return L"NEED_REBOOT";
    case 3: return L"FAILED";
    default: return L"UNKNOWN";
  }
}

// Reads a file line by line through a stream (logs of many days can be large); each line is
// handed over decoded from UTF-8 (bytes that are not UTF-8 become U+FFFD).
bool ForEachLine(const std::wstring& path, const std::function<void(const std::wstring&)>& onLine) {
  uint32_t e = 0;
  // A file that cannot be opened, or a read that fails partway, gives false. Lines delivered
  // before a failed read stay delivered.
  auto stream = os::os().streams().Open(path, os::StreamMode::Read, &e);
  if (!stream) return false;
  std::string line;
  char chunk[16 * 1024];  // on the stack: nothing to allocate and clear per file
  bool first = true;
  auto flush = [&]() {
    // A UTF-8 byte order mark is removed from the first line only, such as the one
    // WriteWin7LogText puts at the start of a new log.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    onLine(text::FromUtf8(line));
    line.clear();
  };
  for (;;) {
    size_t got = 0;
    if (!stream->Read(chunk, sizeof(chunk), &got, &e)) return false;
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      char c = chunk[i];
      if (c == '\n') {
        flush();
      } else if (line.size() < kHistoryLineMax) {
        line += c;
      }
    }
  }
  // A last line without a newline is still delivered. An empty one is not, so a file ending in a
  // newline gives no extra empty line.
  if (!line.empty()) flush();
  return true;
}
}  // namespace

namespace {
// When set, PatchSetTable returns these rows instead of the built-in table. The caller keeps them
// alive and passes nullptr to go back to the built-in table.
const std::vector<PatchSetRow>* g_tableForTest = nullptr;
}

void SetPatchSetTableForTest(const std::vector<PatchSetRow>* rows) { g_tableForTest = rows; }

const std::vector<PatchSetRow>& PatchSetTable() {
  if (g_tableForTest) return *g_tableForTest;
  // Keys must equal the patchMapKey strings built by DetectOsEnvironment. The x64 Windows 7 and
  // Server 2008 R2 rows share one pair of packages, and Vista shares Server 2008's pair per
  // architecture. Each row lists its k*Ssu entry first.
  static const std::vector<PatchSetRow> table = {
      {L"Windows 7 x86 SP1", {kSsu61x86, kSha61x86}},
      {L"Windows 7 x64 SP1", {kSsu61x64, kSha61x64}},
      {L"Windows Server 2008 R2 x64 SP1", {kSsu61x64, kSha61x64}},
      {L"Windows Server 2008 x86 SP2", {kSsu60x86, kSha60x86}},
      {L"Windows Server 2008 x64 SP2", {kSsu60x64, kSha60x64}},
      {L"Windows Vista x86 SP2", {kSsu60x86, kSha60x86}},
      {L"Windows Vista x64 SP2", {kSsu60x64, kSha60x64}},
  };
  return table;
}

const PatchSetRow* FindPatchSet(const std::wstring& osKey) {
  // Matching ignores case, and an empty key never matches.
  if (osKey.empty()) return nullptr;
  for (const PatchSetRow& row : PatchSetTable())
    if (text::EqualsNoCase(row.osKey, osKey)) return &row;
  return nullptr;
}

// Returns the first table entry whose package file name matches, ignoring case. nullptr means the
// file is none of the pinned packages.
const PatchUpdate* Sha2PatchEngine::UpdateOfFile(const std::wstring& packageFile) const {
  for (const PatchSetRow& row : PatchSetTable())
    for (const PatchUpdate& u : row.updates)
      if (text::EqualsNoCase(u.file, packageFile)) return &u;
  return nullptr;
}

bool Sha2PatchEngine::WritePatchMapJson() {
  if (!EnsureWorkDir()) return false;
  std::wstring json = L"{\n  \"PatchList\": {\n";
  const auto& table = PatchSetTable();
  for (size_t i = 0; i < table.size(); ++i) {
    const PatchSetRow& row = table[i];
    json += L"    \"" + std::wstring(row.osKey) + L"\": {\n";
    // updates[1] is written before updates[0], so the k*Sha entry comes first in each JSON object.
    json += L"      \"" + std::wstring(row.updates[1].name) + L"\": \"" + row.updates[1].file +
            L"\",\n";
    json += L"      \"" + std::wstring(row.updates[0].name) + L"\": \"" + row.updates[0].file +
            L"\"\n";
    // Only the last row omits the trailing comma, which keeps the JSON valid.
    json += i + 1 < table.size() ? L"    },\n" : L"    }\n";
  }
  json += L"  }\n}\n";
  std::wstring path = JoinPath(workDir, L"PatchMap.json");
  uint32_t e = 0;
  // A new file: a link left at the name is deleted as a name, never written through.
  if (!WriteNewFile(path, "\xEF\xBB\xBF" + text::ToUtf8(json), &e)) {
    WriteWin7Log(L"WritePatchMapJson 失败: %s (win32=%lu)", path, e);
    return false;
  }
  WriteWin7Log(L"已写入 PatchMap.json: %s", path);
  return true;
}

void Sha2PatchEngine::LoadHistoryState() {
  // history is rebuilt from scratch on each call, so nothing from a previous load survives.
  history.clear();
  uint32_t e = 0;
  std::vector<std::wstring> paths;
  auto found = os::os().files().Find(JoinPath(kWin7LogFolder, L"win7log*.txt"), &e);
  if (found)
    for (const os::FileEntry& f : *found)
      if (!f.isFolder) paths.push_back(JoinPath(kWin7LogFolder, f.name));
  if (paths.empty()) {
    WriteWin7Log(L"未找到既有 win7log 文件，按全新修复流程执行");
    return;
  }
  // Sorting by name puts the per-day win7log_YYYYMMDD.txt files in date order. Because later lines
  // overwrite earlier ones, each key ends with its most recent state.
  std::sort(paths.begin(), paths.end());
  int counted = 0;
  const std::wstring marker = L"[STATE] ";
  for (const std::wstring& path : paths) {
    ForEachLine(path, [&](const std::wstring& line) {
      // The marker may sit anywhere in the line, after the timestamp. For example, a line ending
      // in [STATE] KB4474419=NEED_REBOOT gives key KB4474419 and stored 2.
      size_t at = line.find(marker);
      if (at == std::wstring::npos) return;
      std::wstring rest = line.substr(at + marker.size());
      size_t eq = rest.find(L'=');
      if (eq == std::wstring::npos) return;
      std::wstring key = TrimRight(rest.substr(0, eq));
      std::wstring value = TrimRight(rest.substr(eq + 1));
      // SHA2_RESULT lines record whole runs rather than updates. They are skipped here, and so is
      // any value other than the three words.
      if (key.empty() || text::EqualsNoCase(key, L"SHA2_RESULT")) return;
      int stored = text::EqualsNoCase(value, L"INSTALLED")     ? 1
                   : text::EqualsNoCase(value, L"NEED_REBOOT") ? 2
                   : text::EqualsNoCase(value, L"FAILED")      ? 3
                                                               : 0;
      if (stored == 0) return;
      history[key] = stored;
      // Counts matching lines, so a key seen in several files is counted each time.
      ++counted;
    });
  }
  WriteWin7Log(L"已从 win7log 加载历史状态 %d 条（文件数=%zu）", counted, paths.size());
  for (const auto& [key, value] : history) WriteWin7Log(L"  历史 %s => %s", key, HistoryWord(value));
}

// 0 means no state line was read for exactly this name.
int Sha2PatchEngine::HistoryState(const std::wstring& updateName) const {
  auto it = history.find(updateName);
  return it == history.end() ? 0 : it->second;
}

}  // namespace mendaro
