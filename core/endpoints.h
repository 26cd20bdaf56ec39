// Host names of every remote endpoint the program talks to, in one place. Only host names
// live here; each caller keeps its own fixed path.
//
// Test builds (MENDARO_TEST_ENDPOINTS) point every host at "localhost", where the test
// harness serves HTTPS with a certificate of a CA trusted only inside the test machine, and
// let a test move a single endpoint elsewhere. Certificate checks stay on in every build.
#pragma once

#include <string>
#include <vector>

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

// The hosts the maker serves its downloads from: a link found on the tools page is followed
// only to one of these (compared without case). In test builds: the test hosts of the tools
// page and of the help and download site.
std::vector<std::wstring> MakerDownloadHosts();
bool IsMakerDownloadHost(const std::wstring& host);

// The subject names the maker signs its installers and uninstallers with; a program of the
// maker is run only with a valid signature by one of these. Test builds name the test signer
// that signs the stand-ins of the test machine.
std::vector<std::wstring> MakerSignerNames();
bool IsMakerSignerName(const std::wstring& subject);
constexpr const wchar_t* kTestSignerName = L"Mendaro Test Code Signing";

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
