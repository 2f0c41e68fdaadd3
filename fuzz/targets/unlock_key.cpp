// The unlock key file on fuzzed text. Byte 0 of the input is the client (bits 0-6 of
// NeedMathChallenge), the rest is the file. What must hold, from the key file's rules: the
// client's section (Client1 to Client3, Fallback for the clients above 3) opens at a bracket line
// that holds its header and ends at the next bracket line; each of MaskA, MulA, MaskB, MulB and
// Addend is the value of its first key line in the section that has one (key in the first column,
// '=' right behind it): blanks, an optional 0x, one to four hexadecimal digits, blanks, nothing
// else, and less than 255 characters in all. The constants load exactly when the client is not 0
// and all five are so; then they are those numbers. Nothing is printed.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "fuzz_support.h"
#include "target/unlock.h"

namespace {

// The value of key in the section, as the key file's syntax gives it, or false.
bool Model_Value(std::string_view text, const std::string& section, const std::string& key, std::string* value) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool inSection = false;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    const bool bracket = first != std::string::npos && line[first] == '[';
    if (!inSection) {
      inSection = bracket && line.find("[" + section + "]") != std::string::npos;
      continue;
    }
    if (bracket) return false;
    if (line.size() > key.size() + 1 && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
      // The value is text: a NUL byte ends it.
      *value = line.substr(key.size() + 1);
      value->resize(std::strlen(value->c_str()));
      return true;
    }
  }
  return false;
}

bool Model_Number(const std::string& text, uint16_t* out) {
  // Longer values are refused whole, padded or not.
  if (text.size() >= 255) return false;
  size_t p = text.find_first_not_of(" \t");
  if (p == std::string::npos) return false;
  if (text.compare(p, 2, "0x") == 0 || text.compare(p, 2, "0X") == 0) p += 2;
  const size_t digits = std::min(text.find_first_not_of("0123456789abcdefABCDEF", p), text.size()) - p;
  if (digits < 1 || digits > 4) return false;
  if (text.find_first_not_of(" \t", p + digits) != std::string::npos) return false;
  *out = static_cast<uint16_t>(std::stoul(text.substr(p, digits), nullptr, 16));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const uint8_t client = data[0] & 0x7F;
  Fuzz_Reset();
  std::strcpy(UnlockKeyFile, Fuzz_Write("unlock.key", data + 1, size - 1).c_str());
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  static const char* const kSections[] = {"Client1", "Client2", "Client3", "Fallback"};
  static const char* const kNames[] = {"MaskA", "MulA", "MaskB", "MulB", "Addend"};
  uint16_t expected[5] = {};
  bool valid = client != 0;
  for (int i = 0; i < 5 && valid; ++i) {
    std::string value;
    valid = Model_Value(text, kSections[client <= 3 ? client - 1 : 3], kNames[i], &value) &&
            Model_Number(value, &expected[i]);
  }
  UnlockConstants k;
  std::memset(&k, 0x5A, sizeof k);
  const int got = Unlock_Load_Constants(client, &k);
  FUZZ_CHECK(got == (valid ? 1 : 0));
  if (valid) {
    FUZZ_CHECK(k.MaskA == expected[0] && k.MulA == expected[1] && k.MaskB == expected[2] && k.MulB == expected[3] &&
               k.Addend == expected[4]);
  }
  FUZZ_CHECK(Fuzz_Printed().empty());
  return 0;
}
