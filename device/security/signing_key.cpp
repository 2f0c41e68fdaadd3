#include "security/signing_key.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "base/host_file.h"
#include "base/settings.h"
#include "security/ecdsa.h"

namespace {

int Hex_Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of Key= in the section: exactly 64 hex digits, blanks and a carriage return after it
// allowed.
bool Parse_Key(std::string_view text, std::string_view section, uint8_t key[32]) {
  bool inSection = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      inSection = line.size() == section.size() + 2 && line.substr(1, section.size()) == section && line.back() == ']';
      continue;
    }
    if (!inSection || line.substr(0, 4) != "Key=") continue;
    std::string_view hex = line.substr(4);
    if (hex.size() != 64) return false;
    for (size_t i = 0; i < 32; ++i) {
      const int hi = Hex_Digit(hex[2 * i]), lo = Hex_Digit(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) return false;
      key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
  }
  return false;
}

}  // namespace

void Signing_Key_Wipe(void* bytes, uint32_t length) { OPENSSL_cleanse(bytes, length); }

int Signing_Key_Load(uint32_t customer, uint8_t key[32]) {
  std::memset(key, 0, 32);
  HostFile file = Open_Input_File(SigningKeyFile, "rb");
  if (!file) return 0;
  // Checked on the open file, so the file read is the file checked.
  struct stat st = {};
  if (fstat(fileno(file.get()), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) != 0) return 0;
  const int64_t length = Host_File_Length(file.get());
  if (length <= 0 || length > SIGNING_KEY_FILE_MAX) return 0;
  std::vector<char> text(static_cast<size_t>(length));
  const bool read = std::fread(text.data(), 1, text.size(), file.get()) == text.size();
  const char* section = customer == CUSTOMER_TESK ? kSigningKeyQzTeskSection : kSigningKeyDefaultSection;
  const bool parsed = read && Parse_Key(std::string_view(text.data(), text.size()), section, key);
  Signing_Key_Wipe(text.data(), static_cast<uint32_t>(text.size()));
  if (parsed && P256_Scalar_In_Range(key)) return 1;
  Signing_Key_Wipe(key, 32);
  return 0;
}
