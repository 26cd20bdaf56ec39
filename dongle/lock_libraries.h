// Which implementation of a family's lock library the listing talks to: the maker's own,
// loaded at run time from the runtime's install folder after its signature checked out, or
// one that says it is not installed (the listing then shows the family's "nothing found"
// line and says why).
#pragma once

#include <memory>
#include <string>

#include "core/endpoints.h"
#include "os/Os.h"

namespace mendaro {

template <class Library>
struct LockLibraryChoice {
  std::shared_ptr<Library> library;  // never null
  bool installed = false;            // the maker's library is loaded
  std::wstring path;                 // where it was looked for
  std::wstring reason;               // why it is not used (for the detail view), when !installed
  std::wstring reasonEnglish;        // the same in English
};

// Where a family's library may come from: <runtime install folder>\<sub-folder>\<file>.
// Empty when the runtime's folder is not under Program Files.
std::wstring LockLibraryPath(LockLibraryFamily family);

LockLibraryChoice<os::Norva4Library> OpenNorva4Library();
LockLibraryChoice<os::NorvaELibrary> OpenNorvaELibrary();
LockLibraryChoice<os::PellinLibrary> OpenPellinLibrary();

// The stand-ins used when a library is not installed: they find no lock.
std::shared_ptr<os::Norva4Library> NotInstalledNorva4Library();
std::shared_ptr<os::NorvaELibrary> NotInstalledNorvaELibrary();
std::shared_ptr<os::PellinLibrary> NotInstalledPellinLibrary();

// The check a library file must pass before it is loaded: a valid signature, by the maker.
// Fills *why on refusal.
bool LockLibrarySignatureAccepted(const os::FileVerification& file, std::wstring* why);

}  // namespace mendaro
