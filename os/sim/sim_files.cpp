/*
 * Keeps an in-memory file tree for one simulated PC in nodes_, keyed by the upper-cased normalized
 * path so lookups ignore case and separator style. Public calls take the PC's recursive lock,
 * follow junctions through Resolve, then look the key up. A bare drive such as "C:" is never a
 * node but counts as an existing, writable folder. Writes go through CanWriteIn, and hard links
 * share a linkGroup kept in step by SyncLinks and DropLink.
 */
#include <atomic>
#include <algorithm>

#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}
constexpr uint32_t kSharingViolation = 32;
}  // namespace

// Example: "C:/Data//Logs/" becomes "C:\Data\Logs", and "C:\" becomes "C:".
std::wstring SimFiles::Normalize(const std::wstring& path) {
  std::wstring p = path;
  std::replace(p.begin(), p.end(), L'/', L'\\');
  // Collapse doubled separators (but keep a leading "\\" of a UNC name).
  std::wstring out;
  for (size_t i = 0; i < p.size(); ++i) {
    // The i > 1 test lets a second separator through at index 1, so a UNC prefix "\\server" keeps
    // both leading backslashes.
    if (p[i] == L'\\' && !out.empty() && out.back() == L'\\' && i > 1) continue;
    out += p[i];
  }
  while (out.size() > 2 && out.back() == L'\\') out.pop_back();
  if (out.size() == 3 && out[1] == L':' && out[2] == L'\\') out.pop_back();
  return out;
}

// Two spellings of one path share a key: "c:/data/" and "C:\DATA" both give "C:\DATA".
std::wstring SimFiles::Key(const std::wstring& path) { return text::Upper(Normalize(path)); }

// The parent of "C:\Data\Logs" is "C:\Data" and that of "C:\Data" is "C:"; a name with no
// separator has the empty parent.
std::wstring SimFiles::Parent(const std::wstring& path) {
  std::wstring n = Normalize(path);
  size_t pos = n.rfind(L'\\');
  if (pos == std::wstring::npos) return L"";
  return n.substr(0, pos);
}

std::wstring SimFiles::LastComponent(const std::wstring& path) {
  std::wstring n = Normalize(path);
  size_t pos = n.rfind(L'\\');
  return pos == std::wstring::npos ? n : n.substr(pos + 1);
}

static bool IsDrive(const std::wstring& key) { return key.size() == 2 && key[1] == L':'; }

SimNode* SimFiles::Node(const std::wstring& pathIn) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  auto it = nodes_.find(Key(path));
  return it == nodes_.end() ? nullptr : &it->second;
}

// Returns an existing node untouched. Otherwise it creates each missing ancestor first, stopping
// at the drive, so AddFolder("C:\A\B") also makes "C:\A". Junctions are not followed here.
SimNode& SimFiles::AddFolder(const std::wstring& path) {
  Guard g(pc_.lock());
  std::wstring n = Normalize(path);
  std::wstring k = text::Upper(n);
  auto it = nodes_.find(k);
  if (it != nodes_.end()) return it->second;
  std::wstring parent = Parent(n);
  if (!parent.empty() && !IsDrive(text::Upper(parent))) AddFolder(parent);
  SimNode node;
  node.path = n;
  node.isFolder = true;
  node.attributes = os::kAttrDirectory;
  node.writeTime = pc_.simClock().TickCount64();
  // Numbered across every simulated PC of the process, as a volume's file index would be
  // for one volume: a folder of a fresh PC never takes the number of one of the last.
  static std::atomic<uint64_t> nextId{1};
  node.id = nextId++;
  return nodes_[k] = node;
}

// Reuses any node already at that key, so its linkGroup, flags and id survive while data,
// attributes and write time are replaced; the reset to archive clears a read-only attribute.
SimNode& SimFiles::AddFile(const std::wstring& path, const std::string& bytes) {
  Guard g(pc_.lock());
  std::wstring n = Normalize(path);
  std::wstring parent = Parent(n);
  if (!parent.empty() && !IsDrive(text::Upper(parent))) AddFolder(parent);
  SimNode& node = nodes_[text::Upper(n)];
  node.path = n;
  node.isFolder = false;
  node.attributes = os::kAttrArchive;
  node.data = bytes;
  node.writeTime = 132000000000000000ull + pc_.simClock().TickCount64() * 10000;
  // Writing through one name updates every hard link of it.
  SyncLinks(node);
  return node;
}

