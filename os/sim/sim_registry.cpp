/*
 * Keeps a simulated registry in memory as one flat map of keys, indexed by the upper-cased
 * physical path, so lookups ignore case. Physical turns a root, a path and a view into that
 * physical path, applying the 32-bit WOW6432Node redirection. Make creates every missing ancestor
 * and links each key into its parent's children set, and EnumSubkeys walks that set back. Each key
 * holds its values keyed by upper-cased name, storing the name as written alongside the value. The
 * public methods take the machine lock; the typed setters encode bytes and go through SetRaw.
 */
#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}
// Strips leading and trailing backslashes only, so "\\SOFTWARE\\X\\" becomes "SOFTWARE\\X". A path
// made only of backslashes becomes empty.
std::wstring Trim(const std::wstring& path) {
  size_t b = 0, e = path.size();
  while (b < e && path[b] == L'\\') ++b;
  while (e > b && path[e - 1] == L'\\') --e;
  return path.substr(b, e - b);
}
}  // namespace

std::wstring SimRegistry::Physical(os::RegRoot root, const std::wstring& path,
                                   os::RegView view) const {
  std::wstring p = Trim(path);
  std::wstring prefix = root == os::RegRoot::LocalMachine ? L"HKLM" : L"HKCU";
  SimSystem& sys = pc_.sys();
  // A 32-bit view is either asked for explicitly, or is the Default view seen from a 32-bit
  // process.
  bool view32 = view == os::RegView::Bits32 ||
                (view == os::RegView::Default && !sys.process64);
  // Only HKLM\SOFTWARE is redirected, and only on 64-bit Windows.
  if (view32 && sys.windows64 && root == os::RegRoot::LocalMachine) {
    std::wstring up = text::Upper(p);
    // A path already under WOW6432Node is left alone, so it is never redirected twice.
    bool already = up.rfind(L"SOFTWARE\\WOW6432NODE", 0) == 0;
    // Only "SOFTWARE" itself or a path under it matches, so a name such as "SOFTWAREX" is not
    // redirected.
    if (!already && (up == L"SOFTWARE" || up.rfind(L"SOFTWARE\\", 0) == 0)) {
      // substr(8) keeps whatever follows the eight letters, including its backslash. For example,
      // "Software\\App" becomes "SOFTWARE\\WOW6432Node\\App", and the first component takes this
      // casing.
      p = L"SOFTWARE\\WOW6432Node" + p.substr(8);
    }
  }
  // An empty path addresses the root itself, giving just "HKLM" or "HKCU".
  return p.empty() ? prefix : prefix + L"\\" + p;
}

SimRegistry::Key* SimRegistry::Find(const std::wstring& physical) {
  auto it = keys_.find(text::Upper(physical));
  return it == keys_.end() ? nullptr : &it->second;
}

SimRegistry::Key& SimRegistry::Make(const std::wstring& physical) {
  std::wstring up = text::Upper(physical);
  auto it = keys_.find(up);
  if (it != keys_.end()) return it->second;
  // The recursion ends at the root prefix, which has no backslash, so every ancestor is created
  // before the child.
  size_t pos = physical.rfind(L'\\');
  if (pos != std::wstring::npos) {
    Key& parent = Make(physical.substr(0, pos));
    // Children are stored as upper-cased full physical paths; EnumSubkeys uses them to find each
    // child's display name.
    parent.children.insert(up);
  }
  Key k;
  // The display name keeps the casing from the call that first created the key. Later calls with
  // other casing find the existing entry and return early.
  k.name = pos == std::wstring::npos ? physical : physical.substr(pos + 1);
  return keys_[up] = k;
}

bool SimRegistry::KeyExists(os::RegRoot root, const std::wstring& path, os::RegView view) {
  Guard g(pc_.lock());
  return Find(Physical(root, path, view)) != nullptr;
}

