// Which known security products are installed: they often keep the runtime's service from
// starting or quarantine its files, so several reports name them.
#pragma once

#include <string>
#include <vector>

namespace mendaro {

struct SecurityProductRow {
  const wchar_t* label;    // shown to the user
  const wchar_t* keyword;  // looked for in installed programs' display names
  const wchar_t* folder;   // below the Program Files folders, or null
};

extern const SecurityProductRow SecurityProductTable[19];

// True when at least one product is found; `products` gets the labels sorted by UTF-16 code
// units, each once.
bool DetectSecuritySoftware(std::vector<std::wstring>& products);

}  // namespace mendaro
