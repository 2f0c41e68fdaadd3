// The signing key file on fuzzed text. Byte 0 of the input picks the customer (bit 0: the one
// that signs with the second key) and whether group and others may read the file (bit 1); the
// rest is the file. What must hold, from the key file's rules: the key is the value of the first
// Key= line of the customer's section ([SigningKeyDefault] or [SigningKeyQzTesk], a line that
// holds only the header, blanks behind it allowed), exactly 64 hexadecimal digits with blanks or
// a carriage return behind them, a big-endian P-256 private key in [1, n-1]; every other file,
// one of more than 64 KB and one that others may read give 0 with the key zeroed. Nothing is
// printed.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "fuzz_support.h"
#include "security/signing_key.h"

namespace {

// The order of the P-256 group, big-endian.
constexpr uint8_t kOrder[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key the rules give, or false.
bool Model_Key(std::string_view text, const std::string& section, uint8_t key[32]) {
  bool inSection = false;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!line.empty() && std::string_view(" \t\r").find(line.back()) != std::string_view::npos) line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inSection = line == "[" + section + "]";
      continue;
    }
    if (!inSection || line.compare(0, 4, "Key=") != 0) continue;
    if (line.size() != 4 + 64) return false;
    for (size_t i = 0; i < 32; ++i) {
      const int hi = Hex(line[4 + 2 * i]), lo = Hex(line[5 + 2 * i]);
      if (hi < 0 || lo < 0) return false;
      key[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    const uint8_t zero[32] = {};
    return std::memcmp(key, zero, 32) != 0 && std::memcmp(key, kOrder, 32) < 0;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const bool second = data[0] & 1;
  const bool othersRead = data[0] & 2;
  Fuzz_Reset();
  const std::string path = Fuzz_Write("signing.key", data + 1, size - 1);
  chmod(path.c_str(), othersRead ? 0640 : 0600);
  std::strcpy(SigningKeyFile, path.c_str());

  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  uint8_t expected[32] = {};
  const bool valid = !othersRead && text.size() <= 0x10000 &&
                     Model_Key(text, second ? "SigningKeyQzTesk" : "SigningKeyDefault", expected);
  uint8_t key[32];
  std::memset(key, 0x5A, sizeof key);
  const int got = Signing_Key_Load(second ? CUSTOMER_TESK : 3, key);
  FUZZ_CHECK(got == (valid ? 1 : 0));
  if (valid) {
    FUZZ_CHECK(std::memcmp(key, expected, 32) == 0);
  } else {
    const uint8_t zero[32] = {};
    FUZZ_CHECK(std::memcmp(key, zero, 32) == 0);
  }
  FUZZ_CHECK(Fuzz_Printed().empty());
  return 0;
}
