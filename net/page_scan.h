// Links in pages of the maker's sites, found by plain scans of their fixed shapes. Server
// text is never given to the standard library's regular expressions: their matcher recurses
// once per matched character, and one long attribute overflows the stack (a crash, not an
// error) of the elevated tool.
#pragma once

#include <string>
#include <vector>

namespace mendaro {

// The first attribute value href="https://…<keyword>…<extension>" of the page: the value runs
// to the next double quote, has at least one character between "https://" and the keyword
// and between the keyword and the extension, and ends with the extension (case-sensitive).
// Empty when there is none.
std::string FindHrefUrl(const std::string& page, const std::string& keyword,
                        const std::string& extension);

// Every link "/downloads/<stem>…<extension>" or "/assets/files/<stem>…<extension>" of the
// page, with or without "https://<host>" in front, in page order, each given from its first
// "/". A link runs over characters other than white space, quotes and angle brackets and ends
// at the last <extension> of that run, with at least one character after the stem.
std::vector<std::string> FindSiteDownloadPaths(const std::string& page, const std::string& stem,
                                               const std::string& extension);

}  // namespace mendaro
