// The zip component's threads. Pack: files deflated side by side come out in the walk's order
// and the same whatever the number of threads, a slow writer holds back the readers (bounded
// memory), and a file that fails part-way neither hangs the pack nor costs the other files.
// Unpack: the writing thread holds back the inflating one, and its failure is the one reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/zip_archive.h"
#include "os/sim/SimPc.h"
#include "test_zip_builder.h"

using namespace mendaro;

namespace {

// The simulated PC, with its file streams watched: reads of one file can fail after some
// bytes, writes can be held until the test lets it go, and the bytes
// read and files opened are counted.
class WatchedStreams : public os::Streams {
 public:
  explicit WatchedStreams(os::Streams& inner) : inner_(inner) {}

  std::unique_ptr<os::FileStream> Open(const std::wstring& path, os::StreamMode mode,
                                       uint32_t* error) override {
    auto s = inner_.Open(path, mode, error);
    if (!s) return s;
    if (mode == os::StreamMode::Read) {
      std::lock_guard<std::mutex> g(mutex_);
      opened.insert(path);
    }
    return std::make_unique<Stream>(*this, path, std::move(s));
  }

  std::wstring failPath;        // reads of this file fail once this many bytes came out
  uint64_t failAfter = 0;
  std::atomic<uint64_t> bytesRead{0};

  void HoldWrites() { held_ = true; }
  void ReleaseWrites() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  size_t OpenedCount() {
    std::lock_guard<std::mutex> g(mutex_);
    return opened.size();
  }

 private:
  class Stream : public os::FileStream {
   public:
    Stream(WatchedStreams& owner, std::wstring path, std::unique_ptr<os::FileStream> inner)
        : owner_(owner), path_(std::move(path)), inner_(std::move(inner)) {}
    bool Read(void* buffer, size_t size, size_t* got, uint32_t* error) override {
      if (path_ == owner_.failPath && read_ + size > owner_.failAfter) {
        *got = 0;
        *error = 23;  // ERROR_CRC: a bad sector
        return false;
      }
      bool ok = inner_->Read(buffer, size, got, error);
      read_ += *got;
      owner_.bytesRead += *got;
      return ok;
    }
    bool Write(const void* data, size_t size, uint32_t* error) override {
      {
        std::unique_lock<std::mutex> lock(owner_.mutex_);
        owner_.cv_.wait(lock, [&] { return !owner_.held_; });
      }
      return inner_->Write(data, size, error);
    }
    bool Seek(int64_t offset, os::SeekFrom from, uint64_t* position, uint32_t* error) override {
      return inner_->Seek(offset, from, position, error);
    }
    std::optional<uint64_t> Size(uint32_t* error) override { return inner_->Size(error); }
    bool Close(uint32_t* error) override { return inner_->Close(error); }

   private:
    WatchedStreams& owner_;
    std::wstring path_;
    std::unique_ptr<os::FileStream> inner_;
    uint64_t read_ = 0;
  };

  os::Streams& inner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  std::set<std::wstring> opened;
};

class WatchedPc : public os::Os {
 public:
  explicit WatchedPc(sim::SimPc& pc) : pc_(pc), streams_(pc.streams()) {}
  os::Clock& clock() override { return pc_.clock(); }
  os::Files& files() override { return pc_.files(); }
  os::Registry& registry() override { return pc_.registry(); }
  os::Services& services() override { return pc_.services(); }
  os::Processes& processes() override { return pc_.processes(); }
  os::Http& http() override { return pc_.http(); }
  os::System& system() override { return pc_.system(); }
  os::Dialogs& dialogs() override { return pc_.dialogs(); }
  os::MachineFacts& machine() override { return pc_.machine(); }
  os::Security& security() override { return pc_.security(); }
  os::Launcher& launcher() override { return pc_.launcher(); }
  os::Handles& handles() override { return pc_.handles(); }
  os::Devices& devices() override { return pc_.devices(); }
  os::LockLibraries& lockLibraries() override { return pc_.lockLibraries(); }
  os::Streams& streams() override { return streams_; }
  os::Verification& verification() override { return pc_.verification(); }
  os::Scripts& scripts() override { return pc_.scripts(); }
  WatchedStreams& watched() { return streams_; }

 private:
  sim::SimPc& pc_;
  WatchedStreams streams_;
};

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t v = rng();
    std::memcpy(&s[i], &v, 4);
  }
  return s;
}

std::string LogText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += "2026-12-16 10:00:" + std::to_string(rng() % 60) + " service state " + std::to_string(rng() % 9999) + "\r\n";
  s.resize(n);
  return s;
}