// existing must name a node. The first link gives the target a new group, then every member's
// count is recounted: one file plus one link gives 2 on both, and a further link gives 3 on all
// three. The copy clears the lock and open counts so the new name starts idle.
SimNode& SimFiles::AddHardLink(const std::wstring& link, const std::wstring& existing) {
  Guard g(pc_.lock());
  SimNode* target = Node(existing);
  if (!target->linkGroup) target->linkGroup = nextLinkGroup_++;
  SimNode copy = *target;
  copy.path = Normalize(link);
  copy.locked = false;
  copy.denyWriteOpens = copy.writeOpens = 0;
  nodes_[Key(link)] = copy;
  const uint64_t group = copy.linkGroup;
  uint32_t count = 0;
  for (auto& [k, v] : nodes_) count += v.linkGroup == group;
  for (auto& [k, v] : nodes_)
    if (v.linkGroup == group) v.links = count;
  return nodes_[Key(link)];
}

void SimFiles::SyncLinks(const SimNode& written) {
  if (!written.linkGroup) return;
  // Only data is shared; attributes, times and flags stay separate for each name.
  for (auto& [k, v] : nodes_)
    if (v.linkGroup == written.linkGroup && &v != &written) v.data = written.data;
}

void SimFiles::DropLink(const SimNode& removed) {
  // Runs after the removed node has left the map, so only the remaining names are lowered, never
  // below 1.
  if (!removed.linkGroup) return;
  for (auto& [k, v] : nodes_)
    if (v.linkGroup == removed.linkGroup && v.links > 1) --v.links;
}

// Whenever a prefix ending at a separator is a junction node, replaces that prefix with the target
// and rescans from the start, since the target may pass through another junction. The last
// component is never looked up, so a path naming a junction stays on that node. Example: with
// junction "C:\Link" to "D:\Real", "C:\Link\a.txt" becomes "D:\Real\a.txt".
std::wstring SimFiles::Resolve(const std::wstring& path) const {
  std::wstring n = Normalize(path);
  // A junction that leads into itself would never end: a few hops are plenty.
  for (int hop = 0; hop < 32; ++hop) {
    bool redirected = false;
    for (size_t i = 1; i < n.size(); ++i) {
      if (n[i] != L'\\') continue;
      auto it = nodes_.find(text::Upper(n.substr(0, i)));
      if (it != nodes_.end() && !it->second.junctionTarget.empty()) {
        n = Normalize(it->second.junctionTarget) + n.substr(i);
        redirected = true;
        break;
      }
    }
    if (!redirected) break;
  }
  return n;
}

std::string SimFiles::Contents(const std::wstring& path) {
  Guard g(pc_.lock());
  SimNode* n = Node(path);
  return n ? n->data : std::string();
}

// Paths come as stored, unresolved, in map order; drives are not included.
std::vector<std::wstring> SimFiles::ListAll() const {
  std::vector<std::wstring> r;
  for (auto& [k, v] : nodes_) r.push_back(v.path);
  return r;
}

// parentKey must already be an upper-cased key. An empty key or a drive is always writable, and a
// missing parent or one that is a file gives path not found.
bool SimFiles::CanWriteIn(const std::wstring& parentKey, uint32_t* error) {
  if (parentKey.empty() || IsDrive(parentKey)) return true;
  auto it = nodes_.find(parentKey);
  if (it == nodes_.end() || !it->second.isFolder) {
    SetErr(error, os::err::kPathNotFound);
    return false;
  }
  // A folder that denies writing denies it for everything below it too.
  for (std::wstring k = parentKey; !k.empty() && !IsDrive(k); k = text::Upper(Parent(k))) {
    auto p = nodes_.find(k);
    if (p != nodes_.end() && p->second.denyWrite) {
      SetErr(error, os::err::kAccessDenied);
      return false;
    }
  }
  return true;
}

