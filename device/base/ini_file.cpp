/*
 * Looks up one key of one section in a settings file and turns its value into text or a number.
 * Each lookup gets the whole file through File_Text, which reads it anew each time unless an
 * IniLoadScope is live on the thread. In that case the first reading of each path is stored in a
 * thread-local map and reused until the outermost scope ends. Find_Value walks the text line by
 * line: it opens the section, stops at the next bracket line and copies the first non-empty value.
 * The hex and decimal getters parse that copy.
 */
#include "base/ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/hex_digit.h"
#include "base/host_file.h"

// Always on, also in release builds: a bad argument here is a bug in the caller, and going on
// would write through a null pointer.
#define INI_REQUIRE(condition)                                                                    \
  do {                                                                                            \
    if (!(condition)) {                                                                           \
      std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", #condition, "IniFile", __LINE__); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)

namespace {

// Values longer than 199 characters are cut here, since Copy_Cut keeps size - 1, so digits beyond
// that are never parsed.
constexpr size_t kLookupBuffer = 200;

// The files read while an IniLoadScope lives on this thread; a missing file is kept as absent.
struct ReadFile {
  bool Present = false;
  bool TooLarge = false;  // over IniFileLimit: not read, every lookup finds nothing
  std::string Text;
};
// Count of live IniLoadScope objects on this thread; nested scopes share one map.
thread_local int gLoadScopes = 0;
thread_local std::map<std::string, ReadFile> gReadFiles;

// The whole file in one read loop; not present when it cannot be opened or is too large, which
// is told from its length before anything is read (and again while reading, for a file that
// grows meanwhile). A read error ends the text where it happened, as the end of the file would.
void Read_Whole(const char* file, ReadFile* read) {
  HostFile f = Open_Input_File(file, "rb");
  if (!f) return;
  const int64_t length = Host_File_Length(f.get());
  if (length < 0) return;
  // The length is checked before any read, so an oversized file takes no memory; Present stays
  // false, so every lookup finds nothing.
  read->TooLarge = length > IniFileLimit;
  if (read->TooLarge) return;
  char chunk[64 * 1024];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    // A file that grew past the limit after its length was taken is dropped whole rather than cut
    // at the limit.
    if (read->Text.size() + got > static_cast<uint64_t>(IniFileLimit)) {
      read->TooLarge = true;
      read->Text.clear();
      return;
    }
    read->Text.append(chunk, got);
  }
  // Reached at the end of the file or on a read error; either way the text read so far becomes the
  // file's text.
  read->Present = true;
}

// Outside a scope the reading goes into the caller's `own` and lives only as long as it. Inside a
// scope the map is keyed on the path text, so one file under two spellings is read twice. A
// missing file is stored as absent and is not tried again within the scope.
const ReadFile& File_Text(const char* file, ReadFile* own) {
  if (gLoadScopes == 0) {
    Read_Whole(file, own);
    return *own;
  }
  auto [at, added] = gReadFiles.try_emplace(file);
  if (added) Read_Whole(file, &at->second);
  return at->second;
}

// The next line of `text` from `*pos` without its line end; false at the end of the text.
bool Next_Line(const std::string& text, size_t* pos, std::string_view* line) {
  // A position past the last line feed yields no line, so text ending in "\n" has no empty last
  // line.
  if (*pos >= text.size()) return false;
  const size_t end = text.find('\n', *pos);
  if (end == std::string::npos) {
    *line = std::string_view(text).substr(*pos);
    *pos = text.size();
    return true;
  }
  *line = std::string_view(text).substr(*pos, end - *pos);
  // Only a carriage return before a line feed is removed; a last line without a line feed keeps a
  // trailing '\r'.
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  *pos = end + 1;
  return true;
}

bool Is_Bracket_Line(std::string_view line) {
  size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line[first] == '[';
}
bool Is_Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// *beyond32 tells whether a digit set bits above the low 32 that are kept.
bool Parse_Hex(const char* p, uint32_t* out, bool* beyond32) {
  while (Is_Space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The prefix is skipped only when a hex digit follows it, so "0x" alone reads as 0, with 'x'
  // ending the digits.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && Hex_Digit(p[2]) >= 0) p += 2;
  if (Hex_Digit(*p) < 0) return false;
  uint32_t value = 0;
  bool beyond = false;
  for (; Hex_Digit(*p) >= 0; ++p) {
    // Checked before each shift: a set top nibble is about to be shifted out. E.g. "123456789"
    // sets beyond and keeps 0x23456789.
    beyond = beyond || (value >> 28) != 0;
    value = (value << 4) | static_cast<uint32_t>(Hex_Digit(*p));
  }
  *out = negative ? 0u - value : value;
  *beyond32 = beyond;
  return true;
}

bool Parse_Decimal(const char* p, int32_t* out) {
  while (Is_Space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  uint32_t value = 0;
  // Accumulation wraps modulo 2^32, and the cast maps the result to int32_t, so "4294967295" ends
  // as -1.
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  *out = static_cast<int32_t>(negative ? 0u - value : value);
  return true;
}

void Copy_Cut(char* to, size_t size, const char* from, size_t length) {
  // size must be at least 1: Find_Value refuses size 0, and Ini_Get_String requires size > 0
  // before Ini_Get_String_Default copies.
  if (length > size - 1) length = size - 1;
  std::memcpy(to, from, length);
  to[length] = '\0';
}

bool Find_Value(const char* file, const char* section, const char* key, char* value, size_t size,
                bool headerAnywhere) {
  if (!file || !section || !key || !value || size == 0) return false;
  const std::string section_pattern = std::string("[") + section + "]";
  const std::string key_pattern = std::string(key) + "=";

  ReadFile own;
  const ReadFile& read = File_Text(file, &own);
  if (!read.Present) return false;

  std::string_view line;
  size_t pos = 0;
  bool first_line = true;
  bool in_section = false;
  while (Next_Line(read.Text, &pos, &line)) {
    // Only the first line can lose a byte-order mark; a mark on a later line stays part of that
    // line.
    if (first_line && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    first_line = false;
    if (!in_section) {
      // Even under the bracket-line rule, the pattern need not follow the first bracket: "[A]
      // [Config]" opens Config.
      in_section = (headerAnywhere || Is_Bracket_Line(line)) && line.find(section_pattern) != std::string_view::npos;
      continue;
    }
    // The first bracket line after the opening ends the search, so a later section of the same
    // name is never looked at.
    if (Is_Bracket_Line(line)) return false;
    if (line.substr(0, key_pattern.size()) != key_pattern) continue;
    if (line.size() == key_pattern.size()) continue;
    Copy_Cut(value, size, line.data() + key_pattern.size(), line.size() - key_pattern.size());
    return true;
  }
  return false;
}

}  // namespace

// Whatever else the line holds: "junk [Config] junk" opens the section too.
bool Ini_Find_Value(const char* file, const char* section, const char* key, char* value, size_t size) {
  return Find_Value(file, section, key, value, size, true);
}

bool Ini_Find_Key_File_Value(const char* file, const char* section, const char* key, char* value, size_t size) {
  return Find_Value(file, section, key, value, size, false);
}

bool Ini_File_Too_Large(const char* file) {
  if (!file) return false;
  ReadFile own;
  return File_Text(file, &own).TooLarge;
}

IniLoadScope::IniLoadScope() { ++gLoadScopes; }

IniLoadScope::~IniLoadScope() {
  // Only the outermost scope clears the map, so an inner scope ending keeps the readings of the
  // outer load.
  if (--gLoadScopes == 0) gReadFiles.clear();
}

uint32_t Ini_Get_Hex_Default(const char* section, const char* key, uint32_t default_value, const char* file) {
  uint32_t number = default_value;
  Ini_Get_Hex(file, section, key, &number);
  return number;
}

bool Ini_Get_String(const char* section, const char* key, char* value, int32_t size, const char* default_value,
                    const char* file) {
  INI_REQUIRE(section != nullptr && section[0] != '\0');
  INI_REQUIRE(key != nullptr && key[0] != '\0');
  INI_REQUIRE(value != nullptr);
  INI_REQUIRE(size > 0);
  INI_REQUIRE(file != nullptr && file[0] != '\0');
  INI_REQUIRE(default_value != nullptr);
  // size is already known to be positive, so the cast to size_t cannot wrap.
  return Ini_Find_Value(file, section, key, value, static_cast<size_t>(size));
}

bool Ini_Get_String_Default(const char* section, const char* key, char* value, int32_t size,
                            const char* default_value, const char* file) {
  if (Ini_Get_String(section, key, value, size, default_value, file)) return true;
  // Also reached for a missing file or a key with an empty value, since both count as not found.
  Copy_Cut(value, static_cast<size_t>(size), default_value, std::strlen(default_value));
  return false;
}

bool Ini_Get_Hex(const char* file, const char* section, const char* key, uint32_t* out) {
  bool beyond32 = false;
  return Ini_Get_Hex_Wide(file, section, key, out, &beyond32);
}

bool Ini_Get_Hex_Wide(const char* file, const char* section, const char* key, uint32_t* out, bool* beyond32) {
  char text[kLookupBuffer];
  uint32_t number = 0;
  bool beyond = false;
  // out and beyond32 are written only on success, so the callers' defaults survive a missing key
  // or a value without digits.
  if (!out || !beyond32 || !Ini_Find_Value(file, section, key, text, sizeof(text)) ||
      !Parse_Hex(text, &number, &beyond))
    return false;
  *out = number;
  *beyond32 = beyond;
  return true;
}

bool Ini_Get_Int(const char* file, const char* section, const char* key, int32_t* out) {
  char text[kLookupBuffer];
  int32_t number = 0;
  if (!out || !Ini_Find_Value(file, section, key, text, sizeof(text)) || !Parse_Decimal(text, &number)) return false;
  *out = number;
  return true;
}

int32_t Ini_Get_Int_Default(const char* section, const char* key, int32_t default_value, const char* file) {
  int32_t number = default_value;
  Ini_Get_Int(file, section, key, &number);
  return number;
}
