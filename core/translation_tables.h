// The three fixed tables that turn Chinese interface text into English.
//
// ExactTableA and ExactTableB match a whole text (case-sensitive), first matching row wins.
// FragmentTable replaces fragments inside a text, row after row in table order, each row
// working on the result of the rows before it; an empty English text deletes the fragment.
#pragma once

#include <span>

namespace mendaro {

struct TranslationRow {
  const wchar_t* chinese;
  const wchar_t* english;
};

std::span<const TranslationRow> ExactTableA();
std::span<const TranslationRow> ExactTableB();
std::span<const TranslationRow> FragmentTable();

}  // namespace mendaro