std::optional<std::vector<os::FileEntry>> SimFiles::Find(const std::wstring& patternIn,
                                                         uint32_t* error) {
  Guard g(pc_.lock());
  if (beforeFind) {
    // The hook is taken out and cleared before it runs, so it fires once, and a Find called from
    // inside the hook, allowed by the recursive lock, does not run it again.
    auto hook = std::move(beforeFind);
    beforeFind = nullptr;
    hook(patternIn);
  }
  const std::wstring pattern = Resolve(patternIn);
  std::wstring n = Normalize(pattern);
  std::wstring folder = Parent(n);
  std::wstring namePattern = LastComponent(n);
  std::wstring folderKey = text::Upper(folder);
  // A search in a drive root skips the existence and read-denial checks.
  if (!IsDrive(folderKey)) {
    auto it = nodes_.find(folderKey);
    if (it == nodes_.end() || !it->second.isFolder) {
      SetErr(error, os::err::kPathNotFound);
      return std::nullopt;
    }
    if (it->second.denyRead) {
      SetErr(error, os::err::kAccessDenied);
      return std::nullopt;
    }
  }
  std::vector<os::FileEntry> out;
  if (!IsDrive(folderKey)) {
    // "." and ".." are added only below a root and only when the pattern matches them: "*" adds
    // both, "*.log" neither.
    for (const wchar_t* dot : {L".", L".."}) {
      if (text::WildcardMatch(namePattern, dot)) {
        os::FileEntry e;
        e.name = dot;
        e.isFolder = true;
        e.attributes = os::kAttrDirectory;
        out.push_back(e);
      }
    }
  }
  std::vector<const SimNode*> children;
  // Every node is scanned on each call, and only nodes whose parent key equals the folder key are
  // children, so nothing deeper is listed.
  for (auto& [k, v] : nodes_) {
    if (text::Upper(Parent(v.path)) != folderKey) continue;
    if (text::WildcardMatch(namePattern, LastComponent(v.path))) children.push_back(&v);
  }
  // NTFS lists a folder in upper-case order of the names.
  std::sort(children.begin(), children.end(), [](const SimNode* a, const SimNode* b) {
    return text::Upper(LastComponent(a->path)) < text::Upper(LastComponent(b->path));
  });
  for (const SimNode* c : children) {
    os::FileEntry e;
    e.name = LastComponent(c->path);
    e.isFolder = c->isFolder;
    e.attributes = c->attributes;
    e.size = c->isFolder ? 0 : c->data.size();
    e.lastWriteTime = c->writeTime;
    out.push_back(e);
  }
  // An empty result, dots included, is file not found, so a root search that matches nothing fails
  // the same way.
  if (out.empty()) {
    SetErr(error, os::err::kFileNotFound);
    return std::nullopt;
  }
  return out;
}

std::optional<uint32_t> SimFiles::Attributes(const std::wstring& pathIn) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  std::wstring k = Key(path);
  if (IsDrive(k)) return os::kAttrDirectory;
  auto it = nodes_.find(k);
  if (it == nodes_.end()) return std::nullopt;
  return it->second.attributes;
}

std::optional<uint64_t> SimFiles::Size(const std::wstring& pathIn) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  auto it = nodes_.find(Key(path));
  if (it == nodes_.end() || it->second.isFolder) return std::nullopt;
  return it->second.data.size();
}

// Unlike AddFolder, this creates no ancestors: the parent must exist as a folder and allow
// writing.
bool SimFiles::CreateFolder(const std::wstring& pathIn, uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  std::wstring k = Key(path);
  if (IsDrive(k) || nodes_.count(k)) {
    SetErr(error, os::err::kAlreadyExists);
    return false;
  }
  if (!CanWriteIn(text::Upper(Parent(path)), error)) return false;
  AddFolder(path);
  return true;
}

bool SimFiles::RemoveFolder(const std::wstring& pathIn, uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  std::wstring k = Key(path);
  auto it = nodes_.find(k);
  if (it == nodes_.end() || !it->second.isFolder) {
    SetErr(error, os::err::kFileNotFound);
    return false;
  }
  if (it->second.holds > 0) {
    SetErr(error, kSharingViolation);
    return false;
  }
  for (auto& [ck, v] : nodes_)
    if (text::Upper(Parent(v.path)) == k) {
      SetErr(error, 145);  // ERROR_DIR_NOT_EMPTY
      return false;
    }
  if (!CanWriteIn(text::Upper(Parent(path)), error)) return false;
  nodes_.erase(it);
  return true;
}

