/*
 * Renders a flat list of device nodes as indented text lines of the USB tree. UsbTreeLines indexes
 * the nodes by upper-cased instance id and links each node to its parent. It then orders siblings
 * by port, puts controllers first among the roots and walks depth-first, asking NodeLine for each
 * node's text. DevicesFileText reads the tree from the system and adds a title, or a line saying
 * why there is no tree.
 */
#include "dongle/usb_tree.h"

#include <algorithm>
#include <cwchar>
#include <functional>
#include <map>

#include "core/format.h"
#include "core/ui_language.h"
#include "dongle/device_health.h"
#include "dongle/device_table.h"
#include "os/text.h"

namespace mendaro {

namespace {

// Past this depth the walk returns without marking the node shown, so the last loop of
// UsbTreeLines lists that node again at depth 0.
constexpr int kMaxDepth = 16;  // a parent loop in what the system answered ends here

// Takes the four characters after each of VID_ and PID_, so usb\vid_1a2b&pid_3c4d\5 gives
// 1A2B:3C4D. A dash means either tag is missing or has fewer than four characters after it.
std::wstring VidPid(const std::wstring& id) {
  const std::wstring upper = text::Upper(id);
  const size_t v = upper.find(L"VID_");
  const size_t p = upper.find(L"PID_");
  if (v == std::wstring::npos || p == std::wstring::npos || upper.size() < p + 8 || upper.size() < v + 8) return L"-";
  return upper.substr(v + 4, 4) + L":" + upper.substr(p + 4, 4);
}

// Reads the number after Port_# in the location info, so Port_#0003.Hub_#0001 gives 3. A result of
// 0 means the form was absent, and callers treat 0 as no port.
unsigned PortNumber(const os::DeviceNodeFacts& n) {
  unsigned port = 0;
  if (n.locationInfo && swscanf(n.locationInfo->c_str(), L"Port_#%u", &port) == 1) return port;
  return 0;
}

std::wstring Opt(const std::optional<std::wstring>& v) { return v && !v->empty() ? *v : L"未知/unknown"; }

std::wstring Kind(const os::DeviceNodeFacts& n, bool hasChildren) {
  const std::wstring upper = text::Upper(n.instanceId);
  if (upper.rfind(L"USB\\", 0) != 0) return L"控制器/Controller";
  if (upper.rfind(L"USB\\ROOT_HUB", 0) == 0 || hasChildren) return L"集线器/Hub";
  return L"设备/Device";
}

std::wstring NodeLine(const os::DeviceNodeFacts& n, bool hasChildren) {
  DeviceHealthFinding f;
  f.present = n.present;
  f.status = n.status;
  f.problem = n.problem;
  // An absent node's remembered status and problem are dropped, so its state comes from absence
  // alone and its problem prints as unknown.
  if (!n.present) f.status.reset(), f.problem.reset();
  const TextPair state = StateText(f);
  std::string dogName;
  std::wstring name = Opt(n.description);
  if (LookupDongleName(text::ToUtf8(n.instanceId), dogName)) {
    // The table's names are Chinese only: the English follows.
    name = text::FromUtf8(dogName);
    const std::wstring english = TranslateToEnglish(name);
    if (english != name) name += L" / " + english;
  }
  std::wstring line = Fmt(L"%s", Kind(n, hasChildren));
  if (const unsigned port = PortNumber(n)) line += Fmt(L" 端口/Port %u", port);
  line += Fmt(L"  %s  VID:PID %s  %s", n.instanceId, VidPid(n.instanceId), name);
  line += Fmt(L"  状态/Status: %s / %s", state.chinese, state.english);
  line += Fmt(L"  问题代码/Problem: %s", f.problem ? std::to_wstring(*f.problem) : std::wstring(L"未知/unknown"));
  line += Fmt(L"  驱动/Driver: %s %s (%s, %s)", Opt(n.service), Opt(n.driverVersion), Opt(n.infPath), Opt(n.provider));
  return line;
}

}  // namespace

std::vector<std::wstring> UsbTreeLines(const std::vector<os::DeviceNodeFacts>& nodes) {
  std::map<std::wstring, size_t> byId;
  // Keys are upper-cased so that a parent id written in other case still matches. emplace keeps
  // the first index of a duplicated id, so later duplicates are never parents.
  for (size_t i = 0; i < nodes.size(); ++i) byId.emplace(text::Upper(nodes[i].instanceId), i);
  std::map<size_t, std::vector<size_t>> children;
  std::vector<size_t> roots;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto& parent = nodes[i].parentId;
    auto it = parent ? byId.find(text::Upper(*parent)) : byId.end();
    // A node becomes a root when it has no parent, when its parent is unlisted, or when it names
    // itself as parent.
    if (it == byId.end() || it->second == i) roots.push_back(i);
    else children[it->second].push_back(i);
  }
  // The sort is stable, so siblings with equal port numbers, such as the 0 of nodes without
  // location info, keep their list order.
  for (auto& [parent, list] : children)
    std::stable_sort(list.begin(), list.end(),
                     [&](size_t a, size_t b) { return PortNumber(nodes[a]) < PortNumber(nodes[b]); });
  // Controllers first, then whatever hangs loose (its parent was not listed).
  std::stable_partition(roots.begin(), roots.end(), [&](size_t i) {
    return text::Upper(nodes[i].instanceId).rfind(L"USB\\", 0) != 0;
  });

  std::vector<std::wstring> lines;
  std::vector<bool> shown(nodes.size(), false);
  std::function<void(size_t, int)> walk = [&](size_t i, int depth) {
    // shown keeps parent loops and duplicate visits from printing a node twice.
    if (shown[i] || depth > kMaxDepth) return;
    shown[i] = true;
    auto c = children.find(i);
    const bool hasChildren = c != children.end() && !c->second.empty();
    lines.push_back(std::wstring(static_cast<size_t>(depth) * 2, L' ') + (depth ? L"└ " : L"") +
                    NodeLine(nodes[i], hasChildren) + (nodes[i].present ? L"" : L"  [未插入/not present]"));
    if (hasChildren)
      for (size_t child : c->second) walk(child, depth + 1);
  };
  for (size_t r : roots) walk(r, 0);
  // Nodes caught in a parent loop have no root; they are listed rather than lost.
  for (size_t i = 0; i < nodes.size(); ++i) walk(i, 0);
  return lines;
}

std::wstring DevicesFileText() {
  std::wstring out = L"USB 设备树（控制器 → 集线器 → 端口 → 设备） / USB device tree (controller → hub → port → device)\r\n\r\n";
  // No list means the tree could not be read; an empty list means the system lists nothing.
  auto nodes = ReadUsbTree(nullptr);
  if (!nodes) return out + L"无法读取USB设备列表 / The USB device list could not be read\r\n";
  if (nodes->empty()) return out + L"系统未列出任何USB设备 / The system lists no USB device\r\n";
  for (const std::wstring& l : UsbTreeLines(*nodes)) out += l + L"\r\n";
  return out;
}

}  // namespace mendaro
