// The one-repair-at-a-time rule, including from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/file_ops.h"
#include "core/repair_job_guard.h"
#include "core/ui_language.h"
#include "os/sim/SimPc.h"
#include "os/text.h"

using namespace mendaro;

TEST(RepairJobGuard, ASecondJobIsRefusedUntilTheFirstLetsGo) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  RepairJobLease first = RepairJobLease::TryTake(L"N5Repair");
  ASSERT_TRUE(first);
  EXPECT_TRUE(RepairJobRunning());
  EXPECT_EQ(CurrentRepairJob(), L"N5Repair");
  EXPECT_FALSE(RepairJobLease::TryTake(L"N4Repair"));
  EXPECT_EQ(CurrentRepairJob(), L"N5Repair");  // the refusal did not take over the name

  // Moved to the worker that ends the job; the moved-from lease releases nothing.
  RepairJobLease onWorker = std::move(first);
  first.Release();
  EXPECT_TRUE(RepairJobRunning());
  { RepairJobLease scoped = std::move(onWorker); }
  EXPECT_FALSE(RepairJobRunning());
  EXPECT_TRUE(RepairJobLease::TryTake(L"Winsock"));  // released again at once
  EXPECT_FALSE(RepairJobRunning());
  EXPECT_EQ(TranslateToEnglish(kRepairJobBusyLine), L"Another repair is in progress. Please wait.");
}

TEST(RepairJobGuard, OnlyOneOfManyThreadsStartingAtOnceGetsTheSlot) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<RepairJobLease> leases(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        leases[i] = RepairJobLease::TryTake(L"job");
        if (leases[i]) ++winners;
      });
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(winners.load(), 1);
    leases.clear();
    ASSERT_FALSE(RepairJobRunning());
  }
}

// Another Mendaro process (the window, or a second command line) holding the machine-wide
// slot refuses the job here too, and leaves nothing taken in this process.
TEST(RepairJobGuard, AJobHeldByAnotherProcessIsRefusedAndTheSlotFollowsTheLease) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  pc.fs().AddFolder(kMendaroDataDir).protectedAcl = true;
  uint64_t other = 0;
  uint32_t e = 0;
  ASSERT_TRUE(pc.sec().HoldAdminLock(RepairJobLockPath(), &other, &e));
  EXPECT_FALSE(RepairJobLease::TryTake(L"N4Repair"));
  EXPECT_FALSE(RepairJobRunning());

  pc.sec().ReleaseAdminLock(other);
  auto held = [&] { return pc.fs().Node(RepairJobLockPath())->locked; };
  {
    RepairJobLease lease = RepairJobLease::TryTake(L"N4Repair");
    ASSERT_TRUE(lease);
    EXPECT_TRUE(held());
    RepairJobLease moved = std::move(lease);
    lease.Release();  // the moved-from lease gives back nothing
    EXPECT_TRUE(held());
  }
  EXPECT_FALSE(held());
}

// The slot is no named object a standard user could make first: it is a file of the
// protected data folder whose DACL keeps Users out. A data folder a user planted is made
// anew before the lock goes into it.
TEST(RepairJobGuard, TheSlotIsAnAdministratorsOnlyFileInTheProtectedDataFolder) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  pc.sec().PlantUserFolder(kMendaroDataDir);
  {
    RepairJobLease lease = RepairJobLease::TryTake(L"N4Repair");
    ASSERT_TRUE(lease);
    EXPECT_EQ(pc.sec().adminOnlyFiles.count(sim::SimFiles::Key(RepairJobLockPath())), 1u);
    uint32_t e = 0;
    EXPECT_EQ(pc.sec().CheckFolder(kMendaroDataDir, &e), os::FolderTrust::Trusted);
    EXPECT_TRUE(pc.fs().Node(RepairJobLockPath())->locked);
  }
  EXPECT_FALSE(pc.fs().Node(RepairJobLockPath())->locked);
}
