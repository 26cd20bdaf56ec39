// The scripted lock libraries of the simulated PC.
#include "os/lock_records.h"
#include "os/sim/SimPc.h"

namespace sim {

// ------------------------------------------------------------------------------ O4
uint32_t SimNorva4Library::Enum(std::string* records, uint32_t* size) {
  // The reported size is sizeOverride when set, else one record size per lock; it is reported the
  // same way whether or not records is given.
  uint32_t bytes = sizeOverride ? *sizeOverride : static_cast<uint32_t>(locks.size() * os::kO4RecordSize);
  // A null buffer is a size query: only the size and the scripted sizeResult come back.
  if (!records) {
    *size = bytes;
    return sizeResult;
  }
  // listResult fails the list call before anything is written or the size is set.
  if (listResult) return listResult;
  std::string list;
  for (const SimNorva4Lock& l : locks) {
    os::O4Record r;
    r.index = l.index;
    r.version = l.version;
    r.deviceId = l.deviceId;
    r.atr = l.atr;
    list += os::EncodeO4Record(r);
  }
  // The library fills what the caller made room for and reports the list's size.
  size_t room = records->size();
  // Padding to at least room and then cutting to room copies only what fits: with 3 records and
  // room for 2 the caller gets the first 2, and extra room is zero-filled, while *size still
  // reports bytes.
  list.resize(std::max(room, list.size()), '\0');
  records->assign(list.substr(0, room));
  *size = bytes;
  return 0;
}

SimNorva4Lock* SimNorva4Library::Find(const std::string& record) {
  // A record is matched by the index in its first four bytes; its other fields are not compared.
  uint32_t index = os::ReadU32(record, 0);
  for (auto& l : locks)
    if (l.index == index) return &l;
  return nullptr;
}

uint32_t SimNorva4Library::Open(std::string& record) {
  SimNorva4Lock* l = Find(record);
  if (!l) return 6;  // unplugged
  if (l->openError) return l->openError;
  // Only successful opens are recorded.
  opened.push_back(l->index);
  return 0;
}

uint32_t SimNorva4Library::Control(std::string& record, uint32_t code, std::string& output,
                                   uint32_t* returned) {
  *returned = 0;
  SimNorva4Lock* l = Find(record);
  if (!l) return 6;
  auto it = l->controls.find(code);
  if (it == l->controls.end()) return 2;
  // Replies are never cut short: an output smaller than the scripted reply fails with the no-room
  // code and returns nothing.
  if (it->second.size() > output.size()) return 0x6A84;  // no room
  std::copy(it->second.begin(), it->second.end(), output.begin());
  *returned = static_cast<uint32_t>(it->second.size());
  return 0;
}

uint32_t SimNorva4Library::Close(std::string& record) {
  SimNorva4Lock* l = Find(record);
  if (!l) return 6;
  // The close is recorded even when closeError makes it fail.
  closed.push_back(l->index);
  return l->closeError;
}

// ------------------------------------------------------------------------------ Nva
bool SimNorvaELibrary::OpenAt(size_t at, std::string& context, uint64_t* device, uint32_t* lastError) {
  // The size field the caller wrote is recorded before validation, so a rejected context still
  // shows up in contextSizes.
  contextSizes.push_back(os::ReadU32(context, 0));
  // The context must be exactly kNvaContextSize bytes long and declare that size in its first
  // field.
  if (context.size() != os::kNvaContextSize || os::ReadU32(context, 0) != os::kNvaContextSize) {
    *lastError = 1;
    return false;
  }
  if (at >= locks.size()) {
    *lastError = (at == 0 || !nextError) ? os::kNvaNoDevice : nextError;
    return false;
  }
  const SimNorvaELock& l = locks[at];
  os::NvaContext c;
  c.index = l.index;
  c.serial = l.serial;
  c.vendorDescription = l.vendorDescription;
  c.developerId = l.developerId;
  context = os::EncodeNvaContext(c);
  // position_ moves only on success, so OpenNextDevice after a failed open asks for the same next
  // index again.
  position_ = at;
  *device = 0x7000 + at;
  ++openDevices;
  return true;
}

bool SimNorvaELibrary::OpenFirstDevice(std::string& context, uint64_t* device, uint32_t* lastError) {
  if (firstError) {
    *lastError = firstError;
    return false;
  }
  return OpenAt(0, context, device, lastError);
}

bool SimNorvaELibrary::OpenNextDevice(std::string& context, uint64_t* device, uint32_t* lastError) {
  return OpenAt(position_ + 1, context, device, lastError);
}

bool SimNorvaELibrary::Control(uint64_t device, uint32_t code, std::string& output,
                               uint32_t* returned, uint32_t* lastError) {
  *returned = 0;
  // An id below 0x7000 wraps to a huge index and fails the range check like any unknown device.
  size_t at = static_cast<size_t>(device - 0x7000);
  if (at >= locks.size()) {
    *lastError = 4;
    return false;
  }
  auto it = locks[at].controls.find(code);
  if (it == locks[at].controls.end()) {
    *lastError = 1;
    return false;
  }
  // Unlike the O4 library, a reply longer than output is truncated to fit and still succeeds.
  size_t n = std::min(it->second.size(), output.size());
  std::copy(it->second.begin(), it->second.begin() + n, output.begin());
  *returned = static_cast<uint32_t>(n);
  return true;
}

bool SimNorvaELibrary::Close(uint64_t device, uint32_t* lastError) {
  size_t at = static_cast<size_t>(device - 0x7000);
  // The open count drops on any close, known device or not, but never below zero.
  if (openDevices) --openDevices;
  if (at < locks.size() && locks[at].closeError) {
    *lastError = locks[at].closeError;
    return false;
  }
  return true;
}

// ------------------------------------------------------------------------------ pl
uint32_t SimPellinLibrary::Enum(std::string& records, uint32_t limit, uint32_t* count) {
  if (enumError) return enumError;
  // Records go only into whole slots the buffer already has, capped further by limit and the lock
  // count.
  size_t room = records.size() / os::kPlRecordSize;
  size_t n = std::min<size_t>({locks.size(), limit, room});
  for (size_t i = 0; i < n; ++i) {
    os::PlRecord r;
    r.productId = locks[i].productId;
    r.serial = locks[i].serial;
    r.usbPath = locks[i].usbPath;
    r.protocolId = locks[i].protocolId;
    r.locationId = locks[i].locationId;
    records.replace(i * os::kPlRecordSize, os::kPlRecordSize, os::EncodePlRecord(r));
  }
  // Like a careless library, it reports every lock it knows, not only those it wrote.
  *count = static_cast<uint32_t>(locks.size());
  return 0;
}

uint32_t SimPellinLibrary::Open(const std::string& record, uint32_t flags, uint64_t* handle) {
  *handle = 0;
  // The lock whose enumeration record this is.
  size_t at = 0;
  // Each lock's record is encoded again and compared with the caller's first record-sized bytes,
  // so only an exact match opens it.
  for (; at < locks.size(); ++at) {
    os::PlRecord r;
    r.productId = locks[at].productId;
    r.serial = locks[at].serial;
    r.usbPath = locks[at].usbPath;
    r.protocolId = locks[at].protocolId;
    r.locationId = locks[at].locationId;
    if (os::EncodePlRecord(r) == record.substr(0, os::kPlRecordSize)) break;
  }
  if (at >= locks.size()) return 0x10000006;
  if (locks[at].openError) return locks[at].openError;
  // A lock with zeroHandle reports success while leaving the handle 0.
  if (locks[at].zeroHandle) return 0;
  *handle = next_++;
  // open maps each handle to its lock's index for GetDeviceInfo and Close.
  open[*handle] = at;
  return 0;
}

uint32_t SimPellinLibrary::GetDeviceInfo(uint64_t handle, uint32_t infoClass, std::string& info) {
  // The requested class and buffer size are recorded before any check.
  lastInfoClass = infoClass;
  lastInfoSize = static_cast<uint32_t>(info.size());
  auto it = open.find(handle);
  if (it == open.end()) return 0x10000002;
  const SimPellinLock& l = locks[it->second];
  if (l.infoError) return l.infoError;
  if (info.size() < os::kPlDeviceInfoSize) return 0x10000004;
  os::PlDeviceInfo d;
  d.productionTime = l.productionTime;
  d.totalCapacity = l.totalCapacity;
  d.freeCapacity = l.freeCapacity;
  d.version = l.version;
  d.upgradeCode = l.upgradeCode;
  d.upgradeControl = l.upgradeControl;
  d.statusFlags = l.statusFlags;
  d.serial = l.infoSerial;
  // The encoded info replaces the whole buffer, whatever its size was.
  info = os::EncodePlDeviceInfo(d);
  return 0;
}

uint32_t SimPellinLibrary::Close(uint64_t handle) {
  auto it = open.find(handle);
  if (it == open.end()) return 0x10000002;
  uint32_t e = locks[it->second].closeError;
  // The handle is forgotten even when its scripted closeError is returned.
  open.erase(it);
  return e;
}

std::optional<std::wstring> SimPellinLibrary::Message(uint32_t code, bool primaryLanguage) {
  auto& m = primaryLanguage ? primaryMessages : secondaryMessages;
  auto it = m.find(code);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// ------------------------------------------------------------------------------ loading
bool SimLockLibraries::Loadable(const std::wstring& path, bool present, uint32_t* error) {
  std::lock_guard<std::recursive_mutex> g(pc_.lock());
  // Every load attempt is recorded, failed ones included.
  loaded.push_back(path);
  if (!pc_.fs().Exists(path)) {
    if (error) *error = 126;  // ERROR_MOD_NOT_FOUND
    return false;
  }
  // A file that exists but has no scripted library object fails as a bad image.
  if (!present) {
    if (error) *error = 193;  // ERROR_BAD_EXE_FORMAT
    return false;
  }
  return true;
}

std::shared_ptr<os::Norva4Library> SimLockLibraries::LoadNorva4(const std::wstring& path, uint32_t* error) {
  // Each successful load hands out the same shared library object, so its scripted state and
  // records carry over between loads.
  return Loadable(path, norva4 != nullptr, error) ? norva4 : nullptr;
}
std::shared_ptr<os::NorvaELibrary> SimLockLibraries::LoadNorvaE(const std::wstring& path, uint32_t* error) {
  return Loadable(path, norvaE != nullptr, error) ? norvaE : nullptr;
}
std::shared_ptr<os::PellinLibrary> SimLockLibraries::LoadPellin(const std::wstring& path, uint32_t* error) {
  return Loadable(path, pellin != nullptr, error) ? pellin : nullptr;
}

}  // namespace sim