// The entry names of an archive in central-directory order (no zip64, no comment).
std::vector<std::string> EntryNames(const std::string& zip) {
  std::vector<std::string> names;
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(zip[at])) | uint32_t(uint8_t(zip[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (zip.size() < 22) return names;
  size_t end = zip.size() - 22;
  size_t at = u32(end + 16), count = u16(end + 10);
  for (size_t i = 0; i < count && at + 46 <= zip.size() && u32(at) == 0x02014b50; ++i) {
    size_t nameLength = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
    names.push_back(zip.substr(at + 46, nameLength));
    at += 46 + nameLength + extra + comment;
  }
  return names;
}

// The bytes read once reading has started and then stood still for half a second (the
// readers wait for a held writer); at most a minute.
uint64_t ReadWhenStill(WatchedStreams& s) {
  uint64_t last = 0;
  for (int i = 0, still = 0; i < 600 && still < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t now = s.bytesRead.load();
    still = now != 0 && now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

class ZipPackParallelTest : public ::testing::Test {
 protected:
  sim::SimPc pc;
  WatchedPc watchedPc{pc};
  os::ScopedOs use{watchedPc};
  WatchedStreams& streams = watchedPc.watched();
};

}  // namespace

TEST_F(ZipPackParallelTest, TheArchiveIsInWalkOrderAndTheSameForAnyNumberOfThreads) {
  // Big files first and small ones after, so later entries finish before earlier ones.
  pc.fs().AddFile(L"C:\\src\\a\\big.bin", RandomBytes(9 << 20, 1));  // beyond one entry's buffer
  pc.fs().AddFile(L"C:\\src\\a\\big.log", LogText(6 << 20, 2));
  for (int i = 0; i < 30; ++i)
    pc.fs().AddFile(L"C:\\src\\b\\f" + std::to_wstring(10 + i) + L".log", LogText(1000 * (30 - i), 3 + i));
  pc.fs().AddFile(L"C:\\src\\b\\empty.log", "");
  pc.fs().AddFolder(L"C:\\src\\c");
  pc.fs().AddFile(L"C:\\src\\日志.txt", "中文");
  pc.fs().AddFolder(L"C:\\out");

  std::string first;
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    ZipPackOptions options;
    options.threads = threads;
    options.rootInArchive = L"logs";
    ZipResult packed = ZipPackFolder(L"C:\\src", L"C:\\out\\x.zip", options);
    ASSERT_TRUE(packed.ok) << packed.error;
    EXPECT_EQ(packed.files, 34u);
    std::string bytes = pc.fs().Contents(L"C:\\out\\x.zip");
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "the archive depends on the thread count";
  }
  std::vector<std::string> names = EntryNames(first);
  ASSERT_EQ(names.size(), 38u);
  std::vector<std::string> head(names.begin(), names.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::string>{"logs/", "logs/a/", "logs/a/big.bin", "logs/a/big.log",
                                            "logs/b/", "logs/b/empty.log", "logs/b/f10.log"}));
  EXPECT_EQ(names[35], "logs/b/f39.log");
  EXPECT_EQ(names[36], "logs/c/");
  EXPECT_EQ(names[37], "logs/日志.txt");

  ASSERT_TRUE(ZipVerifyArchive(L"C:\\out\\x.zip").ok);
  ZipResult unpacked = ZipUnpackToFreshFolder(L"C:\\out\\x.zip", L"C:\\out\\copy");
  ASSERT_TRUE(unpacked.ok) << unpacked.error;
  EXPECT_EQ(pc.fs().Contents(L"C:\\out\\copy\\logs\\a\\big.bin"), RandomBytes(9 << 20, 1));
  EXPECT_EQ(pc.fs().Contents(L"C:\\out\\copy\\logs\\a\\big.log"), LogText(6 << 20, 2));
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(pc.fs().Contents(L"C:\\out\\copy\\logs\\b\\f" + std::to_wstring(10 + i) + L".log"), LogText(1000 * (30 - i), 3 + i));
  EXPECT_EQ(pc.fs().Contents(L"C:\\out\\copy\\logs\\日志.txt"), "中文");
}

TEST_F(ZipPackParallelTest, AHeldWriterHoldsTheReadersBack) {
  // Incompressible files: what is read is what would wait in memory for the writer. Big files
  // fill their entry's buffer; small ones are done at once, and only the window holds them.
  struct Case {
    const char* what;
    size_t files, size;
    uint64_t maxRead;  // while the writer is held
  };
  const Case cases[] = {
      {"big files", 6, 6 << 20, 4 * ((4 << 20) + (1 << 20))},
      {"small files", 40, 200 << 10, 4 * (200 << 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc fresh;
    WatchedPc watched(fresh);
    os::ScopedOs scoped(watched);
    WatchedStreams& s = watched.watched();
    for (size_t i = 0; i < c.files; ++i)
      fresh.fs().AddFile(L"C:\\src\\f" + std::to_wstring(100 + i) + L".bin", RandomBytes(c.size, 10 + unsigned(i)));
    fresh.fs().AddFolder(L"C:\\out");
    s.HoldWrites();
    ZipResult packed;
    std::thread packer([&] {
      ZipPackOptions options;
      options.threads = 2;
      packed = ZipPackFolder(L"C:\\src", L"C:\\out\\x.zip", options);
    });
    const uint64_t readWhileHeld = ReadWhenStill(s);
    const size_t openedWhileHeld = s.OpenedCount();
    s.ReleaseWrites();
    packer.join();
    ASSERT_TRUE(packed.ok) << packed.error;
    // Two threads and two more files in flight, each with at most 4 MiB compressed waiting.
    EXPECT_LE(openedWhileHeld, 4u);
    EXPECT_LE(readWhileHeld, c.maxRead);
    // Both threads worked ahead of the writer: more than one file was read while it was held.
    EXPECT_GT(readWhileHeld, uint64_t(c.size));
    ZipResult unpacked = ZipUnpackToFreshFolder(L"C:\\out\\x.zip", L"C:\\out\\copy");
    ASSERT_TRUE(unpacked.ok) << unpacked.error;
    EXPECT_EQ(unpacked.files, c.files);
    for (size_t i = 0; i < c.files; ++i)
      EXPECT_EQ(fresh.fs().Contents(L"C:\\out\\copy\\f" + std::to_wstring(100 + i) + L".bin"), RandomBytes(c.size, 10 + unsigned(i)));
  }
}

TEST_F(ZipPackParallelTest, AFileThatFailsPartWayNeitherHangsThePackNorCostsTheOthers) {
  struct Case {
    const char* what;
    size_t size;           // of the failing file, random bytes
    uint64_t failAfter;    // its reads fail once this much came out
    bool skipUnreadable;
    bool ok;               // the pack succeeds (with the file left out)
  };
  const Case cases[] = {
      {"small file, asked to skip", 300000, 100000, true, true},
      {"small file, not asked to skip", 300000, 100000, false, false},
      // Already partly in the archive when it fails: it cannot be left out any more.
      {"big file, asked to skip", 12 << 20, 10 << 20, true, false},
      {"big file, not asked to skip", 12 << 20, 10 << 20, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc fresh;
    WatchedPc watched(fresh);
    os::ScopedOs scoped(watched);
    for (int i = 0; i < 8; ++i)
      fresh.fs().AddFile(L"C:\\src\\a" + std::to_wstring(i) + L".log", LogText(200000, unsigned(i)));
    fresh.fs().AddFile(L"C:\\src\\b.bin", RandomBytes(c.size, 99));
    for (int i = 0; i < 8; ++i)
      fresh.fs().AddFile(L"C:\\src\\c" + std::to_wstring(i) + L".log", LogText(200000, 50 + unsigned(i)));
    fresh.fs().AddFile(L"C:\\out\\x.zip", "previous");
    watched.watched().failPath = L"C:\\src\\b.bin";
    watched.watched().failAfter = c.failAfter;

    ZipPackOptions options;
    options.threads = 2;
    options.skipUnreadable = c.skipUnreadable;
    ZipResult packed = ZipPackFolder(L"C:\\src", L"C:\\out\\x.zip", options);
    EXPECT_FALSE(fresh.fs().Exists(L"C:\\out\\x.zip.partial"));
    if (!c.ok) {
      EXPECT_FALSE(packed.ok);
      EXPECT_EQ(packed.error, L"无法读取文件: C:\\src\\b.bin（错误 23）");
      EXPECT_EQ(packed.errorEnglish, L"Cannot read the file: C:\\src\\b.bin (error 23)");
      EXPECT_EQ(fresh.fs().Contents(L"C:\\out\\x.zip"), "previous");
      continue;
    }
    ASSERT_TRUE(packed.ok) << packed.error;
    EXPECT_EQ(packed.skipped, std::vector<std::wstring>{L"C:\\src\\b.bin"});
    EXPECT_EQ(packed.files, 16u);
    ASSERT_TRUE(ZipUnpackToFreshFolder(L"C:\\out\\x.zip", L"C:\\out\\copy").ok);
    EXPECT_FALSE(fresh.fs().Exists(L"C:\\out\\copy\\b.bin"));
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(fresh.fs().Contents(L"C:\\out\\copy\\a" + std::to_wstring(i) + L".log"), LogText(200000, unsigned(i)));
      EXPECT_EQ(fresh.fs().Contents(L"C:\\out\\copy\\c" + std::to_wstring(i) + L".log"), LogText(200000, 50 + unsigned(i)));
    }
  }
}

TEST_F(ZipPackParallelTest, AFullDiskStopsThePackWhileTheThreadsWait) {
  for (int i = 0; i < 6; ++i)
    pc.fs().AddFile(L"C:\\src\\f" + std::to_wstring(i) + L".bin", RandomBytes(6 << 20, unsigned(i)));
  pc.fs().AddFile(L"C:\\out\\x.zip", "previous");
  pc.simStreams().failWritesAfter = 1 << 20;
  ZipPackOptions options;
  options.threads = 3;
  ZipResult packed = ZipPackFolder(L"C:\\src", L"C:\\out\\x.zip", options);
  pc.simStreams().failWritesAfter.reset();
  EXPECT_FALSE(packed.ok);
  EXPECT_EQ(packed.errorEnglish, L"Failed to write the archive: f0.bin");
  EXPECT_EQ(pc.fs().Contents(L"C:\\out\\x.zip"), "previous");
  EXPECT_FALSE(pc.fs().Exists(L"C:\\out\\x.zip.partial"));
}

TEST_F(ZipPackParallelTest, UnpackingAheadOfAHeldWriteIsBounded) {
  const size_t kFiles = 5, kSize = 6 << 20;  // incompressible: what is read is what is inflated
  for (size_t i = 0; i < kFiles; ++i)
    pc.fs().AddFile(L"C:\\src\\f" + std::to_wstring(i) + L".bin", RandomBytes(kSize, 20 + unsigned(i)));
  pc.fs().AddFolder(L"C:\\out");
  ASSERT_TRUE(ZipPackFolder(L"C:\\src", L"C:\\out\\x.zip").ok);
  streams.bytesRead = 0;
  streams.HoldWrites();
  ZipResult unpacked;
  std::thread unpacker([&] { unpacked = ZipUnpackToFreshFolder(L"C:\\out\\x.zip", L"C:\\out\\copy"); });
  const uint64_t readWhileHeld = ReadWhenStill(streams);
  streams.ReleaseWrites();
  unpacker.join();
  ASSERT_TRUE(unpacked.ok) << unpacked.error;
  // 8 MiB may wait for the writer, plus the pieces in hand on either side.
  EXPECT_LE(readWhileHeld, uint64_t(9 << 20));
  EXPECT_GT(readWhileHeld, uint64_t(kSize));  // the reading side did go ahead
  for (size_t i = 0; i < kFiles; ++i)
    EXPECT_EQ(pc.fs().Contents(L"C:\\out\\copy\\f" + std::to_wstring(i) + L".bin"), RandomBytes(kSize, 20 + unsigned(i)));
}

TEST_F(ZipPackParallelTest, AFailedWriteIsTheUnpacksResultEvenWhenTheReadingSideWentOn) {
  // The first file fails to write; the reading side has gone on to the later entries by then,
  // one of which is unsafe: the earlier fault is the one reported, and nothing is left.
  pc.fs().AddFile(L"C:\\data\\in.zip",
                  TestZipBytes({{"a.bin", RandomBytes(3 << 20, 5), true},
                                {"b.txt", std::string(1000, 'b'), true},
                                {"../evil.txt", "x", false}}));
  pc.simStreams().failWritesAfter = 1 << 20;
  ZipResult r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
  pc.simStreams().failWritesAfter.reset();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorEnglish, L"Failed to write the file: C:\\data\\out.partial\\a.bin (error 112)");
  EXPECT_FALSE(pc.fs().Exists(L"C:\\data\\out"));
  EXPECT_FALSE(pc.fs().Exists(L"C:\\data\\out.partial"));

  // The other way round: the reading side's fault, with every write fine.
  ZipResult evil = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
  EXPECT_FALSE(evil.ok);
  EXPECT_EQ(evil.errorEnglish.rfind(L"Unsafe archive entry refused: ../evil.txt", 0), 0u) << evil.errorEnglish;
  EXPECT_FALSE(pc.fs().Exists(L"C:\\data\\out.partial"));
}
