// UTF-16 <-> UTF-8 at the edge: the system keeps wide texts as WCHAR (two bytes); POSIX calls
// take UTF-8, so a wide path is converted only where a file or folder is opened.
#pragma once

#include <string>

#include "win32/win_types.h"

// Converts a NUL-terminated wide text; a null pointer gives an empty text. Unpaired surrogates
// become U+FFFD, so a broken name still opens as something visible rather than failing silently.
std::string Wide_To_Utf8(const WCHAR* text);
std::string Wide_To_Utf8(const std::u16string& text);
// Converts UTF-8; invalid or overlong sequences become U+FFFD.
std::u16string Utf8_To_Wide(const char* text);
std::u16string Utf8_To_Wide(const std::string& text);
