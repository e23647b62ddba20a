#pragma once
// UTF-8 handling, Unicode white space, and the name folding and comparison keys.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelloria::text {

bool is_valid_utf8(std::string_view bytes);
// Replaces each invalid sequence (maximal subpart) by one U+FFFD; valid input comes back as is.
std::string lossy(std::string_view bytes);
// Decodes the character at `pos` of valid UTF-8, advancing `pos` past it.
char32_t next_char(std::string_view valid, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Counts and cuts in characters (code points) of valid UTF-8.
std::size_t char_count(std::string_view valid);
std::string_view first_chars(std::string_view valid, std::size_t n);
// Largest index <= i that starts a character (or is the end).
std::size_t floor_char_boundary(std::string_view valid, std::size_t i);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// ECMAScript WhiteSpace and LineTerminator (what String.prototype.trim removes).
bool is_ecma_whitespace(char32_t c);
std::string_view trim(std::string_view valid);       // White_Space at both ends
std::string_view trim_ecma(std::string_view valid);  // ECMAScript set at both ends

std::string nfkc(std::string_view valid);
// Full Unicode lowercase mapping, language-independent, with the final-sigma rule.
std::string to_lower(std::string_view valid);
// Comparison key of the workspace store: lowercase of the NFKC form.
std::string component_key(std::string_view valid);
// Runs of White_Space collapsed to one space and trimmed: any text made one line.
std::string collapse_white_space(std::string_view valid);
// Name folding: runs of White_Space collapsed to one space and trimmed, then NFKC, then
// lowercase. Two names are the same when their folds are equal.
std::string fold(std::string_view valid);

}  // namespace pelloria::text
