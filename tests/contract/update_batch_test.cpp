// The batch that replaces the program, run by the real cmd: the new build takes the old
// one's place and starts. (The simulated PC has no batch interpreter: its side is in the unit
// tests. Wine lets a running program's file be opened for writing, so the wait for the old
// program to end cannot be shown here.)
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/contract/machine.h"
#include "net/self_update.h"
#include "os/Os.h"
#include "os/text.h"

using namespace mendaro;

namespace {

class ContractUpdateBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (contract::Simulated()) GTEST_SKIP() << "the simulated PC runs no batch files";
    auto& files = os::os().files();
    uint32_t e = 0;
    folder = contract::Scratch() + L"\\update 100%";
    files.CreateFolder(folder, &e);
    stub = os::os().system().FolderPath(os::Folder::System) + L"\\mendaro_stub.exe";
    ASSERT_TRUE(files.Exists(stub)) << "the stand-in is installed into system32";
    paths.oldProgram = folder + L"\\Mendaro_x86_v3.627.exe";
    paths.finalProgram = folder + L"\\Mendaro_x86_v3.700.exe";
    paths.staged = paths.finalProgram + L".new";
    paths.stalePattern = folder + L"\\Mendaro_x86_v3.700-*.exe";
    paths.failedMarker = folder + L"\\failed.txt";
    paths.systemFolder = os::os().system().FolderPath(os::Folder::System);
    for (const auto& p : {paths.oldProgram, paths.finalProgram, paths.staged, paths.failedMarker,
                          paths.finalProgram + L".ran", paths.oldProgram + L".ran", Batch()})
      files.Delete(p, &e);
    ASSERT_TRUE(files.Copy(stub, paths.oldProgram, true, &e)) << e;
    ASSERT_TRUE(files.Copy(stub, paths.staged, true, &e)) << e;
    // The new build differs from the old one by a tail, so the test can tell them apart.
    ASSERT_TRUE(files.Append(paths.staged, std::string(4096, 'N'), &e)) << e;
    newSize = *files.Size(paths.staged);
    ASSERT_TRUE(files.WriteAll(folder + L"\\Mendaro_x86_v3.700-1.exe", "stale", &e));
  }
  std::wstring Batch() const { return folder + L"\\apply.bat"; }
  void RunBatch(int tries) {
    auto bytes = os::os().scripts().EncodeExactly(BuildUpdateBatch(paths, false, tries),
                                                  os::os().scripts().OemCodePage());
    ASSERT_TRUE(bytes.has_value());
    uint32_t e = 0;
    ASSERT_TRUE(os::os().files().WriteAll(Batch(), *bytes, &e));
    const std::wstring cmd = paths.systemFolder + L"\\cmd.exe";
    auto run = os::os().processes().RunAndWait(cmd, L"\"" + cmd + L"\" /d /c \"\"" + Batch() + L"\"\"", folder);
    ASSERT_TRUE(run.started);
  }
  bool WaitForFile(const std::wstring& path) {
    for (int i = 0; i < 100; ++i) {
      if (os::os().files().Exists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::wstring folder, stub;
  UpdateBatchPaths paths;
  uint64_t newSize = 0;
};

TEST_F(ContractUpdateBatch, NewBuildTakesThePlaceOfTheEndedOne) {
  RunBatch(3);
  auto& files = os::os().files();
  EXPECT_FALSE(files.Exists(paths.oldProgram));
  EXPECT_FALSE(files.Exists(paths.staged));
  ASSERT_TRUE(files.Exists(paths.finalProgram));
  EXPECT_EQ(*files.Size(paths.finalProgram), newSize);
  EXPECT_FALSE(files.Exists(folder + L"\\Mendaro_x86_v3.700-1.exe"));
  EXPECT_FALSE(files.Exists(paths.failedMarker));
  EXPECT_TRUE(WaitForFile(paths.finalProgram + L".ran")) << "the new build was started";
}

TEST(ContractScripts, ExactEncodingInCodePages) {
  auto& s = os::os().scripts();
  EXPECT_EQ(s.EncodeExactly(L"C:\\a b\\x.exe", 437), std::optional<std::string>("C:\\a b\\x.exe"));
  EXPECT_EQ(s.EncodeExactly(L"中文", 936), std::optional<std::string>("\xD6\xD0\xCE\xC4"));
  EXPECT_FALSE(s.EncodeExactly(L"中文", 437).has_value());
  EXPECT_FALSE(s.EncodeExactly(L"\xFF41", 1252).has_value()) << "no look-alike for a full-width a";
}

}  // namespace
