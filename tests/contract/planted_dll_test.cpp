// A winhttp.dll planted beside the program (tests/contract/wine/planted_dll.sh puts the
// stand-in of tests/fakes/planted there, with Wine told to prefer a native copy) is never
// loaded: the HTTPS client takes WinHTTP from the system folder.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "net/http_client.h"

TEST(ContractPlantedDll, WinHttpComesFromTheSystemFolder) {
  wchar_t self[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring beside(self, n);
  beside = beside.substr(0, beside.rfind(L'\\')) + L"\\winhttp.dll";
  // The planted copy is there, or the test would prove nothing.
  ASSERT_NE(GetFileAttributesW(beside.c_str()), INVALID_FILE_ATTRIBUTES);

  std::string body;
  mendaro::HttpsGet(L"localhost", L"/hello.txt", body, 10000);
  HMODULE loaded = GetModuleHandleW(L"winhttp.dll");
  ASSERT_NE(loaded, nullptr);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(loaded, path, MAX_PATH);
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(_wcsnicmp(path, system, wcslen(system)), 0);
  EXPECT_EQ(GetFileAttributesW(L"C:\\contract\\planted_winhttp_loaded.txt"), INVALID_FILE_ATTRIBUTES);
}
#endif
