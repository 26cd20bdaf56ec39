/*
 * Models folder and file protection over the simulated file system's nodes. It classifies folder
 * trust from owner, attributes and writability, and takes or releases counted holds and admin
 * locks on nodes. It opens or writes files while refusing reparse points and hard links, and
 * records elevated or time-limited program runs. Most operations take the machine lock and resolve
 * the node by path on each call; the Plant helpers mutate nodes directly to set up test state.
 * Holds live as long as the returned SimHeldFolder object, while admin locks are keyed by a
 * numeric token that ReleaseAdminLock takes back.
 */
#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}
// Only these exact SID strings count as trusted owners; any other, including kUserSid, makes a
// folder UntrustedOwner.
bool TrustedOwner(const std::wstring& sid) {
  return sid == L"S-1-5-18" || sid == L"S-1-5-32-544" ||
         sid == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
}
}  // namespace

// The order of checks decides the answer: missing, then reparse point, then not a folder, then
// unreadable owner, then untrusted owner, then writable by others. A junction therefore reports
// ReparsePoint even though it is a folder. Only Missing and Unreadable set a nonzero error.
os::FolderTrust SimSecurity::CheckFolder(const std::wstring& path, uint32_t* error) {
  Guard g(pc_.lock());
  SetErr(error, 0);
  SimNode* n = pc_.fs().Node(path);
  if (!n) {
    SetErr(error, os::err::kFileNotFound);
    return os::FolderTrust::Missing;
  }
  if (n->attributes & os::kAttrReparsePoint) return os::FolderTrust::ReparsePoint;
  if (!n->isFolder) return os::FolderTrust::NotAFolder;
  if (n->owner.empty()) {
    SetErr(error, os::err::kAccessDenied);
    return os::FolderTrust::Unreadable;
  }
  if (!TrustedOwner(n->owner)) return os::FolderTrust::UntrustedOwner;
  return n->othersMayWrite ? os::FolderTrust::OthersMayWrite : os::FolderTrust::Trusted;
}

bool SimSecurity::ProtectFolder(const std::wstring& path, uint32_t* error) {
  Guard g(pc_.lock());
  SimNode* n = pc_.fs().Node(path);
  if (!n) {
    SetErr(error, os::err::kFileNotFound);
    return false;
  }
  if (!n->isFolder || (n->attributes & os::kAttrReparsePoint)) {
    SetErr(error, os::err::kReparsePointRefused);
    return false;
  }
  // Setting the Administrators owner and clearing othersMayWrite makes a later CheckFolder return
  // Trusted.
  n->owner = L"S-1-5-32-544";
  n->protectedAcl = true;
  n->othersMayWrite = false;
  return true;
}

bool SimSecurity::DeleteChecked(const std::wstring& path, uint32_t* error) {
  Guard g(pc_.lock());
  // The name itself: SimFiles::Delete never follows the last component and refuses folders.
  return pc_.fs().Delete(path, error);
}

// When no node exists, the checks are skipped and Open reports file-not-found or path-not-found.
std::unique_ptr<os::FileStream> SimSecurity::OpenReadNoLinks(const std::wstring& path,
                                                             uint32_t* error) {
  Guard g(pc_.lock());
  if (SimNode* n = pc_.fs().Node(path)) {
    if (n->isFolder || (n->attributes & os::kAttrReparsePoint)) {
      SetErr(error, os::err::kReparsePointRefused);
      return nullptr;
    }
    // A file reachable through more than one hard link is refused, as is a folder or reparse
    // point.
    if (n->links > 1) {
      SetErr(error, os::err::kHardLinkRefused);
      return nullptr;
    }
  }
  return pc_.streams().Open(path, os::StreamMode::ReadDenyWrite, error);
}

bool SimSecurity::CreateProtectedFolder(const std::wstring& path, uint32_t* error) {
  Guard g(pc_.lock());
  if (!pc_.fs().CreateFolder(path, error)) return false;
  // CreateFolder has just succeeded, so the node is expected to exist here.
  SimNode* n = pc_.fs().Node(path);
  n->owner = L"S-1-5-32-544";
  n->protectedAcl = true;
  return true;
}

namespace {
class SimHeldFolder : public os::HeldFolder {
 public:
  SimHeldFolder(SimPc& pc, std::wstring path) : pc_(pc), path_(std::move(path)) {}
  // The hold is found again by path at destruction; if the node is gone by then, no counter is
  // touched.
  ~SimHeldFolder() override {
    Guard g(pc_.lock());
    if (SimNode* n = pc_.fs().Node(path_)) --n->holds;
  }
  const std::wstring& Path() const override { return path_; }

 private:
  SimPc& pc_;
  std::wstring path_;
};
}  // namespace

std::unique_ptr<os::HeldFolder> SimSecurity::CreateHeldFolder(const std::wstring& path,
                                                             uint32_t* error) {
  Guard g(pc_.lock());
  if (!CreateProtectedFolder(path, error)) return nullptr;
  SimNode* n = pc_.fs().Node(path);
  ++n->holds;
  SetErr(error, 0);
  // The node's stored path is passed rather than the caller's spelling, so the destructor finds
  // the same node.
  return std::make_unique<SimHeldFolder>(pc_, n->path);
}

std::unique_ptr<os::HeldFolder> SimSecurity::HoldFolder(const std::wstring& path, uint32_t* error) {
  Guard g(pc_.lock());
  SimNode* n = pc_.fs().Node(path);
  if (!n) {
    SetErr(error, os::err::kFileNotFound);
    return nullptr;
  }
  if (!n->isFolder || (n->attributes & os::kAttrReparsePoint)) {
    SetErr(error, os::err::kReparsePointRefused);
    return nullptr;
  }
  ++n->holds;
  SetErr(error, 0);
  return std::make_unique<SimHeldFolder>(pc_, n->path);
}

