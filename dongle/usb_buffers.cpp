/*
 * Decodes bytes for the USB enumeration. It splits zero-separated name lists, builds the per-port
 * request buffer, and reads little-endian words and UTF-16LE names out of hub driver answers at
 * fixed offsets. It also turns returned hub names into paths that can be opened. Every decoder
 * checks the answer's size before reading at an offset, and returns an invalid or empty result
 * when the answer is too short.
 */
#include "dongle/usb_buffers.h"

#include "dongle/device_table.h"
#include "os/text.h"

namespace mendaro {

namespace {

// Works for both narrow and wide strings. For "a\0b\0\0c" it yields a and b, stopping at the empty
// item; for "a\0b" it keeps the unterminated b.
template <class S>
std::vector<S> Split(const S& data) {
  std::vector<S> out;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find(typename S::value_type(0), pos);
    if (end == S::npos) end = data.size();
    if (end == pos) break;  // the empty item that ends the list
    out.push_back(data.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Little-endian reads. The caller must already have checked that at + 3 (at + 1 for U16) lies
// inside the data.
uint32_t U32(const std::string& d, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}
uint16_t U16(const std::string& d, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) |
                               static_cast<unsigned char>(d[at + 1]) << 8);
}

// UTF-16LE text of the bytes [from, from + byteCount) clipped to the data, to its first zero.
std::wstring WideAt(const std::string& d, size_t from, size_t byteCount) {
  if (from >= d.size()) return {};
  // The count is clipped to the bytes present and rounded down to an even number, so no half
  // UTF-16 unit is read: 7 available bytes give 6, which is three characters.
  size_t n = std::min(byteCount, d.size() - from) & ~static_cast<size_t>(1);
  return text::FromUtf16LeBytes(d.substr(from, n));
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  // rfind starting at position 0 only tests for a match at the very start.
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

std::vector<std::string> SplitZeroList(const std::string& data) { return Split(data); }
std::vector<std::wstring> SplitZeroList(const std::wstring& data) { return Split(data); }

std::string FirstOfZeroList(const std::string& data) {
  size_t end = data.find('\0');
  return data.substr(0, end == std::string::npos ? data.size() : end);
}

std::string PortRequest(uint32_t port, uint32_t size) {
  // The buffer is at least 4 bytes long so the port word always fits; port 3 in a buffer of size 8
  // gives the bytes 03 00 00 00 00 00 00 00.
  std::string b(std::max<uint32_t>(size, 4), '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((port >> (8 * i)) & 0xFF);
  return b;
}

HubNodeInformation DecodeNodeInformation(const std::string& d) {
  HubNodeInformation info;
  if (d.size() < 4) return info;
  info.nodeType = U32(d, 0);
  // A hub's port count is the byte at offset 6, which needs 7 bytes; a composite parent's count is
  // the word at offset 4, which needs 8. Any other node type stays invalid.
  if (info.nodeType == 0 && d.size() >= 7) {
    info.portCount = static_cast<unsigned char>(d[6]);  // bNumberOfPorts of the hub descriptor
    info.valid = true;
  } else if (info.nodeType == 1 && d.size() >= 8) {
    info.portCount = U32(d, 4);  // NumberOfInterfaces
    info.valid = true;
  }
  return info;
}

PortConnection DecodeConnectionInformation(const std::string& d) {
  PortConnection c;
  // The packed layout: port (0), device descriptor (4, 18 bytes: idVendor at 12, idProduct at
  // 14), configuration (22), speed (23), is-hub (24), address (25), open pipes (27), status (31).
  if (d.size() < 32) return c;
  c.vendorId = U16(d, 12);
  c.productId = U16(d, 14);
  c.isHub = d[24] != 0;
  // Status is the furthest field read, at offset 31, which is why the size check above requires 32
  // bytes.
  c.connectionStatus = static_cast<unsigned char>(d[31]);
  c.speed = static_cast<unsigned char>(d[23]);
  c.valid = true;
  return c;
}

std::wstring DecodeConnectionName(const std::string& d) {
  if (d.size() < 8) return {};
  // With actual equal to 16, the name is the 8 bytes after the two words, or four wide characters;
  // a value of 8 or less means there is no name.
  uint32_t actual = U32(d, 4);  // bytes of the whole answer, the two words included
  if (actual <= 8) return {};
  return WideAt(d, 8, actual - 8);
}

std::wstring DecodeRootHubName(const std::string& d) {
  if (d.size() < 4) return {};
  // Same as DecodeConnectionName, except that only the length word comes before the name.
  uint32_t actual = U32(d, 0);
  if (actual <= 4) return {};
  return WideAt(d, 4, actual - 4);
}

std::wstring ChildHubPath(const std::wstring& n) {
  if (StartsWith(n, L"\\\\.\\") || StartsWith(n, L"\\\\?\\")) return n;
  if (StartsWith(n, L"\\??\\")) return L"\\\\.\\" + n.substr(4);
  if (StartsWith(n, L"\\")) return L"\\\\?\\GLOBALROOT" + n;
  return L"\\\\.\\" + n;
}

std::wstring RootHubPath(const std::wstring& name) {
  return L"\\\\.\\" + (StartsWith(name, L"\\??\\") ? name.substr(4) : name);
}

bool IsSkippedHubPath(const std::wstring& path) {
  // Matched on the UTF-8 form, without case, as a substring anywhere in the path.
  std::string p = text::ToUtf8(path);
  for (const char* k : {"IUSB3", "ASMedia", "ASM", "Renesas", "Via", "Fres", "Etron", "GenericUSB"})
    if (ContainsNoCase(p, k)) return true;
  return false;
}

}  // namespace mendaro
