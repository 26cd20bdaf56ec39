/*
 * Finds which products of the fixed table are installed, using two sources. One is the upper-cased
 * DisplayName of every entry under both Uninstall keys of the local machine; the other is
 * sub-folders of the Program Files folders. A row matches when its upper-cased keyword appears
 * inside any display name or, if the row has a folder, when that folder exists under any root.
 * Rows share labels, so a label already found skips its later rows. The result is sorted by UTF-16
 * code units and made unique.
 */
#include "core/security_software.h"

#include <algorithm>

#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

// Several labels own two rows with different keywords, so either spelling in a display name finds
// the product. A null folder leaves that row to the display names alone.
const SecurityProductRow SecurityProductTable[19] = {
    {L"360安全卫士", L"360", L"360\\360safe"},
    {L"火绒安全软件", L"火绒", L"HuorongSysdiag"},
    {L"金山毒霸", L"金山毒霸", L"kingsoft\\kis"},
    {L"腾讯电脑管家", L"电脑管家", L"Tencent\\QQPCMgr"},
    {L"奇安信网神终端安全管理系统", L"奇安信", L"QAX\\360safe"},
    {L"奇安信网神终端安全管理系统", L"网神", nullptr},
    {L"深信服终端安全", L"深信服", L"Sangfor"},
    {L"金山安全软件", L"金山", L"Kingsoft"},
    {L"亚信安全", L"亚信", L"Asiainfo"},
    {L"启明星辰", L"启明星辰", L"Venustech"},
    {L"天融信", L"天融信", L"Topsec"},
    {L"北信源", L"北信源", L"VRV"},
    {L"万里红", L"万里红", nullptr},
    {L"卡巴斯基", L"卡巴斯基", L"Kaspersky Lab"},
    {L"卡巴斯基", L"Kaspersky", L"Kaspersky Lab"},
    {L"McAfee 迈克菲", L"McAfee", L"McAfee"},
    {L"McAfee 迈克菲", L"迈克菲", nullptr},
    {L"Avira 小红伞", L"Avira", L"Avira"},
    {L"Avira 小红伞", L"小红伞", nullptr},
};

namespace {

constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const wchar_t* kUninstall32 =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

void CollectDisplayNames(const std::wstring& key, os::RegView view,
                         std::vector<std::wstring>& names) {
  auto& reg = os::os().registry();
  uint32_t e = 0;
  auto subkeys = reg.EnumSubkeys(os::RegRoot::LocalMachine, key, view, &e);
  if (!subkeys) return;
  for (auto& sub : *subkeys) {
    auto v = reg.ReadValue(os::RegRoot::LocalMachine, key + L"\\" + sub, L"DisplayName", view, &e);
    // Only string-typed values count. Upper-casing lets the keyword search ignore case for Latin
    // letters.
    if (v && v->type == os::kRegSz) names.push_back(text::Upper(text::FromUtf16LeBytes(v->data)));
  }
}

// Splits code points above 0xFFFF into a surrogate pair, e.g. 0x1F600 becomes 0xD83D 0xDE00. Units
// already below 0x10000, as with a 16-bit wchar_t, pass through unchanged.
std::u16string Utf16(const std::wstring& s) {
  std::u16string out;
  for (wchar_t wc : s) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace

bool DetectSecuritySoftware(std::vector<std::wstring>& products) {
  products.clear();
  auto& sys = os::os().system();
  auto& files = os::os().files();

  // Both lists in their own view: a 32-bit process reading the first key in its default view
  // would get the 32-bit list twice and never see 64-bit products.
  std::vector<std::wstring> names;
  CollectDisplayNames(kUninstall, os::RegView::Bits64, names);
  CollectDisplayNames(kUninstall32, os::RegView::Bits32, names);

  std::vector<std::wstring> roots;
  for (auto f : {os::Folder::ProgramFiles, os::Folder::ProgramFilesX86}) {
    std::wstring p = sys.FolderPath(f);
    if (!p.empty()) roots.push_back(p);
  }
  // Under WOW64 both folder lookups give the 32-bit folder; the 64-bit one has its own
  // variable.
  if (sys.IsWow64())
    if (auto p64 = sys.Environment(L"ProgramW6432"); p64 && !p64->empty()) roots.push_back(*p64);

  for (const auto& row : SecurityProductTable) {
    // Case-insensitive, so a second row with the same label costs no registry match or folder
    // check once the first row has matched.
    bool already = std::any_of(products.begin(), products.end(), [&](const std::wstring& p) {
      return text::EqualsNoCase(p, row.label);
    });
    if (already) continue;
    std::wstring keyword = text::Upper(row.keyword);
    bool present = std::any_of(names.begin(), names.end(), [&](const std::wstring& n) {
      return n.find(keyword) != std::wstring::npos;
    });
    // The folder check runs only when no display name matched. Any one root holding the folder is
    // enough.
    if (!present && row.folder)
      for (auto& root : roots)
        if (files.IsFolder(root + L"\\" + row.folder)) present = true;
    if (present) products.push_back(row.label);
  }
  // Sorting on UTF-16 units gives the same order whatever the width of wchar_t.
  std::sort(products.begin(), products.end(), [](const std::wstring& a, const std::wstring& b) {
    return Utf16(a) < Utf16(b);
  });
  // std::unique drops only adjacent equal labels, which is why it runs after the sort.
  products.erase(std::unique(products.begin(), products.end()), products.end());
  return !products.empty();
}

}  // namespace mendaro
