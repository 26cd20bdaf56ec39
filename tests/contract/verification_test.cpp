// The streaming file handle and file verification on both backends: CNG digests and the
// share modes of the real file system under Wine, the simulated PC natively.
#include <gtest/gtest.h>

#include "os/Os.h"
#include "tests/contract/machine.h"

namespace {

// The create error is ignored, so a folder that already exists is simply reused.
std::wstring Dir(const std::wstring& name) {
  std::wstring d = contract::Scratch() + L"\\" + name;
  uint32_t e = 0;
  os::os().files().CreateFolder(d, &e);
  return d;
}

// An ASSERT inside a void helper only leaves this helper; the calling test goes on running.
void Write(const std::wstring& path, const std::string& bytes) {
  uint32_t e = 0;
  ASSERT_TRUE(os::os().files().WriteAll(path, bytes, &e)) << e;
}

}  // namespace

TEST(ContractStreams, ChunksWrittenAndReadBackWithSeekAndSize) {
  const std::wstring f = Dir(L"streams") + L"\\data.bin";
  uint32_t e = 0;
  auto w = os::os().streams().Open(f, os::StreamMode::Write, &e);
  ASSERT_TRUE(w) << e;
  // Three 70000-byte chunks make 210000 bytes, which is more than the 65536-byte read buffer
  // below, so reading back takes several Read calls.
  std::string chunk(70000, 'x');
  for (int i = 0; i < 3; ++i) {
    chunk[0] = static_cast<char>('0' + i);
    ASSERT_TRUE(w->Write(chunk.data(), chunk.size(), &e)) << e;
  }
  // Back over the start and patch it, as an archive writer fixes up a header.
  uint64_t at = 99;
  // at is preset to 99, so the next check shows that Seek really wrote the new position.
  ASSERT_TRUE(w->Seek(0, os::SeekFrom::Begin, &at, &e));
  EXPECT_EQ(at, 0u);
  ASSERT_TRUE(w->Write("HDR", 3, &e));
  // Writing 3 bytes at offset 0 overwrites in place, so the size stays 210000.
  EXPECT_EQ(w->Size(&e), std::optional<uint64_t>(210000));
  ASSERT_TRUE(w->Close(&e)) << e;
  // After Close, the handle refuses writes instead of reaching the file.
  EXPECT_FALSE(w->Write("late", 4, &e));

  auto r = os::os().streams().Open(f, os::StreamMode::Read, &e);
  ASSERT_TRUE(r) << e;
  std::string back;
  char buf[65536];
  // The loop ends when Read fails or reports 0 bytes, which marks the end of the file.
  size_t got = 0;
  while (r->Read(buf, sizeof buf, &got, &e) && got > 0) back.append(buf, got);
  ASSERT_EQ(back.size(), 210000u);
  // "HDR" replaced the marker '0' and two x's, so byte 3 is still an 'x'.
  EXPECT_EQ(back.substr(0, 4), "HDRx");
  // Byte 70000 is the first byte of the second chunk, marked '1'; byte 140000 starts the third
  // chunk.
  EXPECT_EQ(back[70000], '1');
  EXPECT_EQ(back[140000], '2');
  // Seeking -2 from the end of 210000 bytes lands at 209998, so the next read returns just 2
  // bytes.
  ASSERT_TRUE(r->Seek(-2, os::SeekFrom::End, &at, &e));
  EXPECT_EQ(at, 209998u);
  ASSERT_TRUE(r->Read(buf, sizeof buf, &got, &e));
  EXPECT_EQ(got, 2u);
  // A plain reader leaves the file to others: the repair log goes on being appended.
  EXPECT_TRUE(os::os().files().Append(f, "more", &e)) << e;
  r.reset();

  // WriteNew refuses an existing file with kFileExists, but on a new name it creates an empty
  // file.
  EXPECT_FALSE(os::os().streams().Open(f, os::StreamMode::WriteNew, &e));
  EXPECT_EQ(e, os::err::kFileExists);
  EXPECT_FALSE(os::os().streams().Open(f + L".missing", os::StreamMode::Read, &e));
  EXPECT_EQ(e, os::err::kFileNotFound);
  auto fresh = os::os().streams().Open(f + L".new", os::StreamMode::WriteNew, &e);
  ASSERT_TRUE(fresh) << e;
  EXPECT_TRUE(fresh->Close(&e));
  EXPECT_EQ(os::os().files().Size(f + L".new"), std::optional<uint64_t>(0));
}

