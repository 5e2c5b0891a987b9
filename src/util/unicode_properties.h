// Unicode character properties behind the text helpers (text.h), for the few that GLib does not
// give: Alphabetic (including the Other_Alphabetic marks such as Indic vowel signs) or Numeric
// (general category Nd, Nl or No), Cased and Case_Ignorable, as the Unicode standard defines them.
// Internal to util; the rest of the program asks text.h.
#pragma once

namespace velmoxia::unicode {

[[nodiscard]] bool is_alphabetic_or_numeric(char32_t c);
[[nodiscard]] bool is_cased(char32_t c);
[[nodiscard]] bool is_case_ignorable(char32_t c);

}  // namespace velmoxia::unicode
