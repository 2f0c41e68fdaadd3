// The unlock exchange as the device's firmware (and its ROM code) runs it.
//
// The device is locked while its counter is 0. Reading the challenge draws a new one; the next
// answer either unlocks the device (it gives the counter its next value, 1 to 0xFFFF) or, when
// wrong, leaves it locked. An answer with no challenge outstanding that equals the non-zero
// counter is the request to lock. Only a device with an UnlockClient checks answers; without one
// the requests are taken and the counter reads 0. While locked, the requests named in
// LockedRefuses stall.
#include <cctype>
#include <fstream>
#include <sstream>

#include "protocol/vendor_requests.h"
#include "sim_device.h"

namespace sim {
namespace {

constexpr const char* kSections[4] = {"Client1", "Client2", "Client3", "Fallback"};
constexpr const char* kKeys[5] = {"MaskA", "MulA", "MaskB", "MulB", "Addend"};

// blanks, an optional 0x, one to four hexadecimal digits, blanks
bool Key_Value(const std::string& text, uint16_t* out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint32_t v = 0;
  int digits = 0;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    char c = text[i];
    v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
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
      if (inside) return false;
      if (!opened && line.find(head) != std::string::npos) inside = opened = true;
      continue;
    }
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
  const std::string section = kSections[client >= 1 && client <= 3 ? client - 1 : 3];
  uint16_t v[5];
  for (int i = 0; i < 5; ++i) {
    std::string s;
    if (!Find_Value(text.str(), section, kKeys[i], &s) || !Key_Value(s, &v[i])) {
      *error = "unlock key file " + path + ": [" + section + "] " + kKeys[i] + " missing or not a 16-bit number";
      return false;
    }
  }
  *key = {v[0], v[1], v[2], v[3], v[4]};
  return true;
}

bool Device::Load_Unlock_Key(std::string* error) {
  std::string e;
  auto fail = [&](const std::string& what) {
    if (error) *error = config_.Name + ": " + what;
    return false;
  };
  if (config_.UnlockClient == 0) {
    if (config_.LockedRefuses) return fail("LockedRefuses needs UnlockClient");
    return true;
  }
  if (config_.UnlockKeyFile.empty()) return fail("UnlockClient needs UnlockKeyFile");
  if (!Read_Unlock_Key(config_.UnlockKeyFile, config_.UnlockClient, &unlock_key_, &e)) return fail(e);
  return true;
}

void Device::Unlock_Power_On() {
  unlock_counter_ = config_.UnlockCounter;
  unlock_serial_ = config_.UnlockCounter;
  challenge_out_ = false;
  challenge_ = 0;
  rng_ = 0x9E3779B9u ^ static_cast<uint32_t>(config_.Number) * 0x85EBCA6Bu;
}

uint16_t Device::UnlockCounter() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return unlock_counter_;
}

bool Device::Locked_Refuses(RequestKind kind) const {
  if (config_.UnlockClient == 0 || unlock_counter_ != 0) return false;
  return (config_.LockedRefuses >> static_cast<unsigned>(kind)) & 1;
}

Outcome Device::Unlock_Request(RequestKind kind, const usb::SetupPacket& s, uint8_t* data, uint32_t* got) {
  if (s.Length != CMD_MATH_CHLG_LENGTH) return Outcome::Stall;
  *got = s.Length;
  const bool checks = config_.UnlockClient != 0;
  switch (kind) {
    case RequestKind::MathChlgSts:
      data[0] = static_cast<uint8_t>(unlock_counter_ >> 8);
      data[1] = static_cast<uint8_t>(unlock_counter_);
      return Outcome::Ok;
    case RequestKind::MathChlgRead:
      if (!checks) {
        data[0] = data[1] = 0;
        return Outcome::Ok;
      }
      rng_ ^= rng_ << 13;
      rng_ ^= rng_ >> 17;
      rng_ ^= rng_ << 5;
      challenge_ = static_cast<uint16_t>(rng_ >> 8);
      challenge_out_ = true;
      data[0] = static_cast<uint8_t>(challenge_ >> 8);
      data[1] = static_cast<uint8_t>(challenge_);
      return Outcome::Ok;
    case RequestKind::MathChlgExam: {
      if (!checks) return Outcome::Ok;
      const uint16_t v = static_cast<uint16_t>(data[0] << 8 | data[1]);
      if (challenge_out_) {
        challenge_out_ = false;  // one answer per challenge
        if (v == Unlock_Key_Answer(unlock_key_, challenge_)) {
          unlock_serial_ = static_cast<uint16_t>(unlock_serial_ % 0xFFFF + 1);
          unlock_counter_ = unlock_serial_;
        } else {
          unlock_counter_ = 0;
        }
      } else if (unlock_counter_ != 0 && v == unlock_counter_) {
        unlock_counter_ = 0;
      }
      return Outcome::Ok;
    }
    default:
      return Outcome::Stall;
  }
}

}  // namespace sim