TEST(ContractVerification, DigestsOfKnownMessages) {
  const std::wstring d = Dir(L"verify");
  struct Case {
    std::string bytes, sha1, sha256;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read chunk of the real backend.
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  int i = 0;
  for (auto& c : cases) {
    std::wstring f = d + L"\\m" + std::to_wstring(i++) + L".bin";
    Write(f, c.bytes);
    // With false, this test expects the trust result to stay kNotChecked, while the digests, the
    // size and the open still happen.
    os::VerifiedFile v = os::os().verification().Verify(f, false);
    ASSERT_TRUE(v.result.opened) << v.result.openError;
    ASSERT_TRUE(v.result.hashed) << v.result.hashError;
    EXPECT_EQ(v.result.sha1, c.sha1);
    EXPECT_EQ(v.result.sha256, c.sha256);
    EXPECT_EQ(v.result.size, c.bytes.size());
    EXPECT_EQ(v.result.trustResult, os::trust::kNotChecked);
  }
}

// Verify with true returns v.hold. While it is held, writing, appending, deleting, moving and
// opening for write all fail, yet plain reads and a second Verify still succeed.
TEST(ContractVerification, HeldFileCannotChangeUntilReleased) {
  const std::wstring d = Dir(L"hold");
  const std::wstring f = d + L"\\setup.exe";
  Write(f, "MZ not really a program");
  os::VerifiedFile v = os::os().verification().Verify(f, true);
  ASSERT_TRUE(v.result.opened) << v.result.openError;
  ASSERT_TRUE(v.hold);
  // An unsigned file: checked, not valid, nobody named.
  EXPECT_NE(v.result.trustResult, os::trust::kNotChecked);
  EXPECT_FALSE(v.result.signatureValid());
  EXPECT_EQ(v.result.signerSubject, L"");

  uint32_t e = 0;
  EXPECT_FALSE(os::os().files().WriteAll(f, "swapped", &e));
  EXPECT_EQ(e, os::err::kSharingViolation);
  EXPECT_FALSE(os::os().files().Append(f, "tail", &e));
  EXPECT_EQ(e, os::err::kSharingViolation);
  EXPECT_FALSE(os::os().files().Delete(f, &e));
  EXPECT_EQ(e, os::err::kSharingViolation);
  // Only the failure of Move is checked here; its error code is not.
  EXPECT_FALSE(os::os().files().Move(f, d + L"\\other.exe", false, &e));
  EXPECT_FALSE(os::os().streams().Open(f, os::StreamMode::Write, &e));
  EXPECT_EQ(e, os::err::kSharingViolation);
  // Readers (a program started from it, a second check) still get in.
  EXPECT_EQ(os::os().files().ReadAll(f, &e), std::optional<std::string>("MZ not really a program"));
  os::VerifiedFile again = os::os().verification().Verify(f, false);
  EXPECT_TRUE(again.result.hashed);
  EXPECT_EQ(again.result.sha256, v.result.sha256);
  // The holder reads from the start.
  char buf[2];
  size_t got = 0;
  // The hold's position is still at the start of the file, so a 2-byte read yields "MZ".
  ASSERT_TRUE(v.hold->Read(buf, 2, &got, &e));
  EXPECT_EQ(std::string(buf, got), "MZ");

  // Both possible holds are released first; once they are gone, the delete is expected to succeed.
  again.hold.reset();
  v.hold.reset();
  EXPECT_TRUE(os::os().files().Delete(f, &e)) << e;
}

// An open stream writer blocks the verifier's open with a sharing violation, so nothing is hashed
// and no hold comes back. A missing file reports kFileNotFound instead.
TEST(ContractVerification, FileBeingWrittenOrMissingIsNotVerified) {
  const std::wstring d = Dir(L"busy");
  const std::wstring f = d + L"\\partial.msu";
  uint32_t e = 0;
  auto writer = os::os().streams().Open(f, os::StreamMode::Write, &e);
  ASSERT_TRUE(writer) << e;
  ASSERT_TRUE(writer->Write("half", 4, &e));
  os::VerifiedFile v = os::os().verification().Verify(f, true);
  EXPECT_FALSE(v.result.opened);
  EXPECT_EQ(v.result.openError, os::err::kSharingViolation);
  EXPECT_FALSE(v.hold);
  EXPECT_FALSE(v.result.hashed);
  // Closing the writer ends the sharing conflict before the next case runs.
  writer.reset();

  os::VerifiedFile missing = os::os().verification().Verify(d + L"\\none.msu", true);
  EXPECT_FALSE(missing.result.opened);
  EXPECT_EQ(missing.result.openError, os::err::kFileNotFound);
}
