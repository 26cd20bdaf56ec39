/*
 * Maps each Endpoint to a host name, lists the download hosts and signer names behind the
 * IsMakerDownloadHost and IsMakerSignerName checks, and names the dongle client library files.
 * With MENDARO_TEST_ENDPOINTS set, EndpointHost reads a mutex-guarded map that
 * SetEndpointHostForTest fills, and ProductHost stays compiled but unused, which is why it is
 * marked [[maybe_unused]].
 */
#include "core/endpoints.h"

#include <cwctype>
#include <map>
#include <mutex>

namespace mendaro {

namespace {

// Every enumerator has a case; the empty string only comes back for a value outside the enum.
[[maybe_unused]] const wchar_t* ProductHost(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::ToolsPage: return L"tools.korvel.com";
    case Endpoint::NoticePage: return L"notice.korvel.com";
    case Endpoint::HelpSite: return L"help.korvel.com";
    case Endpoint::CloudLogin: return L"login.korvelnet.com";
    case Endpoint::CloudLock: return L"cloudlock.korvelnet.com";
    case Endpoint::SoftLock: return L"softlock.korvelnet.com";
    case Endpoint::UpdateService: return L"update.korvelnet.com";
    case Endpoint::ClockSync: return L"time.korvelnet.com";
    case Endpoint::HardwareLock: return L"hwlock.korvelnet.com";
    case Endpoint::PublicSite1: return L"www.baidu.com";
    case Endpoint::PublicSite2: return L"www.bing.com";
    case Endpoint::UpdateCatalog: return L"catalog.s.download.windowsupdate.com";
  }
  return L"";
}

#if MENDARO_TEST_ENDPOINTS
// The lock guards the map for both EndpointHost and SetEndpointHostForTest; the map is a
// function-local static, so it is built on first use.
std::mutex testLock;
std::map<Endpoint, std::wstring>& TestHosts() {
  static std::map<Endpoint, std::wstring> hosts;
  return hosts;
}
#endif

}  // namespace

std::wstring EndpointHost(Endpoint endpoint) {
#if MENDARO_TEST_ENDPOINTS
  std::lock_guard<std::mutex> g(testLock);
  auto it = TestHosts().find(endpoint);
  if (it != TestHosts().end()) return it->second;
  // Any endpoint a test has not moved resolves to localhost.
  return L"localhost";
#else
  return ProductHost(endpoint);
#endif
}

std::vector<std::wstring> MakerDownloadHosts() {
#if MENDARO_TEST_ENDPOINTS
  // In test builds this list follows whatever hosts the test set for those two endpoints; the
  // product list adds a third host.
  return {EndpointHost(Endpoint::ToolsPage), EndpointHost(Endpoint::HelpSite)};
#else
  return {ProductHost(Endpoint::ToolsPage), ProductHost(Endpoint::HelpSite), L"download.korvel.com"};
#endif
}

namespace {
// A size mismatch returns early; otherwise each character pair is compared after towlower.
bool SameNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}
}  // namespace

bool IsMakerDownloadHost(const std::wstring& host) {
  // An empty host never matches, even against an empty listed host.
  if (host.empty()) return false;
  for (auto& h : MakerDownloadHosts())
    if (SameNoCase(h, host)) return true;
  return false;
}

std::vector<std::wstring> MakerSignerNames() {
#if MENDARO_TEST_ENDPOINTS
  return {kTestSignerName};
#else
  return {L"Beijing Korvel Corp", L"Beijing Korvel Technology Co., Ltd."};
#endif
}

// Exact match: a signer name is an identity, "Beijing Korvel Corp Ltd" is somebody else.
bool IsMakerSignerName(const std::wstring& subject) {
  for (auto& n : MakerSignerNames())
    if (n == subject) return true;
  return false;
}

bool EndpointsAreForTests() {
#if MENDARO_TEST_ENDPOINTS
  return true;
#else
  return false;
#endif
}

#if MENDARO_TEST_ENDPOINTS
void SetEndpointHostForTest(Endpoint endpoint, const std::wstring& host) {
  std::lock_guard<std::mutex> g(testLock);
  // An empty host erases the entry, so EndpointHost gives localhost again.
  if (host.empty()) TestHosts().erase(endpoint);
  else TestHosts()[endpoint] = host;
}
#endif

// The libraries match the process: the product is 32-bit; its 64-bit twin loads the x64 files.
std::wstring LockLibraryFileName(LockLibraryFamily family) {
#if defined(_WIN64) || defined(__x86_64__)
  // The bitness is fixed at compile time from the target, so a 64-bit build always picks the _x64
  // file names.
  constexpr bool k64 = true;
#else
  constexpr bool k64 = false;
#endif
  switch (family) {
    case LockLibraryFamily::Norva4: return k64 ? L"O4Api_x64.dll" : L"O4Api.dll";
    case LockLibraryFamily::NorvaE: return k64 ? L"NvaApi_x64.dll" : L"NvaApi.dll";
    case LockLibraryFamily::Pellin: return k64 ? L"pl_api_x64.dll" : L"pl_api.dll";
  }
  return L"";
}

std::wstring LockLibrarySubfolder() { return L"lockapi"; }

}  // namespace mendaro
