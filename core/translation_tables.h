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

// Texts this program adds to the fixed tables (core/translation_own.cpp): whole messages,
// matched after the two exact tables, and fragments of messages with variable parts,
// replaced before the fixed fragments so that a whole phrase wins over its words.
std::span<const TranslationRow> OwnExactTable();
std::span<const TranslationRow> OwnFragmentTable();

}  // namespace mendaro
