// robocopy.exe on the simulated PC: copies a folder tree inside the simulated file system and
// answers with robocopy's exit-code bits (1 files copied, 2 extra files or folders in the
// destination, 8 some copies failed after the retries, 16 fatal error: nothing was copied).
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {

// Switches parsed by Robocopy. retries and waitSeconds keep these starting values when /R: or /W:
// is not given.
struct Options {
  bool subfolders = false;     // /E or /S
  bool skipJunctions = false;  // /XJ or /XJD
  uint32_t retries = 1000000;
  uint32_t waitSeconds = 30;
  // A pattern that holds a backslash is compared with the whole source path. Any other pattern is
  // a wildcard on the bare name (see Excluded).
  std::vector<std::wstring> excludedFolders;
  std::vector<std::wstring> excludedFiles;
};

// Counts gathered across the whole recursive walk. copied, skipped and failed feed the Files line,
// and copied, extras and failed decide the exit bits; folders is counted but never printed.
struct Tally {
  uint32_t copied = 0, skipped = 0, failed = 0, extras = 0, folders = 0;
};

// Returns true on the first pattern that hits. A pattern with a backslash must equal the full
// path, both normalized and compared ignoring case, so "C:\src\tmp" excludes only that folder. A
// pattern without one, such as "*.log", is matched against the entry's name alone.
bool Excluded(const std::vector<std::wstring>& patterns, const std::wstring& name,
              const std::wstring& fullPath) {
  for (auto& p : patterns) {
    std::wstring q = SimFiles::Normalize(p);
    if (q.find(L'\\') != std::wstring::npos) {
      if (text::EqualsNoCase(q, SimFiles::Normalize(fullPath))) return true;
    } else if (text::WildcardMatch(q, name)) {
      return true;
    }
  }
  return false;
}

// Lists a folder's direct entries without "." and "..". A failed Find yields an empty list, so a
// missing folder simply copies nothing.
std::vector<os::FileEntry> List(SimPc& pc, const std::wstring& folder) {
  std::vector<os::FileEntry> out;
  auto found = pc.fs().Find(folder + L"\\*", nullptr);
  if (!found) return out;
  for (auto& e : *found)
    if (e.name != L"." && e.name != L"..") out.push_back(e);
  return out;
}

// Copies src into dst one level per call and recurses into subfolders only with /E or /S. All
// counts go into the shared Tally t.
void CopyTree(SimPc& pc, ProgramCall& call, const Options& opt, const std::wstring& src,
              const std::wstring& dst, Tally& t) {
  SimFiles& fs = pc.fs();
  std::set<std::wstring> sourceNames;
  for (auto& e : List(pc, src)) {
    // The name is recorded before any of the skips below. Excluded files, junctions and folders
    // left unwalked that also sit in dst are therefore not counted as extras.
    sourceNames.insert(text::Upper(e.name));
    std::wstring from = src + L"\\" + e.name, to = dst + L"\\" + e.name;
    if (e.isFolder) {
      if (!opt.subfolders) continue;
      if (opt.skipJunctions && (e.attributes & os::kAttrReparsePoint)) continue;
      if (Excluded(opt.excludedFolders, e.name, from)) continue;
      // If the destination folder cannot be created, that counts as one failure and its whole
      // subtree is skipped.
      if (!fs.IsFolder(to)) {
        uint32_t err = 0;
        if (!fs.CreateFolder(to, &err)) {
          call.Print(L"ERROR " + std::to_wstring(err) + L" Creating Destination Directory " + to + L"\\\r\n");
          ++t.failed;
          continue;
        }
      }
      ++t.folders;
      CopyTree(pc, call, opt, from, to, t);
      continue;
    }
    if (Excluded(opt.excludedFiles, e.name, from)) continue;
    SimNode* have = fs.Node(to);
    // An existing file with the same size and write time is left alone and counted as skipped.
    // This works across runs because each copied file receives the source write time further down.
    if (have && !have->isFolder && have->data.size() == e.size && have->writeTime == e.lastWriteTime) {
      ++t.skipped;
      continue;
    }
    uint32_t err = 0;
    bool ok = false;
    // Makes at most retries+1 attempts, with a wait between them. With /R:2 a file that keeps
    // failing is tried three times and waits twice; with /R:0 it is tried once and never waits.
    for (uint32_t attempt = 0;; ++attempt) {
      if (fs.Copy(from, to, true, &err)) {
        ok = true;
        break;
      }
      if (attempt >= opt.retries) break;
      call.Print(L"ERROR " + std::to_wstring(err) + L" Copying File " + from + L"\r\nWaiting " +
                 std::to_wstring(opt.waitSeconds) + L" seconds... Retrying...\r\n");
      // The wait moves the simulated clock in milliseconds. Widening to 64 bits before the
      // multiply keeps a large /W: from wrapping.
      pc.simClock().Advance(uint64_t{opt.waitSeconds} * 1000);
    }
    if (!ok) {
      call.Print(L"ERROR: RETRY LIMIT EXCEEDED.\r\n");
      ++t.failed;
      continue;
    }
    // /COPY:DAT: data, attributes and time stamps travel with the file.
    if (SimNode* n = fs.Node(to)) {
      n->writeTime = e.lastWriteTime;
      n->attributes = e.attributes;
    }
    ++t.copied;
  }
  // Runs per folder after its copies. Destination entries whose upper-cased name has no source
  // match are only counted as extras, never removed.
  for (auto& e : List(pc, dst))
    if (!sourceNames.count(text::Upper(e.name))) ++t.extras;
}

// Parses the switches, prints the header, checks the source, creates the destination chain, walks
// the tree and prints the file totals. The PC lock is held for the whole run.
uint32_t Robocopy(ProgramCall& call) {
  SimPc& pc = *call.pc;
  std::lock_guard<std::recursive_mutex> guard(pc.lock());
  std::vector<std::wstring> positional;
  Options opt;
  std::vector<std::wstring>* list = nullptr;
  // After /XD or /XF, each following non-switch argument joins that list until the next switch.
  // Every other non-switch argument is positional: the first is the source and the second the
  // destination.
  for (auto& a : call.args) {
    if (!a.empty() && a[0] == L'/') {
      std::wstring u = text::Upper(a);
      // Any switch, known or not, ends a running /XD or /XF list.
      list = nullptr;
      if (u == L"/E" || u == L"/S") opt.subfolders = true;
      else if (u == L"/XJ" || u == L"/XJD") opt.skipJunctions = true;
      else if (u == L"/XD") list = &opt.excludedFolders;
      else if (u == L"/XF") list = &opt.excludedFiles;
      else if (u.rfind(L"/R:", 0) == 0) opt.retries = static_cast<uint32_t>(std::wcstoul(u.c_str() + 3, nullptr, 10));
      else if (u.rfind(L"/W:", 0) == 0) opt.waitSeconds = static_cast<uint32_t>(std::wcstoul(u.c_str() + 3, nullptr, 10));
      continue;
    }
    if (list) list->push_back(a);
    else positional.push_back(a);
  }
  call.Print(L"\r\n-------------------------------------------------------------------------------\r\n"
             L"   ROBOCOPY     ::     Robust File Copy for Windows\r\n"
             L"-------------------------------------------------------------------------------\r\n\r\n");
  if (positional.size() < 2) {
    call.Print(L"ERROR : No Destination Directory Specified.\r\n");
    return 16;
  }
  std::wstring src = SimFiles::Normalize(positional[0]);
  std::wstring dst = SimFiles::Normalize(positional[1]);
  call.Print(L"  Source : " + src + L"\\\r\n    Dest : " + dst + L"\\\r\n\r\n");
  if (!pc.fs().IsFolder(src)) {
    call.Print(L"ERROR 2 (0x00000002) Accessing Source Directory " + src +
               L"\\\r\nThe system cannot find the file specified.\r\n");
    return 16;
  }
  // The destination is created with every missing parent.
  std::vector<std::wstring> chain;
  // Walks up from dst until it reaches a path that exists. Example: with only C:\a present, dst
  // C:\a\b\c gives the chain C:\a\b\c, C:\a\b, which the next loop creates in reverse, parent
  // first.
  for (std::wstring p = dst; !p.empty() && !pc.fs().Exists(p); p = SimFiles::Parent(p)) chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    uint32_t err = 0;
    if (!pc.fs().CreateFolder(*it, &err)) {
      call.Print(L"ERROR " + std::to_wstring(err) + L" Creating Destination Directory " + dst +
                 L"\\\r\n");
      return 16;
    }
  }
  // A destination that exists as a file ends the run with 16 and prints no message.
  if (!pc.fs().IsFolder(dst)) return 16;
  Tally t;
  CopyTree(pc, call, opt, src, dst, t);
  // Total is copied+skipped+failed; Mismatch is always printed as 0.
  call.Print(L"\r\n               Total    Copied   Skipped  Mismatch    FAILED    Extras\r\n"
             L"    Files : " + std::to_wstring(t.copied + t.skipped + t.failed) + L"  " +
             std::to_wstring(t.copied) + L"  " + std::to_wstring(t.skipped) + L"  0  " +
             std::to_wstring(t.failed) + L"  " + std::to_wstring(t.extras) + L"\r\n");
  // Example: 3 copied, 1 extra and none failed gives 1|2 = 3. Nothing to copy and no extras gives
  // 0.
  return (t.copied ? 1u : 0u) | (t.extras ? 2u : 0u) | (t.failed ? 8u : 0u);
}

}  // namespace

void InstallRobocopy(SimPc& pc) { pc.procs().Add(L"robocopy", Robocopy); }

}  // namespace sim