bool SimSecurity::WriteNoLinks(const std::wstring& path, const std::string& bytes, bool append,
                               uint32_t* error) {
  Guard g(pc_.lock());
  if (SimNode* n = pc_.fs().Node(path)) {
    if (n->attributes & os::kAttrReparsePoint) {
      SetErr(error, os::err::kReparsePointRefused);
      return false;
    }
    // Hard-link counts are checked only for files; an existing folder passes through to Append or
    // WriteAll.
    if (!n->isFolder && n->links > 1) {
      SetErr(error, os::err::kHardLinkRefused);
      return false;
    }
  }
  return append ? pc_.fs().Append(path, bytes, error) : pc_.fs().WriteAll(path, bytes, error);
}

bool SimSecurity::RunElevated(const std::wstring& file, const std::wstring& parameters,
                              const std::wstring& workingFolder, uint32_t* error) {
  Guard g(pc_.lock());
  auto& procs = pc_.procs();
  // Every call is recorded with a "runas" command line, even one that then fails.
  procs.history.push_back({ProcessRecord::Kind::ShellExecute, file,
                           L"runas " + file + (parameters.empty() ? L"" : L" " + parameters),
                           workingFolder});
  uint32_t result = 0;
  // Results are consumed first in, first out; with an empty queue the run succeeds with result 0.
  if (!procs.shellExecuteResults.empty()) {
    result = procs.shellExecuteResults.front();
    procs.shellExecuteResults.pop_front();
  }
  SetErr(error, result);
  return result == 0;
}

os::ProgramRun SimSecurity::RunAndWaitAtMost(const std::wstring& application,
                                             const std::wstring& commandLine,
                                             const std::wstring& workingFolder,
                                             uint32_t timeoutMs) {
  Guard g(pc_.lock());
  const uint64_t start = pc_.simClock().TickCount64();
  os::ProgramRun run = pc_.procs().RunAndWait(application, commandLine, workingFolder);
  // The timeout is judged after the run completes, by simulated ticks. For example, start 1000,
  // end 6000 and timeoutMs 4000 gives 5000 > 4000, a timeout with exit code 0xFFFFFFFF. An elapsed
  // time equal to the limit still passes.
  if (run.started && pc_.simClock().TickCount64() - start > timeoutMs) {
    run.error = os::err::kTimeout;
    run.exitCode = 0xFFFFFFFF;
  }
  return run;
}

// Takes no lock. The junction is owned by kUserSid, so CheckFolder would see it as a reparse point
// and FolderIdentity would refuse it.
void SimSecurity::PlantJunction(const std::wstring& path, const std::wstring& target) {
  SimNode& n = pc_.fs().AddFolder(path);
  n.attributes |= os::kAttrReparsePoint;
  n.owner = kUserSid;
  n.junctionTarget = target;
}

void SimSecurity::PlantUsersWritableFolder(const std::wstring& path) {
  pc_.fs().AddFolder(path).othersMayWrite = true;
}

void SimSecurity::PlantUserFolder(const std::wstring& path) {
  SimNode& n = pc_.fs().AddFolder(path);
  n.owner = kUserSid;
}

bool SimSecurity::HoldAdminLock(const std::wstring& path, uint64_t* token, uint32_t* error) {
  Guard g(pc_.lock());
  SetErr(error, 0);
  auto& fs = pc_.fs();
  SimNode* n = fs.Node(path);
  if (!n) {
    // A missing file is created empty and exclusively; if that fails, its error is passed through.
    if (!fs.CreateExclusive(path, "", error)) return false;
    n = fs.Node(path);
  } else if (n->isFolder || (n->attributes & os::kAttrReparsePoint)) {
    SetErr(error, os::err::kReparsePointRefused);
    return false;
  } else if (n->links > 1) {
    SetErr(error, os::err::kHardLinkRefused);
    return false;
  } else if (n->inUse()) {
    SetErr(error, 32);  // ERROR_SHARING_VIOLATION
    return false;
  }
  // ReleaseAdminLock later clears locked, but the path stays in adminOnlyFiles.
  n->locked = true;
  adminOnlyFiles.insert(SimFiles::Key(path));
  // Tokens come from an increasing counter, so each successful call returns a new token.
  const uint64_t t = nextAdminLock_++;
  adminLocks_[t] = path;
  if (token) *token = t;
  return true;
}

std::optional<std::string> SimSecurity::FolderIdentity(const std::wstring& path, uint32_t* error) {
  Guard g(pc_.lock());
  SetErr(error, 0);
  SimNode* n = pc_.fs().Node(path);
  if (!n) {
    SetErr(error, os::err::kFileNotFound);
    return std::nullopt;
  }
  if (!n->isFolder || (n->attributes & os::kAttrReparsePoint)) {
    SetErr(error, os::err::kReparsePointRefused);
    return std::nullopt;
  }
  // A test that turns a folder into something else in place (a junction, a user's owner)
  // stands for a folder replaced: the key changes with those facts too.
  return std::to_string(n->id) + "/" + std::to_string(n->attributes) + "/" + text::ToUtf8(n->owner) + "/" +
         (n->othersMayWrite ? "w" : "-") + (n->protectedAcl ? "p" : "-") + "/" + text::ToUtf8(n->junctionTarget);
}

void SimSecurity::ReleaseAdminLock(uint64_t token) {
  Guard g(pc_.lock());
  auto it = adminLocks_.find(token);
  // An unknown or already released token is ignored.
  if (it == adminLocks_.end()) return;
  if (SimNode* n = pc_.fs().Node(it->second)) n->locked = false;
  adminLocks_.erase(it);
}

}  // namespace sim
