// The bench of the security-engine tests: one simulated chip 0x0107 (the chip with the engine)
// on the transport bench; the engine's answers are checked against the OpenSSL references of
// reference_ecdsa.h.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "reference_ecdsa.h"
#include "transport_fixture.h"

class SecurityBench : public TransportBench {
 public:
  static std::string Engine_Text(const std::string& extra = "") {
    return "[Device1]\nChip=0x0107\nVid=0x3A17\nPid=0x5001\nMode=firmware\nFlashSize=0x80000\n" + extra;
  }
  void SetUp() override { Start(Engine_Text()); }
};

inline Number Hex_Number(const char* hex) {
  Number n{};
  for (size_t i = 0; i < 32; ++i) {
    unsigned v = 0;
    std::sscanf(hex + 2 * i, "%2x", &v);
    n[i] = static_cast<uint8_t>(v);
  }
  return n;
}

inline std::vector<uint8_t> Bytes_Of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// What Print_Hex_Bytes prints for 32 bytes.
inline std::string Hex_Dump(const uint8_t* b) {
  std::string s = " = ";
  char buf[4];
  for (int i = 0; i < 32; ++i) {
    if (i && i % 8 == 0) s += '-';
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    s += buf;
  }
  return s + "\n";
}
inline std::string Hex_Dump(const Number& n) { return Hex_Dump(n.data()); }

