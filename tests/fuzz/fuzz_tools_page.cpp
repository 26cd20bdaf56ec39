// The maker's tools page: the link a download follows and the file name it is saved under.
// A link is followed only over https to one of the maker's hosts, and no page can make the
// saved name hold a folder.
#include <cstdint>
#include <string>

#include "core/endpoints.h"
#include "fuzz_support.h"
#include "os/text.h"
#include "runtime/installer_source.h"

using namespace mendaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  fuzz::RunScope run;  // refused links go to the debug log
  const std::string page(reinterpret_cast<const char*>(data), size);
  for (DownloadKind kind : {DownloadKind::RuntimeInstaller, DownloadKind::Norva4Package}) {
    for (const PageLink& l : ScanToolsPageLinks(page, kind)) {
      FUZZ_CHECK(page.find(l.url) != std::string::npos);
      const std::string name = DownloadNameForUrl(l.url, kind);
      FUZZ_CHECK(!name.empty());
      FUZZ_CHECK(name.find_first_of("\\/:") == std::string::npos);
      FUZZ_CHECK(name != "." && name != "..");
      FUZZ_CHECK(IsSafeDownloadName(name, kind) || name == kFallbackInstallerName ||
                 name == kFallbackNorva4Name);
    }
    PageLink link;
    if (FirstAcceptedLink(page, kind, link)) {
      FUZZ_CHECK(link.url.rfind("https://", 0) == 0);
      FUZZ_CHECK(IsMakerDownloadHost(link.host));
    }
  }
  return 0;
}
