// The one rule before the tool runs, loads or installs a program of the maker: the file is
// opened deny-write, its Authenticode signature must be valid for the whole chain and its
// signer one of the maker's names. The caller uses the file while `hold` keeps it locked, so
// what runs is what was checked.
#pragma once

#include <memory>
#include <string>

#include "os/Os.h"

namespace mendaro {

struct ProgramCheck {
  bool ok = false;
  // Why it failed, as the fragment that follows the file name in a line: "（没有数字签名）".
  std::wstring reason;
  os::FileVerification result;
  std::unique_ptr<os::FileStream> hold;
};

ProgramCheck CheckMakerProgram(const std::wstring& path);

}  // namespace mendaro
