// Reader of the settings file: one lookup of one key of one section per call. Each call reads
// the file anew, except while an IniLoadScope lives on the calling thread: then each file is read
// once, at its first lookup, and every later lookup of that load uses the same reading.
//
// Syntax of the file (this is what Setting.ini may contain):
// - A line ends at a line feed; a carriage return right before it belongs to the line end. A line
//   may be of any length and is always one line. A UTF-8 byte-order mark at the start of the file
//   is not part of the first line.
// - The section opens at the first line that holds "[" + section + "]" anywhere in it (case
//   matters). A bracket line is a line whose first character other than blanks and tabs is '[':
//   the next one ends the section and ends every lookup, whatever it holds. A '[' anywhere else on
//   a line (a value such as fw[1].bin) is ordinary text.
// - A key line begins in its first character with the key immediately followed by '=' (case
//   matters, no blanks). The value is everything behind the '=' up to the line end, copied as it
//   stands. A key line with an empty value does not count; the first one with a value wins.
// - Every other line is skipped; there is no comment syntax.
// Numbers are hexadecimal as scanf's "%X" reads them: leading white space, an optional sign, an
// optional 0x prefix, digits up to the first non-digit (464h is 0x464, -1 is 0xFFFFFFFF); more
// than eight digits keep the low 32 bits. A value that holds no number is treated as missing.
#pragma once

#include <cstddef>
#include <cstdint>

// No settings file comes near this size; a larger one is never read (every lookup finds nothing),
// so a huge file cannot exhaust the memory.
constexpr int64_t IniFileLimit = 16 * 1024 * 1024;

// True when `file` is over IniFileLimit. Within an IniLoadScope this is the load's one reading.
bool Ini_File_Too_Large(const char* file);

class IniLoadScope {
 public:
  IniLoadScope();
  ~IniLoadScope();
  IniLoadScope(const IniLoadScope&) = delete;
  IniLoadScope& operator=(const IniLoadScope&) = delete;
};

// True when the key was found with a non-empty value, which is copied into value, cut to
// size - 1 characters and terminated. False otherwise (also for size 0), value untouched.
bool Ini_Find_Value(const char* file, const char* section, const char* key, char* value, size_t size);
// The same lookup under the key files' own rule: a section opens only at a bracket line, so a
// comment that names a section ("; [Fallback] serves ...") opens none.
bool Ini_Find_Key_File_Value(const char* file, const char* section, const char* key, char* value, size_t size);

// The value as a hexadecimal number, or default_value when the key is missing or not a number.
uint32_t Ini_Get_Hex_Default(const char* section, const char* key, uint32_t default_value, const char* file);

// True when found (value copied, cut at the buffer); false when not found, and then default_value
// is copied into value (cut at the buffer likewise). A null or empty argument, or size below 1,
// is a programming error and stops the program with an assertion report.
bool Ini_Get_String_Default(const char* section, const char* key, char* value, int32_t size,
                            const char* default_value, const char* file);
// As Ini_Get_String_Default, but value is left untouched when the key is not found.
bool Ini_Get_String(const char* section, const char* key, char* value, int32_t size, const char* default_value,
                    const char* file);

// True when found and a number was read into out; false otherwise, out untouched.
bool Ini_Get_Hex(const char* file, const char* section, const char* key, uint32_t* out);
// As Ini_Get_Hex; *beyond32 tells whether the number had set bits above the low 32 kept in out.
bool Ini_Get_Hex_Wide(const char* file, const char* section, const char* key, uint32_t* out, bool* beyond32);
// As Ini_Get_Hex, but the number is decimal as atoi reads it (wrapping at 32 bits).
bool Ini_Get_Int(const char* file, const char* section, const char* key, int32_t* out);
int32_t Ini_Get_Int_Default(const char* section, const char* key, int32_t default_value, const char* file);
