#include "base/ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

constexpr size_t kLookupBuffer = 200;

// Reads one line without its line end; false at the end of the file (or on a read error).
bool Read_Line(std::FILE* f, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  return any;
}

bool Is_Bracket_Line(const std::string& line) {
  size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '[';
}

bool Is_Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int Hex_Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Parse_Hex(const char* p, uint32_t* out) {
  while (Is_Space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && Hex_Digit(p[2]) >= 0) p += 2;
  if (Hex_Digit(*p) < 0) return false;
  uint32_t value = 0;
  for (; Hex_Digit(*p) >= 0; ++p) value = (value << 4) | static_cast<uint32_t>(Hex_Digit(*p));
  *out = negative ? 0u - value : value;
  return true;
}

bool Parse_Decimal(const char* p, int32_t* out) {
  while (Is_Space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  *out = static_cast<int32_t>(negative ? 0u - value : value);
  return true;
}

void Copy_Cut(char* to, size_t size, const char* from, size_t length) {
  if (length > size - 1) length = size - 1;
  std::memcpy(to, from, length);
  to[length] = '\0';
}

}  // namespace

bool Ini_Find_Value(const char* file, const char* section, const char* key, char* value, size_t size) {
  if (!file || !section || !key || !value || size == 0) return false;
  const std::string section_pattern = std::string("[") + section + "]";
  const std::string key_pattern = std::string(key) + "=";

  HostFile f = Open_Input_File(file, "r");
  if (!f) return false;

  std::string line;
  bool first_line = true;
  bool in_section = false;
  while (Read_Line(f.get(), &line)) {
    if (first_line && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first_line = false;
    bool bracket = Is_Bracket_Line(line);
    if (!in_section) {
      in_section = bracket && line.find(section_pattern) != std::string::npos;
      continue;
    }
    if (bracket) return false;
    if (line.compare(0, key_pattern.size(), key_pattern) != 0) continue;
    if (line.size() == key_pattern.size()) continue;
    Copy_Cut(value, size, line.c_str() + key_pattern.size(), line.size() - key_pattern.size());
    return true;
  }
  return false;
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
  return Ini_Find_Value(file, section, key, value, static_cast<size_t>(size));
}

bool Ini_Get_String_Default(const char* section, const char* key, char* value, int32_t size,
                            const char* default_value, const char* file) {
  if (Ini_Get_String(section, key, value, size, default_value, file)) return true;
  Copy_Cut(value, static_cast<size_t>(size), default_value, std::strlen(default_value));
  return false;
}

bool Ini_Get_Hex(const char* file, const char* section, const char* key, uint32_t* out) {
  char text[kLookupBuffer];
  uint32_t number = 0;
  if (!out || !Ini_Find_Value(file, section, key, text, sizeof(text)) || !Parse_Hex(text, &number)) return false;
  *out = number;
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