bool SimFiles::Delete(const std::wstring& pathIn, uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  auto it = nodes_.find(Key(path));
  if (it == nodes_.end()) {
    SetErr(error, os::err::kFileNotFound);
    return false;
  }
  if (it->second.isFolder) {
    SetErr(error, os::err::kAccessDenied);
    return false;
  }
  if (it->second.inUse()) {
    SetErr(error, kSharingViolation);
    return false;
  }
  if (it->second.attributes & os::kAttrReadOnly) {
    SetErr(error, os::err::kAccessDenied);
    return false;
  }
  if (!CanWriteIn(text::Upper(Parent(path)), error)) return false;
  // The node is copied before erasing so that DropLink still knows its group.
  const SimNode removed = it->second;
  nodes_.erase(it);
  DropLink(removed);
  return true;
}

bool SimFiles::Copy(const std::wstring& fromIn, const std::wstring& toIn, bool overwrite,
                    uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring from = Resolve(fromIn);
  const std::wstring to = Resolve(toIn);
  auto src = nodes_.find(Key(from));
  if (src == nodes_.end() || src->second.isFolder) {
    SetErr(error, os::err::kFileNotFound);
    return false;
  }
  if (src->second.denyRead) {
    SetErr(error, os::err::kAccessDenied);
    return false;
  }
  auto dst = nodes_.find(Key(to));
  if (dst != nodes_.end()) {
    if (!overwrite) {
      SetErr(error, os::err::kFileExists);
      return false;
    }
    // Replacing needs overwrite and a destination that is neither a folder nor in use; in use
    // takes precedence over folder for the error code.
    if (dst->second.isFolder || dst->second.inUse()) {
      SetErr(error, dst->second.inUse() ? kSharingViolation : os::err::kAccessDenied);
      return false;
    }
  }
  if (!CanWriteIn(text::Upper(Parent(to)), error)) return false;
  std::string data = src->second.data;
  // The copy joins no link group of the source, but if the destination already has links, AddFile
  // passes the new bytes to them.
  AddFile(to, data);
  return true;
}

bool SimFiles::Move(const std::wstring& fromIn, const std::wstring& toIn, bool replace,
                    uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring from = Resolve(fromIn);
  const std::wstring to = Resolve(toIn);
  auto src = nodes_.find(Key(from));
  if (src == nodes_.end()) {
    SetErr(error, os::err::kFileNotFound);
    return false;
  }
  // Folders go to MoveFolder, which never replaces a target, whatever replace says.
  if (src->second.isFolder) return MoveFolder(from, to, error);
  if (src->second.inUse()) {
    SetErr(error, kSharingViolation);
    return false;
  }
  auto dst = nodes_.find(Key(to));
  if (dst != nodes_.end() && (!replace || dst->second.isFolder || dst->second.inUse())) {
    // With replace false, any existing target gives already exists; with replace true, only a
    // folder or in-use target is refused, as access denied.
    SetErr(error, replace ? os::err::kAccessDenied : os::err::kAlreadyExists);
    return false;
  }
  if (!CanWriteIn(text::Upper(Parent(from)), error) || !CanWriteIn(text::Upper(Parent(to)), error))
    return false;
  // The moved node keeps its id, link group, owner and flags; only its path and key change.
  SimNode moved = src->second;
  nodes_.erase(src);
  moved.path = Normalize(to);
  nodes_[Key(to)] = moved;
  return true;
}

std::optional<std::string> SimFiles::ReadAll(const std::wstring& pathIn, uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  auto it = nodes_.find(Key(path));
  if (it == nodes_.end() || it->second.isFolder) {
    SetErr(error, it == nodes_.end() ? os::err::kFileNotFound : os::err::kAccessDenied);
    return std::nullopt;
  }
  if (it->second.denyRead) {
    SetErr(error, os::err::kAccessDenied);
    return std::nullopt;
  }
  return it->second.data;
}

bool SimFiles::WriteAll(const std::wstring& pathIn, const std::string& bytes, uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  auto it = nodes_.find(Key(path));
  if (it != nodes_.end()) {
    if (it->second.isFolder || it->second.inUse() || it->second.denyWrite ||
        (it->second.attributes & os::kAttrReadOnly)) {
      SetErr(error, it->second.inUse() ? kSharingViolation : os::err::kAccessDenied);
      return false;
    }
  }
  if (!CanWriteIn(text::Upper(Parent(path)), error)) return false;
  // Creates or replaces through AddFile, so the result has the archive attribute and any linked
  // names get the bytes.
  AddFile(path, bytes);
  return true;
}

