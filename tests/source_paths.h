// Where the checkout and its test data lie, for the native suites that read files of the
// repository (the report schema, data files, the page checker). Set when the tree is
// configured, in one generated source file: every other test file then compiles the same in
// any checkout, so the compiler cache serves a fresh clone.
#pragma once

namespace mendaro::testpaths {

const char* SourceDir();    // the checkout's top folder
const char* TestDataDir();  // tests/data

}  // namespace mendaro::testpaths
