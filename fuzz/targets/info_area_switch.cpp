// The information-area write switches (/WRSN, /WRIPR, /WRISN, /WRIVR, /WRBCD, /CLEAR) on a fuzzed
// value, from the command line to the sector the write leaves in the flash. Byte 0 of the input
// picks the switch (bits 0-2, modulo 6), its spelling in lower case (bit 3) and whether it has no
// value (bit 4); the rest up to a NUL is the value. What must hold, from the switch rules: a
// value is taken whole or not at all: a text switch takes one of printable characters (0x20 to
// 0x7E), its first 64 as 16-bit little-endian characters; /WRBCD one of hexadecimal digits, its
// first four, high byte first (an empty value is 0 and no text); /CLEAR 0xFF throughout, with or
// without a value. Any other value, and a write switch but /CLEAR without a value, is refused with
// "    Illegal_RwInfo_Parameter." before any device is touched. A switch taken then writes the
// item's full width at its offset in the block at 0x3F000 (/CLEAR: bytes 0x40 to 0xFF to 0xFF)
// and leaves every other byte of the flash as it was.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/settings.h"
#include "command_line.h"
#include "flows/billboard.h"
#include "fuzz_support.h"

namespace {

struct Switch {
  const char* Name;
  uint32_t Code;
  uint32_t Offset;  // of the item in the block
  uint32_t Width;
};
constexpr Switch kSwitches[] = {{"/WRSN", 0x100300, 0x10, 46}, {"/WRIPR", 0x100500, 0x40, 46},
                                {"/WRISN", 0x100700, 0x80, 62}, {"/WRIVR", 0x100900, 0xC0, 46},
                                {"/WRBCD", 0x100B00, 0xFE, 2},  {"/CLEAR", 0x100F00, 0x40, 0xC0}};
constexpr uint32_t kBlock = 0x3F000;
constexpr uint32_t kFlashSize = 0x40000;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024) return -1;
  const Switch& sw = kSwitches[(data[0] & 7) % 6];
  const bool lower = data[0] & 8;
  const bool noValue = data[0] & 0x10;
  std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  value = value.substr(0, value.find('\0'));
  std::string name = sw.Name;
  if (lower)
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);

  // The value the rules give for the switch.
  uint8_t expected[128] = {};
  const bool clear = sw.Code == 0x100F00, bcd = sw.Code == 0x100B00;
  bool holds = !noValue;
  for (char c : value) holds = holds && (bcd ? Hex(c) >= 0 : c >= 0x20 && c <= 0x7E);
  if (clear) {
    std::memset(expected, 0xFF, sizeof expected);
  } else if (bcd) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < value.size(); ++i) v = v * 16 + static_cast<uint32_t>(Hex(value[i]));
    expected[0] = static_cast<uint8_t>(v >> 8);
    expected[1] = static_cast<uint8_t>(v);
  } else {
    for (size_t i = 0; i < 64 && i < value.size(); ++i) expected[2 * i] = static_cast<uint8_t>(value[i]);
  }

  std::vector<char> program(std::begin("kestrivon-console"), std::end("kestrivon-console"));
  std::vector<char> first(name.begin(), name.end()), second(value.begin(), value.end());
  first.push_back('\0');
  second.push_back('\0');
  char* argv[] = {program.data(), first.data(), noValue ? nullptr : second.data(), nullptr};
  Fuzz_Reset();
  Fuzz_Enter_Folder();
  const bool accepted = Get_Control_Mode_Input(noValue ? 2 : 3, argv);
  if (!holds && !clear) {
    FUZZ_CHECK(!accepted);
    FUZZ_CHECK(Fuzz_Printed().find("    Illegal_RwInfo_Parameter.\n") != std::string::npos);
    return 0;
  }
  FUZZ_CHECK(accepted && ControlMode == sw.Code);
  FUZZ_CHECK(std::memcmp(gInfoArg, expected, sizeof expected) == 0);

  static std::vector<uint8_t> flash;
  flash = Fuzz_Noise(kFlashSize, data[0]);
  static FuzzDevice device;
  device.Start(0x0103, flash);
  gPdRec[1].ProjectId = 0x0103u << 16;
  const int result = Write_PD_Info_Exe(device.Handle(), 1, 0, static_cast<uint8_t>(ControlMode >> 8), gInfoArg);
  FUZZ_CHECK(result == 1);
  std::vector<uint8_t> want = flash;
  if (clear)
    std::memset(want.data() + kBlock + sw.Offset, 0xFF, sw.Width);
  else
    std::memcpy(want.data() + kBlock + sw.Offset, expected, sw.Width);
  FUZZ_CHECK(device.Flash() == want);
  return 0;
}
