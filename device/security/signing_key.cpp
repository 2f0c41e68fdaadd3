#include "security/signing_key.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/hex_digit.h"
#include "base/host_file.h"
#include "base/secret_memory.h"
#include "base/settings.h"
#include "security/ecdsa.h"

namespace {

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
  // The file's text holds the keys until it is wiped; the caller holds its own scope for key.
  SecretMemoryScope noCore;
  std::memset(key, 0, 32);
  // Read with plain reads into one buffer that is wiped: a stdio buffer would keep the key's
  // text in freed memory.
  const int fd = Open_Input_Descriptor(SigningKeyFile);
  if (fd < 0) return 0;
  // Checked on the open file, so the file read is the file checked. A file that others may
  // write is as unsafe as one they may read: it may hold a key of theirs. So is one that another
  // user owns, whatever its mode: its owner may change it at any time, and root reads it anyway.
  struct stat st = {};
  constexpr mode_t kOthers = S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & kOthers) != 0 || st.st_size <= 0 ||
      st.st_size > SIGNING_KEY_FILE_MAX) {
    close(fd);
    return 0;
  }
  std::vector<char> text(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  const char* section = customer == CUSTOMER_TESK ? kSigningKeyQzTeskSection : kSigningKeyDefaultSection;
  const bool parsed = got == text.size() && Parse_Key(std::string_view(text.data(), text.size()), section, key);
  Signing_Key_Wipe(text.data(), static_cast<uint32_t>(text.size()));
  if (parsed && P256_Scalar_In_Range(key)) return 1;
  Signing_Key_Wipe(key, 32);
  return 0;
}
