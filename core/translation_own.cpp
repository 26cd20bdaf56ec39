// English forms of the program's own messages that the fixed tables do not hold. Each area
// keeps its rows in its own block.
#include "core/translation_tables.h"

namespace mendaro {

namespace {

const TranslationRow kOwnExact[] = {
    // --- repair-job guard
    {L"另一项修复正在进行，请稍候", L"Another repair is in progress. Please wait."},
};

const TranslationRow kOwnFragments[] = {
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
};

}  // namespace

std::span<const TranslationRow> OwnExactTable() { return kOwnExact; }
std::span<const TranslationRow> OwnFragmentTable() { return kOwnFragments; }

}  // namespace mendaro
