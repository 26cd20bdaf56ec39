// The one place a download that will be run is written: the tool's data folder, checked on
// every use, and a fresh file (an older one is deleted, never overwritten in place).
#pragma once

#include <string>

namespace mendaro {

// Creates the data folder when missing and checks it; deletes an existing target. False with
// *why (English, for the log) when the folder is not safe to write into or the old file
// cannot be removed. target must be a file directly inside folder.
bool PrepareDownloadTarget(const std::wstring& folder, const std::wstring& target, std::wstring* why);

// True when the data folder is a real folder that only this program's side may write to.
bool DataFolderIsSafe(std::wstring* why);

}  // namespace mendaro
