// English forms of the program's own messages that the fixed tables do not hold. Each area
// keeps its rows in its own block.
#include "core/translation_tables.h"

namespace mendaro {

namespace {

const TranslationRow kOwnExact[] = {
    // --- repair-job guard
    {L"另一项修复正在进行，请稍候", L"Another repair is in progress. Please wait."},
    // --- one-click runtime repair
    {L"Windows 7 SP1 已安装（或已提交），请先重启电脑，然后再运行一键修复Norva5。",
     L"Windows 7 SP1 is installed (or staged). Reboot, then run Norva5 repair again."},
    // --- log collection
    {L"正在生成日志压缩包...", L"Creating the log archive..."},
    // --- the support page of a log collection
    {L"正在生成支持页面 index.html", L"Creating the support page index.html"},
    // --- start-up installer preparation
    {L"当前网络离线，无法自动下载所需安装包",
     L"The network is offline; the required packages cannot be downloaded automatically"},
    {L"kv 安装包下载完成", L"KV installer downloaded"},
    {L"检测到Norva4加密狗且驱动目录已存在，初始化完成",
     L"Norva4 dongle detected and its driver folder exists. Initialization completed"},
};

const TranslationRow kOwnFragments[] = {
    // --- the repair log's one notice that it cannot write (the folder's state follows)
    {L"日志文件夹不可用，日志未写入: ", L"The log folder cannot be used; nothing is logged: "},
    {L"(是重解析点（联接或链接）)", L"(a reparse point: junction or link)"},
    {L"(所有者不是系统或管理员)", L"(not owned by SYSTEM or the administrators)"},
    {L"(无法读取所有者)", L"(owner unreadable)"},
    {L"(不是文件夹)", L"(not a folder)"},
    {L"(无法创建)", L"(cannot be created)"},
    // --- a program refused because it is not the one expected (the name follows)
    {L"（不是预期的程序：产品名 ", L" (not the expected program: product name "},
    {L"（不是预期的程序：原始文件名 ", L" (not the expected program: original file name "},
    {L"无法创建受保护的运行目录，未运行: ", L"No protected folder could be made to run it from; not run: "},
    // --- the update put in place
    {L"新版本已就位，请手动启动: ", L"The new version is in place; start it yourself: "},
    {L"无法替换程序文件，已保留当前版本: ", L"The program file could not be replaced; this version was kept: "},
    // --- downloads stopped at a limit (the limit between the two fragments)
    {L"下载超过大小上限 ", L"Download stopped: over the size limit of "},
    {L" MB，已停止", L" MB"},
    {L"下载超过时间上限 ", L"Download stopped: over the time limit of "},
    {L" 分钟，已停止", L" minutes"},
    // --- zip archives (the variable part follows the fragment)
    {L"压缩包条目不安全，已拒绝: ", L"Unsafe archive entry refused: "},
    {L"（含 ..）", L" (contains ..)"},
    {L"（绝对路径）", L" (absolute path)"},
    {L"（含盘符）", L" (drive letter)"},
    {L"（含冒号（备用数据流））", L" (colon: alternate data stream)"},
    {L"（含非法字符）", L" (invalid character)"},
    {L"（以点或空格结尾）", L" (ends with a dot or blank)"},
    {L"（系统保留设备名）", L" (reserved device name)"},
    {L"（名称为空）", L" (empty name)"},
    {L"（含 % 或 !）", L" (contains % or !)"},
    {L"压缩包条目过多（超过 ", L"Too many archive entries (over "},
    {L" 个），已拒绝", L"); refused"},
    {L"压缩包条目名称过长，已拒绝", L"Archive entry name too long; refused"},
    {L"压缩包已损坏或不是 zip 文件: ", L"The archive is damaged or not a zip file: "},
    {L"压缩包已损坏: 无法读取条目信息", L"The archive is damaged: an entry cannot be read"},
    {L"压缩包条目已加密，不支持: ", L"Encrypted archive entry not supported: "},
    {L"压缩包条目的压缩方式不支持: ", L"Unsupported compression method in archive entry: "},
    {L"压缩包条目数据损坏: ", L"Archive entry data damaged: "},
    {L"压缩包条目重复: ", L"Duplicate archive entry: "},
    {L"解压内容超过上限 ", L"Unpacked contents exceed the limit of "},
    {L" MB，已中止: ", L" MB; stopped: "},
    {L"无法打开压缩包: ", L"Cannot open the archive: "},
    {L"无法创建压缩包: ", L"Cannot create the archive: "},
    {L"写入压缩包失败: ", L"Failed to write the archive: "},
    {L"要压缩的目录不存在: ", L"The folder to pack does not exist: "},
    {L"无法读取目录: ", L"Cannot read the folder: "},
    {L"无法读取文件: ", L"Cannot read the file: "},
    {L"写入文件失败: ", L"Failed to write the file: "},
    {L"创建目录失败: ", L"Failed to create the folder: "},
    {L"无法替换目标目录: ", L"Cannot replace the destination folder: "},
    {L"（错误 ", L" (error "},
    {L"（方式 ", L" (method "},
    // --- vlock/vguard before the runtime install (the service name comes first)
    {L"] 未能解析 STATE，跳过停止操作", L"] STATE could not be read; not stopped"},
    {L"] 已停止，继续下一步", L"] stopped; continuing"},
    {L"] 处于 STOP_PENDING（服务可能已转内核）", L"] is STOP_PENDING (the service may have moved to the kernel)"},
    {L"（非 RUNNING/STOPPED，尝试停止）", L" (neither RUNNING nor STOPPED; trying to stop it)"},
    {L"] 停止后 STATE : ", L"] STATE after stopping : "},
    {L"异常：检测到 vlock/vguard 处于 STOP_PENDING（服务可能已转内核），请先重启电脑后再安装 kv；本次仍继续尝试安装",
     L"Problem: vlock/vguard is STOP_PENDING (the service may have moved to the kernel). Reboot before installing KV; trying the install anyway"},
    // --- log collection (the variable part follows the fragment)
    {L"程序所在目录不可写（", L"The program's folder is not writable ("},
    {L"），日志改为收集到 ", L"); collecting the logs into "},
    {L"无法创建日志收集目录: ", L"Cannot create the log collection folder: "},
    {L"，日志收集失败", L"; logs not collected"},
    {L"日志压缩包生成失败：", L"The log archive could not be created: "},
    {L"请直接发送日志文件夹: ", L"Please send the log folder instead: "},
    {L"压缩包: ", L"Archive: "},
    {L"未能打包（文件被占用或无法读取）: ", L"Not packed (file in use or unreadable): "},
    {L"压缩包内容校验失败: ", L"Archive check failed: "},
    // --- the support page of a log collection (the Win32 code follows)
    {L"支持页面 index.html 写入失败", L"The support page index.html could not be written"},
    // --- the protected work area and the checked deletes and copies
    {L"已重新设置文件夹权限（仅 SYSTEM 和管理员可写）: ",
     L"Folder permissions reset (only SYSTEM and Administrators may write): "},
    {L"不可信的文件夹已移到一旁并重新创建: ", L"Untrusted folder moved aside and made anew: "},
    {L"文件夹不可信，未删除其中的文件: ", L"Folder not trusted; its files were not deleted: "},
    {L"权限允许其他用户写入", L"other users may write to it"},
    {L"文件是链接（硬链接或重解析点），已拒绝: ", L"The file is a link (hard link or reparse point); refused: "},
    {L"本地Norva4驱动压缩包不是厂商的原始文件，改为下载: ",
     L"The local Norva4 driver package is not the maker's original; downloading instead: "},
    {L"未复制（链接或重解析点）: ", L"Not copied (link or reparse point): "},
};

}  // namespace

std::span<const TranslationRow> OwnExactTable() { return kOwnExact; }
std::span<const TranslationRow> OwnFragmentTable() { return kOwnFragments; }

}  // namespace mendaro
