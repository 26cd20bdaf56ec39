// The one place a download that will be run is written: the tool's data folder, checked on
// every use, and a fresh file (an older one is deleted, never overwritten in place).
#pragma once

#include <string>

namespace mendaro {

// Makes sure the data folder is one the tool made (a planted folder or junction there is
// replaced, an untrusted folder above it refuses) and deletes an existing target. False
// with *why (English, for the log) when the folder cannot be trusted or the old file cannot
// be removed. target must be a file directly inside folder, the data folder.
bool PrepareDownloadTarget(const std::wstring& folder, const std::wstring& target, std::wstring* why);

}  // namespace mendaro
