// The hashing (bcrypt), signature (wintrust) and certificate-name (crypt32) calls, loaded at
// run time from the system folder only: none of the three is a KnownDLL, so a static import
// would take a copy planted beside the program before any of our code runs.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace win32 {

struct CryptoApi {
  decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider;
  decltype(&::BCryptGetProperty) GetProperty;
  decltype(&::BCryptCreateHash) CreateHash;
  decltype(&::BCryptHashData) HashData;
  decltype(&::BCryptFinishHash) FinishHash;
  decltype(&::BCryptDestroyHash) DestroyHash;
  decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider;
  decltype(&::WinVerifyTrust) VerifyTrust;
  decltype(&::WTHelperProvDataFromStateData) ProvDataFromStateData;
  decltype(&::WTHelperGetProvSignerFromChain) GetProvSignerFromChain;
  decltype(&::CertGetNameStringW) GetNameString;
};

// The functions, or null (with the loader's error in *error) when a library or one of them
// could not be had. Loaded once per process and never unloaded.
const CryptoApi* Crypto(DWORD* error = nullptr);

// A library of the system folder by its file name, never from the program's folder or the
// current folder. Null with *error on failure.
HMODULE LoadSystemLibrary(const wchar_t* fileName, DWORD* error);

}  // namespace win32
