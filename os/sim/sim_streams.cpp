/*
 * Opens simulated file streams over the file system's nodes and enforces sharing rules through
 * per-node counters. Open validates the mode, counts deny-write and write opens, and creates or
 * truncates files for writing. Each SimFileStream keeps only a normalized path and a position, and
 * looks its node up again on every call, so a deletion elsewhere shows up as file-not-found.
 * Release undoes the open's counter exactly once, whether reached through Close or the destructor.
 * The owning SimStreams counts reads and can inject write failures after a byte limit.
 */
#include <cstring>

#include "os/sim/SimPc.h"

namespace sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNegativeSeek = 131;

class SimFileStream : public os::FileStream {
 public:
  SimFileStream(SimPc& pc, std::wstring path, os::StreamMode mode, SimStreams& owner)
      : pc_(pc), path_(std::move(path)), mode_(mode), owner_(owner) {}
  ~SimFileStream() override { Release(); }

  // Reading at or past the end succeeds with *got set to 0. The reads counter counts every call,
  // including failed ones.
  bool Read(void* buffer, size_t size, size_t* got, uint32_t* error) override {
    Guard g(pc_.lock());
    ++owner_.reads;
    *got = 0;
    SimNode* n = Live(error);
    if (!n) return false;
    if (pos_ < n->data.size()) {
      *got = std::min<uint64_t>(size, n->data.size() - pos_);
      std::memcpy(buffer, n->data.data() + pos_, *got);
      pos_ += *got;
    }
    return true;
  }

  bool Write(const void* data, size_t size, uint32_t* error) override {
    Guard g(pc_.lock());
    SimNode* n = Live(error);
    if (!n) return false;
    // Read-only modes are refused only after the liveness check, so a closed stream reports an
    // invalid handle first.
    if (mode_ == os::StreamMode::Read || mode_ == os::StreamMode::ReadDenyWrite) {
      SetErr(error, os::err::kAccessDenied);
      return false;
    }
    // The limit counts every byte this stream has written. For example, with a limit of 10, 8
    // written and a request of 4, 12 > 10 fails the whole write and writes nothing.
    if (owner_.failWritesAfter && written_ + size > *owner_.failWritesAfter) {
      SetErr(error, owner_.failWriteError);
      return false;
    }
    // Writing after a seek past the end grows the data, and the gap is zero-filled by resize.
    if (n->data.size() < pos_ + size) n->data.resize(pos_ + size);
    std::memcpy(n->data.data() + pos_, data, size);
    // After the bytes change, the other hard-linked names are given the same contents.
    pc_.fs().SyncLinks(*n);
    pos_ += size;
    written_ += size;
    return true;
  }

  bool Seek(int64_t offset, os::SeekFrom from, uint64_t* position, uint32_t* error) override {
    Guard g(pc_.lock());
    SimNode* n = Live(error);
    if (!n) return false;
    int64_t base = from == os::SeekFrom::Begin     ? 0
                   : from == os::SeekFrom::Current ? static_cast<int64_t>(pos_)
                                                   : static_cast<int64_t>(n->data.size());
    // Only a negative target is refused; seeking beyond the end is allowed, and a later write
    // fills the gap.
    if (base + offset < 0) {
      SetErr(error, kNegativeSeek);
      return false;
    }
    pos_ = static_cast<uint64_t>(base + offset);
    if (position) *position = pos_;
    return true;
  }

  std::optional<uint64_t> Size(uint32_t* error) override {
    Guard g(pc_.lock());
    SimNode* n = Live(error);
    if (!n) return std::nullopt;
    return n->data.size();
  }

  bool Close(uint32_t* error) override {
    Guard g(pc_.lock());
    // A second Close reports an invalid handle. After Close, the destructor's Release does
    // nothing.
    if (closed_) {
      SetErr(error, kInvalidHandle);
      return false;
    }
    Release();
    return true;
  }

 private:
  SimNode* Live(uint32_t* error) {
    if (closed_) {
      SetErr(error, kInvalidHandle);
      return nullptr;
    }
    SimNode* n = pc_.fs().Node(path_);
    if (!n) SetErr(error, os::err::kFileNotFound);  // deleted by someone who was allowed to
    return n;
  }
  void Release() {
    Guard g(pc_.lock());
    if (closed_) return;
    closed_ = true;
    if (SimNode* n = pc_.fs().Node(path_)) {
      // Only the counter that Open raised for this mode is lowered; plain Read raised none. If the
      // node is gone, nothing is lowered.
      if (mode_ == os::StreamMode::ReadDenyWrite) --n->denyWriteOpens;
      if (mode_ == os::StreamMode::Write || mode_ == os::StreamMode::WriteNew) --n->writeOpens;
    }
  }

  SimPc& pc_;
  std::wstring path_;
  os::StreamMode mode_;
  SimStreams& owner_;
  uint64_t pos_ = 0;
  uint64_t written_ = 0;
  bool closed_ = false;
};
}  // namespace

std::unique_ptr<os::FileStream> SimStreams::Open(const std::wstring& path, os::StreamMode mode,
                                                 uint32_t* error) {
  Guard g(pc_.lock());
  SimFiles& fs = pc_.fs();
  SimNode* n = fs.Node(path);
  switch (mode) {
    case os::StreamMode::Read:
    case os::StreamMode::ReadDenyWrite:
      if (!n) {
        // Which not-found error is reported depends on the parent: an existing parent gives
        // file-not-found, a missing one gives path-not-found.
        SetErr(error, fs.Exists(SimFiles::Parent(path)) ? os::err::kFileNotFound
                                                         : os::err::kPathNotFound);
        return nullptr;
      }
      if (n->isFolder || n->denyRead) {
        SetErr(error, os::err::kAccessDenied);
        return nullptr;
      }
      // Someone holding it open for writing keeps a deny-write open out.
      if (mode == os::StreamMode::ReadDenyWrite && (n->writeOpens > 0 || n->locked)) {
        SetErr(error, os::err::kSharingViolation);
        return nullptr;
      }
      if (mode == os::StreamMode::ReadDenyWrite) ++n->denyWriteOpens;
      break;
    case os::StreamMode::WriteNew:
      if (n) {
        SetErr(error, os::err::kFileExists);
        return nullptr;
      }
      [[fallthrough]];
    case os::StreamMode::Write:
      // Write truncates an existing file to empty; WriteNew reaches here only when no node exists.
      if (!fs.WriteAll(path, std::string(), error)) return nullptr;
      n = fs.Node(path);
      ++n->writeOpens;
      break;
  }
  // The normalized path is kept so every later lookup by the stream resolves the same node.
  return std::make_unique<SimFileStream>(pc_, SimFiles::Normalize(path), mode, *this);
}

}  // namespace sim
