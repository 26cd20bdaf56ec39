// The simulated PC's devices: DOS names, USB devices, interfaces and scripted hubs.
#include <algorithm>

#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

// Upper-cases ASCII letters only; other bytes pass through unchanged.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Each item is followed by a null and the list by one more, so {"C:", "D:"} gives "C:\0D:\0\0" and
// an empty list gives a single null.
std::string MultiString(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    out += i;
    out.push_back('\0');
  }
  out.push_back('\0');
  return out;
}

os::DeviceAnswer Failure(uint32_t error) {
  os::DeviceAnswer a;
  a.error = error;
  return a;
}
}  // namespace

os::DeviceAnswer SimDevices::DosDeviceNames() {
  Guard g(pc_.lock());
  // A nonzero failDosNames fails the call; when rawDosNames is set, it is returned verbatim in
  // place of the built list.
  if (failDosNames) return Failure(failDosNames);
  os::DeviceAnswer a;
  a.ok = true;
  if (rawDosNames) {
    a.data = *rawDosNames;
    return a;
  }
  std::vector<std::string> names;
  // Names come in insertion order, duplicates included.
  for (const auto& d : dos_) names.push_back(d.first);
  a.data = MultiString(names);
  return a;
}

os::DeviceAnswer SimDevices::DosDeviceTargets(const std::string& name) {
  Guard g(pc_.lock());
  // The object manager compares names without regard to case.
  for (const auto& d : dos_) {
    if (UpperAscii(d.first) != UpperAscii(name)) continue;
    // A match with no targets ends the search and answers not found, even when a later entry has
    // the same name.
    if (d.second.empty()) break;
    os::DeviceAnswer a;
    a.ok = true;
    a.data = MultiString(d.second);
    return a;
  }
  return Failure(os::err::kFileNotFound);
}

void SimDevices::AddDosDevice(const std::string& name, std::vector<std::string> targets) {
  Guard g(pc_.lock());
  // Appends without checking the name, so a duplicate shows twice in DosDeviceNames while
  // DosDeviceTargets answers from the first.
  dos_.emplace_back(name, std::move(targets));
}

void SimDevices::RemoveDosDevice(const std::string& name) {
  Guard g(pc_.lock());
  // Removes every entry whose name matches without regard to ASCII case.
  dos_.erase(std::remove_if(dos_.begin(), dos_.end(),
                            [&](const auto& d) { return UpperAscii(d.first) == UpperAscii(name); }),
             dos_.end());
}

std::optional<std::vector<os::UsbPresentDevice>> SimDevices::PresentUsbDevices(uint32_t* error) {
  Guard g(pc_.lock());
  if (failUsbDevices) {
    if (error) *error = failUsbDevices;
    return std::nullopt;
  }
  return usbDevices;
}

std::optional<std::vector<std::wstring>> SimDevices::InterfacePaths(os::DeviceInterfaceClass kind,
                                                                    uint32_t* error) {
  Guard g(pc_.lock());
  // A zero failure code for a kind counts as no failure, and a kind with no paths set gives an
  // empty list rather than an error.
  auto f = failInterfaces.find(kind);
  if (f != failInterfaces.end() && f->second) {
    if (error) *error = f->second;
    return std::nullopt;
  }
  auto it = interfaces.find(kind);
  if (it == interfaces.end()) return std::vector<std::wstring>{};
  return it->second;
}

SimDevice& SimDevices::AddDevice(const std::wstring& path) {
  Guard g(pc_.lock());
  // Keyed by the upper-cased path and returns any existing device, so repeated calls configure the
  // same entry.
  return devices_[text::Upper(path)];
}

os::DeviceHandle SimDevices::OpenDevice(const std::wstring& path, os::DeviceAccess access,
                                        uint32_t* error) {
  Guard g(pc_.lock());
  // Every attempt is recorded with its path as given, including attempts that fail.
  opened.emplace_back(path, access);
  auto it = devices_.find(text::Upper(path));
  if (it == devices_.end()) {
    if (error) *error = os::err::kFileNotFound;
    return os::kNoDevice;
  }
  // refuseReadWrite refuses only ReadWrite access and leaves other access modes open.
  if (it->second.refuseOpen ||
      (it->second.refuseReadWrite && access == os::DeviceAccess::ReadWrite)) {
    if (error) *error = os::err::kAccessDenied;
    return os::kNoDevice;
  }
  // Handles come from a counter, so this class never hands one out twice.
  os::DeviceHandle h = next_++;
  open_[h] = it->first;
  return h;
}

os::DeviceAnswer SimDevices::IoControl(os::DeviceHandle device, uint32_t code,
                                       const std::string& input, uint32_t outputSize) {
  Guard g(pc_.lock());
  auto h = open_.find(device);
  if (h == open_.end()) return Failure(6);  // invalid handle
  auto d = devices_.find(h->second);
  if (d == devices_.end() || !d->second.control) return Failure(1);
  os::DeviceAnswer a = d->second.control(code, input, outputSize);
  // A failed answer loses its data, and a long one is cut: 20 bytes with outputSize 16 keep the
  // first 16.
  if (!a.ok) a.data.clear();
  else if (a.data.size() > outputSize) a.data.resize(outputSize);  // as a real buffer would cut it
  return a;
}

void SimDevices::CloseDevice(os::DeviceHandle device) {
  Guard g(pc_.lock());
  open_.erase(device);
}

std::optional<std::vector<os::DeviceNodeFacts>> SimDevices::UsbTreeNodes(uint32_t* error) {
  Guard g(pc_.lock());
  if (failTreeNodes) {
    if (error) *error = failTreeNodes;
    return std::nullopt;
  }
  return treeNodes;
}

}  // namespace sim
