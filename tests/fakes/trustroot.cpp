// trustroot <certificate.der>: adds a test CA to the machine's trusted roots inside the test
// prefix, so a local HTTPS server's certificate validates without relaxing any check.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

#include "tests/fakes/fake_config.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  std::string der;
  if (!fakes::ReadFileBytes(argv[1], der) || der.empty()) return 3;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (!store) return 4;
  BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                             reinterpret_cast<const BYTE*>(der.data()),
                                             static_cast<DWORD>(der.size()),
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  DWORD e = GetLastError();
  CertCloseStore(store, 0);
  if (!ok) {
    fprintf(stderr, "CertAddEncodedCertificateToStore failed %lu\n", e);
    return 5;
  }
  return 0;
}
