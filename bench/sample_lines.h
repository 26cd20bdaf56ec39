// Lines of the kind a long repair writes, for the benchmarks.
#pragma once

#include <string>

namespace bench {

inline const wchar_t* const kSampleLines[] = {
    L"[Korvel Service] 当前状态：RUNNING，启动类型：自动",
    L"正在下载 kv 安装包...",
    L"kv 安装失败",
    L"pnputil -e",
    L"执行: cmd.exe /c sc query \"Korvel Service\"",
    L"ProgramData 目录可正常访问",
    L"检测到Norva5加密狗，正在下载 kv 安装包到 Mendaro 目录...",
    L"未找到 Beijing Dravik Corp（Norva4）相关的驱动",
    L"④ 安全软件检查：未检测到常见杀软/安全软件",
    L"C盘容量：总容量 476.9 GB，剩余 120.3 GB",
};
constexpr int kSampleCount = sizeof(kSampleLines) / sizeof(kSampleLines[0]);

inline std::wstring SampleLine(int i) {
  return std::wstring(kSampleLines[i % kSampleCount]) + L" #" + std::to_wstring(i);
}

}  // namespace bench