std::optional<os::RegValue> SimRegistry::ReadValue(os::RegRoot root, const std::wstring& path,
                                                   const std::wstring& name, os::RegView view,
                                                   uint32_t* error) {
  Guard g(pc_.lock());
  Key* k = Find(Physical(root, path, view));
  if (!k) {
    SetErr(error, os::err::kFileNotFound);
    return std::nullopt;
  }
  auto it = k->values.find(text::Upper(name));
  if (it == k->values.end()) {
    SetErr(error, os::err::kFileNotFound);
    return std::nullopt;
  }
  // The pair's first member is the name as written; only the value is returned.
  return it->second.second;
}

std::optional<std::vector<std::wstring>> SimRegistry::EnumSubkeys(os::RegRoot root,
                                                                  const std::wstring& path,
                                                                  os::RegView view,
                                                                  uint32_t* error) {
  Guard g(pc_.lock());
  Key* k = Find(Physical(root, path, view));
  if (!k) {
    SetErr(error, os::err::kFileNotFound);
    return std::nullopt;
  }
  std::vector<std::wstring> names;
  // The order of names follows the children container, not the order in which the keys were
  // created.
  for (const auto& child : k->children) names.push_back(keys_[child].name);
  return names;
}

bool SimRegistry::CreateKey(os::RegRoot root, const std::wstring& path, os::RegView view,
                            uint32_t* error) {
  Guard g(pc_.lock());
  SetErr(error, 0);
  // Never fails; an existing key and its values are left untouched.
  Make(Physical(root, path, view));
  return true;
}

bool SimRegistry::WriteValue(os::RegRoot root, const std::wstring& path,
                             const std::wstring& name, const os::RegValue& value,
                             os::RegView view, uint32_t* error) {
  Guard g(pc_.lock());
  // Unlike SetRaw, the key must already exist; a missing key gives file-not-found and nothing is
  // created.
  Key* k = Find(Physical(root, path, view));
  if (!k) {
    SetErr(error, os::err::kFileNotFound);
    return false;
  }
  // Overwriting keeps one entry per name regardless of case, but replaces the stored casing with
  // this call's.
  k->values[text::Upper(name)] = {name, value};
  return true;
}

void SimRegistry::SetRaw(os::RegRoot root, const std::wstring& path, const std::wstring& name,
                         const os::RegValue& value, os::RegView view) {
  Guard g(pc_.lock());
  Key& k = Make(Physical(root, path, view));
  k.values[text::Upper(name)] = {name, value};
}

void SimRegistry::RemoveValue(os::RegRoot root, const std::wstring& path,
                              const std::wstring& name, os::RegView view) {
  Guard g(pc_.lock());
  if (Key* k = Find(Physical(root, path, view))) k->values.erase(text::Upper(name));
}

void SimRegistry::SetString(os::RegRoot root, const std::wstring& path,
                            const std::wstring& name, const std::wstring& value,
                            os::RegView view) {
  SetRaw(root, path, name, {os::kRegSz, text::ToUtf16LeBytes(value)}, view);
}

void SimRegistry::SetDword(os::RegRoot root, const std::wstring& path, const std::wstring& name,
                           uint32_t value, os::RegView view) {
  std::string b(4, '\0');
  // Little-endian: 0x12345678 is stored as the bytes 78 56 34 12, the reverse of which GetDword
  // reads back.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  SetRaw(root, path, name, {os::kRegDword, b}, view);
}

std::optional<std::wstring> SimRegistry::GetString(os::RegRoot root, const std::wstring& path,
                                                   const std::wstring& name, os::RegView view) {
  auto v = ReadValue(root, path, name, view, nullptr);
  // REG_EXPAND_SZ is accepted but returned as stored, with no variable expansion.
  if (!v || (v->type != os::kRegSz && v->type != os::kRegExpandSz)) return std::nullopt;
  return text::FromUtf16LeBytes(v->data);
}

std::optional<uint32_t> SimRegistry::GetDword(os::RegRoot root, const std::wstring& path,
                                              const std::wstring& name, os::RegView view) {
  auto v = ReadValue(root, path, name, view, nullptr);
  // Data shorter than four bytes is rejected; any bytes beyond the fourth are ignored.
  if (!v || v->type != os::kRegDword || v->data.size() < 4) return std::nullopt;
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= static_cast<uint32_t>(static_cast<unsigned char>(v->data[i])) << (8 * i);
  return r;
}

}  // namespace sim
