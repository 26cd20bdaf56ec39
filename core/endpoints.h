// Host names of every remote endpoint the program talks to, in one place. Only host names
// live here; each caller keeps its own fixed path.
//
// Test builds (MENDARO_TEST_ENDPOINTS) point every host at "localhost", where the test
// harness serves HTTPS with a certificate of a CA trusted only inside the test machine, and
// let a test move a single endpoint elsewhere. Certificate checks stay on in every build.
#pragma once

#include <string>

namespace mendaro {

enum class Endpoint {
  ToolsPage,       // the maker's tools page (runtime installer, driver packages)
  NoticePage,      // the maker's notice page
  HelpSite,        // help and download site (user guide, self-update)
  CloudLogin,      // the six cloud endpoints, in the order of the connectivity check
  CloudLock,
  SoftLock,
  UpdateService,
  ClockSync,
  HardwareLock,
  PublicSite1,     // two well-known public sites that tell "offline" from "maker unreachable"
  PublicSite2,
  UpdateCatalog,   // the Windows update catalogue download host
};

std::wstring EndpointHost(Endpoint endpoint);

// True in test builds only.
bool EndpointsAreForTests();

#if MENDARO_TEST_ENDPOINTS
// Test builds only: move one endpoint to another host (empty restores the test default).
void SetEndpointHostForTest(Endpoint endpoint, const std::wstring& host);
#endif

// The maker's client libraries of its dongle families. They are loaded only from this
// sub-folder of the runtime's install folder (itself under Program Files), only when signed
// by the maker; the program never ships them.
enum class LockLibraryFamily { Norva4, NorvaE, Pellin };
std::wstring LockLibraryFileName(LockLibraryFamily family);
std::wstring LockLibrarySubfolder();

}  // namespace mendaro
