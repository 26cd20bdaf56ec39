// What the program sees of the Windows it runs on, by its own width: the x86_64 twin on
// 64-bit Windows, the i686 program as a WOW64 process on 64-bit Windows, or the i686 program
// on 32-bit Windows. MENDARO_PROCESS names the case the run means ("x64", "wow64", "x86";
// unset: x64). Only a WOW64 process has Sysnative, a redirected HKLM\SOFTWARE and a
// "Program Files (x86)" of its own.
#include <gtest/gtest.h>

#include <string>

#include "drivers/programdata_access.h"
#include "os/Os.h"
#include "os/text.h"

using namespace mendaro;

namespace {

std::wstring Process() { return os::os().system().Environment(L"MENDARO_PROCESS").value_or(L"x64"); }

bool EndsWithNoCase(const std::wstring& s, const std::wstring& end) {
  return s.size() >= end.size() && text::EqualsNoCase(s.substr(s.size() - end.size()), end);
}

std::wstring ReadText(const std::wstring& key, os::RegView view) {
  uint32_t e = 0;
  auto v = os::os().registry().ReadValue(os::RegRoot::LocalMachine, key, L"Which", view, &e);
  return v ? text::FromUtf16LeBytes(v->data) : L"<none>";
}

void WriteText(const std::wstring& key, const std::wstring& value, os::RegView view) {
  uint32_t e = 0;
  auto& reg = os::os().registry();
  ASSERT_TRUE(reg.CreateKey(os::RegRoot::LocalMachine, key, view, &e)) << e;
  os::RegValue v{os::kRegSz, text::ToUtf16LeBytes(value)};
  ASSERT_TRUE(reg.WriteValue(os::RegRoot::LocalMachine, key, L"Which", v, view, &e)) << e;
}

}  // namespace

TEST(ContractBitness, TheProcessKnowsWhichWindowsItRunsOn) {
  const std::wstring p = Process();
  ASSERT_TRUE(p == L"x64" || p == L"wow64" || p == L"x86") << text::ToUtf8(p);
  auto& sys = os::os().system();
  EXPECT_EQ(sys.IsWow64(), p == L"wow64");
  EXPECT_EQ(sys.Is64BitWindows(), p != L"x86");
}

TEST(ContractBitness, SystemToolsComeFromTheNativeSystemFolder) {
  // A 32-bit process on 64-bit Windows that started C:\Windows\System32\pnputil.exe would get
  // the 32-bit copy from SysWOW64, which cannot see the 64-bit driver store.
  const std::wstring p = Process();
  const std::wstring folder = SystemToolsFolder();
  EXPECT_TRUE(EndsWithNoCase(folder, p == L"wow64" ? L"\\Sysnative" : L"\\System32")) << text::ToUtf8(folder);
  EXPECT_TRUE(os::os().files().Exists(folder + L"\\pnputil.exe")) << text::ToUtf8(folder);
}

TEST(ContractBitness, ProgramFolders) {
  const std::wstring p = Process();
  auto& sys = os::os().system();
  // A 32-bit program's own Program Files is the (x86) one on 64-bit Windows; the 64-bit one
  // it learns from ProgramW6432 only, which 32-bit Windows does not have.
  const wchar_t* own = p == L"wow64" ? L"C:\\Program Files (x86)" : L"C:\\Program Files";
  const wchar_t* x86 = p == L"x86" ? L"C:\\Program Files" : L"C:\\Program Files (x86)";
  EXPECT_TRUE(text::EqualsNoCase(sys.FolderPath(os::Folder::ProgramFiles), own))
      << text::ToUtf8(sys.FolderPath(os::Folder::ProgramFiles));
  EXPECT_TRUE(text::EqualsNoCase(sys.FolderPath(os::Folder::ProgramFilesX86), x86))
      << text::ToUtf8(sys.FolderPath(os::Folder::ProgramFilesX86));
  auto w6432 = sys.Environment(L"ProgramW6432");
  if (p == L"x86") {
    EXPECT_FALSE(w6432.has_value()) << text::ToUtf8(w6432.value_or(L""));
  } else {
    ASSERT_TRUE(w6432.has_value());
    EXPECT_TRUE(text::EqualsNoCase(*w6432, L"C:\\Program Files")) << text::ToUtf8(*w6432);
  }
}

TEST(ContractBitness, RegistryViews) {
  const std::wstring p = Process();
  // HKLM\SOFTWARE has two views on 64-bit Windows; the default one is the process's own.
  const std::wstring soft = L"SOFTWARE\\MendaroContract\\Views";
  WriteText(soft, L"64", os::RegView::Bits64);
  WriteText(soft, L"32", os::RegView::Bits32);
  if (p == L"x86") {
    // One registry: both writes went to the same key, the last one stays.
    EXPECT_EQ(ReadText(soft, os::RegView::Default), L"32");
    EXPECT_EQ(ReadText(soft, os::RegView::Bits64), L"32");
  } else {
    EXPECT_EQ(ReadText(soft, os::RegView::Default), p == L"wow64" ? L"32" : L"64");
    EXPECT_EQ(ReadText(soft, os::RegView::Bits64), L"64");
    EXPECT_EQ(ReadText(soft, os::RegView::Bits32), L"32");
  }
  // HKLM\SYSTEM (the services) is one key in every view.
  const std::wstring shared = L"SYSTEM\\MendaroContract\\Views";
  WriteText(shared, L"64", os::RegView::Bits64);
  EXPECT_EQ(ReadText(shared, os::RegView::Default), L"64");
  EXPECT_EQ(ReadText(shared, os::RegView::Bits32), L"64");
}
