// The settings-file reader on fuzzed text, against a plain model of the syntax that ini_file.h
// describes. The input is "<section>\n<key>\n" and then the file. What must hold: the lookup
// finds exactly the value the model finds, cut to the buffer and terminated inside it; a lookup
// that finds nothing leaves the buffer as it was; a number is read only from a value found, and
// is the one the number rules of ini_file.h give for it (hexadecimal as "%X" reads it, decimal as
// atoi does), both wrapping at 32 bits.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ini_file.h"
#include "fuzz_support.h"

namespace {

// The value the syntax gives for section and key, or false.
bool Model_Find(const std::string& text, const std::string& section, const std::string& key, std::string* value) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
  bool inSection = false;
  for (const std::string& line : lines) {
    const size_t first = line.find_first_not_of(" \t");
    const bool bracket = first != std::string::npos && line[first] == '[';
    if (!inSection) {
      // Any line that holds the header opens the section, "junk [Config] junk" too; only a
      // bracket line ends it.
      inSection = line.find("[" + section + "]") != std::string::npos;
      continue;
    }
    if (bracket) return false;
    if (line.size() > key.size() + 1 && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
      *value = line.substr(key.size() + 1);
      return true;
    }
  }
  return false;
}

// The numbers read the first 199 characters of the value.
constexpr size_t kNumberText = 199;

bool Is_Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
int Digit(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

// The number of a value: blanks, an optional sign, (hexadecimal) an optional 0x before a digit,
// then digits up to the first other character; false without a digit. *beyond tells whether
// more than 32 bits were set.
bool Model_Number(std::string text, int base, uint32_t* number, bool* beyond) {
  text = text.substr(0, kNumberText);
  size_t i = 0;
  while (i < text.size() && Is_Blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      Digit(text[i + 2], 16) >= 0)
    i += 2;
  if (i >= text.size() || Digit(text[i], base) < 0) return false;
  uint64_t value = 0;
  *beyond = false;
  for (; i < text.size() && Digit(text[i], base) >= 0; ++i) {
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(Digit(text[i], base));
    if (value >> 32) *beyond = true;
    value &= 0xFFFFFFFFu;
  }
  *number = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  return true;
}

// Text up to the first line feed (and the NUL that ends a C string) from `at`; `at` moves past it.
std::string Take_Line(const uint8_t* data, size_t size, size_t* at) {
  std::string line;
  while (*at < size && data[*at] != '\n') line.push_back(static_cast<char>(data[(*at)++]));
  if (*at < size) ++*at;
  return line.substr(0, line.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  const std::string section = Take_Line(data, size, &at);
  const std::string key = Take_Line(data, size, &at);
  const std::string text(reinterpret_cast<const char*>(data) + at, size - at);
  Fuzz_Folder();
  const std::string path = Fuzz_Write("Setting.ini", data + at, size - at);

  std::string expected;
  const bool modelFound = Model_Find(text, section, key, &expected);
  for (size_t bufferSize : {size_t{1}, size_t{2}, size_t{16}, size_t{255}}) {
    // Exactly the size asked for, so that a byte written past it is a sanitizer report.
    std::unique_ptr<char[]> value(new char[bufferSize]);
    std::memset(value.get(), 0x5A, bufferSize);
    const bool found = Ini_Find_Value(path.c_str(), section.c_str(), key.c_str(), value.get(), bufferSize);
    FUZZ_CHECK(found == modelFound);
    if (found) {
      const size_t kept = std::min(expected.size(), bufferSize - 1);
      FUZZ_CHECK(std::memcmp(value.get(), expected.data(), kept) == 0);
      FUZZ_CHECK(value[kept] == '\0');
    } else {
      for (size_t i = 0; i < bufferSize; ++i) FUZZ_CHECK(value[i] == 0x5A);
    }
  }
  if (!section.empty() && !key.empty()) {
    uint32_t number = 0xA5A5A5A5, modelNumber = 0;
    bool beyond = false, modelBeyond = false;
    const bool isNumber = Ini_Get_Hex_Wide(path.c_str(), section.c_str(), key.c_str(), &number, &beyond);
    const bool modelIsNumber = modelFound && Model_Number(expected, 16, &modelNumber, &modelBeyond);
    FUZZ_CHECK(isNumber == modelIsNumber);
    if (isNumber) FUZZ_CHECK(number == modelNumber && beyond == modelBeyond);
    if (!isNumber) FUZZ_CHECK(number == 0xA5A5A5A5);
    uint32_t hex = 0xA5A5A5A5;
    FUZZ_CHECK(Ini_Get_Hex(path.c_str(), section.c_str(), key.c_str(), &hex) == isNumber && (!isNumber || hex == number));
    FUZZ_CHECK(Ini_Get_Hex_Default(section.c_str(), key.c_str(), 0x1234, path.c_str()) == (isNumber ? number : 0x1234u));
    int32_t decimal = 0x5A5A;
    uint32_t modelDecimal = 0;
    const bool isDecimal = Ini_Get_Int(path.c_str(), section.c_str(), key.c_str(), &decimal);
    FUZZ_CHECK(isDecimal == (modelFound && Model_Number(expected, 10, &modelDecimal, &modelBeyond)));
    FUZZ_CHECK(static_cast<uint32_t>(decimal) == (isDecimal ? modelDecimal : 0x5A5Au));
    char text16[16];
    std::memset(text16, 0x5A, sizeof text16);
    const bool got = Ini_Get_String_Default(section.c_str(), key.c_str(), text16, sizeof text16, "NA", path.c_str());
    FUZZ_CHECK(got == modelFound);
    FUZZ_CHECK(std::memchr(text16, '\0', sizeof text16) != nullptr);
    if (!got) FUZZ_CHECK(std::strcmp(text16, "NA") == 0);
  }
  return 0;
}
