/*
 * Implements a challenge-response unlock: a per-client key of five 16-bit numbers is read from an
 * INI-style file, the device hands out pseudo-random challenges, and a correct answer sets the
 * unlock counter to a fresh nonzero serial while a wrong one sets it to 0. A counter of 0 means
 * locked, and Unlock_Refuses then turns away the request kinds marked in LockedRefuses. With
 * Client 0 no key is loaded and no answer is checked.
 */
#include "sim_unlock.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "protocol/vendor_requests.h"

namespace sim {
namespace {

constexpr const char* SECTIONS[4] = {"Client1", "Client2", "Client3", "Fallback"};
constexpr const char* KEYS[5] = {"MaskA", "MulA", "MaskB", "MulB", "Addend"};

// blanks, an optional 0x, one to four hexadecimal digits, blanks
bool Key_Value(const std::string& text, uint16_t* out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // The 0x prefix is skipped only when a character follows the 0, so a lone 0 parses as the digit
  // zero, while 0x with no digits fails.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint32_t v = 0;
  int digits = 0;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    char c = text[i];
    // OR-ing 0x20 lowercases A-F, so both cases convert alike.
    v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Five or more digits fail, e.g. 0x12345, so the value always fits 16 bits; any trailing text
  // other than blanks also fails.
  if (digits < 1 || digits > 4 || i != text.size()) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// The section opens at the first bracket line holding "[name]" and ends at the next bracket
// line; a key line starts with the key and '=' in its first column; the first non-empty value
// counts.
bool Find_Value(const std::string& text, const std::string& section, const std::string& key, std::string* value) {
  std::istringstream in(text);
  std::string line;
  bool inside = false, opened = false;
  const std::string head = "[" + section + "]";
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '[') {
      // A bracket line after the section has opened ends the search without a value.
      if (inside) return false;
      // Only the first bracket line that contains [name] anywhere in it opens the section.
      if (!opened && line.find(head) != std::string::npos) inside = opened = true;
      continue;
    }
    // The '=' test keeps a key from matching a longer name, e.g. MaskA does not match MaskAB=; a
    // key indented by blanks is not found.
    if (inside && line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
      *value = line.substr(key.size() + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

uint16_t Unlock_Key_Answer(const UnlockKey& k, uint16_t challenge) {
  uint32_t x = challenge;
  // Three rounds, each cut to 16 bits; the 32-bit sum may wrap, but wrapping leaves the low 16
  // bits unchanged.
  for (int round = 0; round < 3; ++round) x = ((x & k.MaskA) * k.MulA + (x & k.MaskB) * k.MulB + k.Addend) & 0xFFFF;
  return static_cast<uint16_t>(x);
}

bool Read_Unlock_Key(const std::string& path, uint8_t client, UnlockKey* key, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read unlock key file " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Clients 1 to 3 use their own section; every other number, including 0, uses Fallback.
  const std::string section = SECTIONS[client >= 1 && client <= 3 ? client - 1 : 3];
  uint16_t v[5];
  for (int i = 0; i < 5; ++i) {
    std::string s;
    // The whole text is searched again for each of the five keys; the first one absent or
    // malformed ends the read with an error naming it.
    if (!Find_Value(text.str(), section, KEYS[i], &s) || !Key_Value(s, &v[i])) {
      *error = "unlock key file " + path + ": [" + section + "] " + KEYS[i] + " missing or not a 16-bit number";
      return false;
    }
  }
  *key = {v[0], v[1], v[2], v[3], v[4]};
  return true;
}

bool Unlock_Load_Key(UnlockExchange& u, const std::string& key_file, std::string* error) {
  const char* missing = nullptr;
  if (u.Client == 0 && u.LockedRefuses) missing = "LockedRefuses needs UnlockClient";
  else if (u.Client != 0 && key_file.empty()) missing = "UnlockClient needs UnlockKeyFile";
  if (missing) {
    *error = missing;
    return false;
  }
  // Client 0 needs no key, so only the settings check applies.
  return u.Client == 0 || Read_Unlock_Key(key_file, u.Client, &u.Key, error);
}

void Unlock_Power_On(UnlockExchange& u, uint16_t counter, int device_number) {
  u.Counter = counter;
  // Serial starts at the stored counter and is the base for the next serial a correct answer
  // assigns.
  u.Serial = counter;
  u.ChallengeOut = false;
  u.Challenge = 0;
  // The seed depends only on the device number, so each device's challenges repeat from run to
  // run.
  u.Rng = 0x9E3779B9u ^ static_cast<uint32_t>(device_number) * 0x85EBCA6Bu;
}

bool Unlock_Refuses(const UnlockExchange& u, RequestKind kind) {
  // Nothing is refused without a client or while the counter is nonzero; otherwise the bit
  // numbered by kind in LockedRefuses decides.
  if (u.Client == 0 || u.Counter != 0) return false;
  return (u.LockedRefuses >> static_cast<unsigned>(kind)) & 1;
}

Outcome Unlock_Request(UnlockExchange& u, RequestKind kind, const usb::SetupPacket& s, uint8_t* data, uint32_t* got) {
  // A wrong length stalls every request kind; otherwise the full length is reported as
  // transferred.
  if (s.Length != CMD_MATH_CHLG_LENGTH) return Outcome::Stall;
  *got = s.Length;
  const bool checks = u.Client != 0;
  switch (kind) {
    case RequestKind::MathChlgSts:
      // The counter goes out big-endian in two bytes.
      data[0] = static_cast<uint8_t>(u.Counter >> 8);
      data[1] = static_cast<uint8_t>(u.Counter);
      return Outcome::Ok;
    case RequestKind::MathChlgRead:
      if (!checks) {
        data[0] = data[1] = 0;
        return Outcome::Ok;
      }
      // Shifts and XORs the state, then takes bits 8 to 23 as the challenge.
      u.Rng ^= u.Rng << 13;
      u.Rng ^= u.Rng >> 17;
      u.Rng ^= u.Rng << 5;
      u.Challenge = static_cast<uint16_t>(u.Rng >> 8);
      u.ChallengeOut = true;
      data[0] = static_cast<uint8_t>(u.Challenge >> 8);
      data[1] = static_cast<uint8_t>(u.Challenge);
      return Outcome::Ok;
    case RequestKind::MathChlgExam: {
      if (!checks) return Outcome::Ok;
      const uint16_t v = static_cast<uint16_t>(data[0] << 8 | data[1]);
      // The flag is cleared before the comparison, so after a wrong answer a retry needs a new
      // challenge.
      if (u.ChallengeOut) {
        u.ChallengeOut = false;  // one answer per challenge
        if (v == Unlock_Key_Answer(u.Key, u.Challenge)) {
          // The serial steps up to 0xFFFF and then wraps to 1, never 0: 0xFFFF % 0xFFFF + 1 = 1,
          // so a correct answer always unlocks.
          u.Serial = static_cast<uint16_t>(u.Serial % 0xFFFF + 1);
          u.Counter = u.Serial;
        } else {
          u.Counter = 0;
        }
      } else if (u.Counter != 0 && v == u.Counter) {
        u.Counter = 0;
      }
      return Outcome::Ok;
    }
    default:
      return Outcome::Stall;
  }
}

}  // namespace sim