bool SimFiles::Append(const std::wstring& pathIn, const std::string& bytes, uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  auto it = nodes_.find(Key(path));
  // A missing file is created through WriteAll, with all of its checks.
  if (it == nodes_.end()) return WriteAll(path, bytes, error);
  if (it->second.isFolder || it->second.denyWrite || it->second.inUse() ||
      !CanWriteIn(text::Upper(Parent(path)), error)) {
    SetErr(error, it->second.inUse() ? kSharingViolation : os::err::kAccessDenied);
    return false;
  }
  it->second.data += bytes;
  SyncLinks(it->second);
  return true;
}

bool SimFiles::CreateExclusive(const std::wstring& pathIn, const std::string& bytes,
                               uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  // Any existing node, folder included, gives file exists; otherwise WriteAll decides.
  if (nodes_.count(Key(path))) {
    SetErr(error, os::err::kFileExists);
    return false;
  }
  return WriteAll(path, bytes, error);
}

std::optional<std::string> SimFiles::ReadPrefix(const std::wstring& pathIn, size_t maxBytes,
                                                uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  auto all = ReadAll(path, error);
  // maxBytes 0 gives an empty string on success; errors come from ReadAll unchanged.
  if (all && all->size() > maxBytes) all->resize(maxBytes);
  return all;
}

bool SimFiles::DiskSpace(const std::wstring& pathIn, uint64_t* freeOut, uint64_t* totalOut,
                         uint32_t* error) {
  Guard g(pc_.lock());
  const std::wstring path = Resolve(pathIn);
  // Every existing path, drive roots included, reports the same free and total bytes.
  if (!Attributes(path)) {
    SetErr(error, os::err::kPathNotFound);
    return false;
  }
  if (freeOut) *freeOut = freeBytes;
  if (totalOut) *totalOut = totalBytes;
  return true;
}

// key must be an upper-cased key; appending the separator keeps "C:\AB" from counting as below
// "C:\A".
bool SimFiles::HeldAtOrBelow(const std::wstring& key) const {
  for (const auto& [k, n] : nodes_)
    if (n.holds > 0 && (k == key || k.compare(0, key.size() + 1, key + L"\\") == 0)) return true;
  return false;
}

// A folder is renamed with everything below it, as MoveFileEx does on one volume; an
// existing target is never replaced, and a folder with a held folder at or below it stays.
bool SimFiles::MoveFolder(const std::wstring& from, const std::wstring& to, uint32_t* error) {
  // Callers hold the PC lock and pass resolved paths, as Move does. The checks run in order:
  // target exists, something held at or below the source, target inside the source, then either
  // parent folder denying writes.
  std::wstring fromKey = Key(from), toKey = Key(to);
  if (nodes_.count(toKey)) {
    SetErr(error, os::err::kAlreadyExists);
    return false;
  }
  if (HeldAtOrBelow(fromKey)) {
    SetErr(error, kSharingViolation);
    return false;
  }
  // Moving "C:\A" to "C:\A\B" would put the folder inside itself, so it gives invalid parameter.
  if (toKey.size() > fromKey.size() && toKey.compare(0, fromKey.size() + 1, fromKey + L"\\") == 0) {
    SetErr(error, os::err::kInvalidParameter);
    return false;
  }
  if (!CanWriteIn(text::Upper(Parent(from)), error) || !CanWriteIn(text::Upper(Parent(to)), error))
    return false;
  std::wstring toPath = Normalize(to);
  std::vector<std::pair<std::wstring, SimNode>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    const std::wstring& k = it->first;
    if (k == fromKey || k.compare(0, fromKey.size() + 1, fromKey + L"\\") == 0) {
      SimNode n = it->second;
      // The stored suffix keeps its case: moving "C:\A" to "C:\B" turns "C:\A\Sub\x.txt" into
      // "C:\B\Sub\x.txt".
      n.path = toPath + n.path.substr(Normalize(from).size());
      moved.emplace_back(text::Upper(n.path), std::move(n));
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [k, n] : moved) nodes_[k] = std::move(n);
  return true;
}

}  // namespace sim
