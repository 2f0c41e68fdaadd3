#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "base/control_mode.h"
#include "base/host_file.h"
#include "base/print.h"
#include "win32/win_folder.h"
#include "win32/win_path.h"

namespace {

struct Switch {
  const char* Name;
  uint32_t Code;
};

// In the order they are tested.
constexpr Switch kSwitches[] = {
    {"/U", 0x10000},       {"/CKFW", 0x10100},    {"/F0", 0x40010},      {"/F1", 0x40001},
    {"/F2", 0x40002},      {"/F3", 0x40003},      {"/FD", 0x40040},      {"/FV", 0x40080},
    {"/FS0", 0x40210},     {"/FS1", 0x40201},     {"/FSD", 0x40240},     {"/FSV", 0x40280},
    {"/B0", 0x80010},      {"/B1", 0x80001},      {"/B2", 0x80002},      {"/B3", 0x80003},
    {"/BD", 0x80040},      {"/BV", 0x80080},      {"/BCDDEV", 0x41000},  {"/GPIO0H", 0x200101},
    {"/GPIO0L", 0x200001}, {"/GPIO1H", 0x201101}, {"/GPIO1L", 0x201001}, {"/GPIO2H", 0x202101},
    {"/GPIO2L", 0x202001}, {"/GPIO3H", 0x203101}, {"/GPIO3L", 0x203001}, {"/GPIO4H", 0x204101},
    {"/GPIO4L", 0x204001}, {"/GPIO5H", 0x205101}, {"/GPIO5L", 0x205001}, {"/GPIO6H", 0x206101},
    {"/GPIO6L", 0x206001}, {"/GPIO7H", 0x207101}, {"/GPIO7L", 0x207001}, {"/GPIO8H", 0x208101},
    {"/GPIO8L", 0x208001}, {"/GPIO9H", 0x209101}, {"/GPIO9L", 0x209001}, {"/GPIOAH", 0x20A101},
    {"/GPIOAL", 0x20A001}, {"/GPIOBH", 0x20B101}, {"/GPIOBL", 0x20B001}, {"/WRSN", 0x100300},
    {"/CKSN", 0x100400},   {"/WRIPR", 0x100500},  {"/CKIPR", 0x100600},  {"/WRISN", 0x100700},
    {"/CKISN", 0x100800},  {"/WRIVR", 0x100900},  {"/CKIVR", 0x100A00},  {"/WRBCD", 0x100B00},
    {"/CKBCD", 0x100C00},  {"/CLEAR", 0x100F00},  {"/RESET0", 0x400110}, {"/RDREG", 0x400410},
    {"/WRREG", 0x400810},
};

constexpr uint32_t kInfoGroup = 0x100000;
constexpr uint32_t kWriteBit = 0x100;

int Hex_Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Digits from text[0] for at most count characters, ending at the first non-digit.
uint32_t Hex_Digits(const char* text, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    int digit = Hex_Digit(text[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// A register number or value must be written in hexadecimal digits and nothing else.
bool All_Hex(const char* text) {
  if (*text == '\0') return false;
  for (; *text; ++text)
    if (Hex_Digit(*text) < 0) return false;
  return true;
}

// The settings file must be a file that opens for reading; a folder is no settings file.
bool Opens_For_Reading(const char* path) { return Open_Input_File(path, "r") != nullptr; }

bool Take_Ini_Path(const char* arg2) {
  if (arg2 == nullptr || std::strstr(arg2, ".ini") == nullptr || std::strlen(arg2) >= sizeof(gIniPath) ||
      !Opens_For_Reading(arg2)) {
    Console_Print("    Illegal_INI_FilePath.\n");
    return false;
  }
  std::strcpy(gIniPath, arg2);
  Console_Print("    New_INI: %s\n", gIniPath);
  return true;
}

// Only a folder the program can enter becomes the working folder.
bool Take_Working_Path(const char* arg2) {
  if (arg2 == nullptr || !PathFileExistsA(arg2) || !SetCurrentDirectoryA(arg2)) {
    Console_Print("    Illegal_Working_Path.\n");
    return false;
  }
  Console_Print("    New_Path: %s\n", arg2);
  return true;
}

bool Take_Info_Arg(const char* arg2) {
  std::memset(gInfoArg, 0, sizeof(gInfoArg));
  gInfoArgGiven = arg2 != nullptr ? 1 : 0;
  if (ControlMode == 0x100F00) {  // /CLEAR
    std::memset(gInfoArg, 0xFF, sizeof(gInfoArg));
    return true;
  }
  if (arg2 == nullptr) {
    if (ControlMode & kWriteBit) {
      Console_Print("    Illegal_RwInfo_Parameter.\n");
      return false;
    }
    return true;
  }
  // A write takes its value as given or not at all: the UTF-16 items are written from printable
  // ASCII, bcdDevice from hexadecimal digits; anything else would write zeros in their place.
  const bool bcdItem = ControlMode == 0x100B00 || ControlMode == 0x100C00;  // /WRBCD, /CKBCD
  if (ControlMode & kWriteBit) {
    bool holds = bcdItem ? All_Hex(arg2) : true;
    for (const char* p = arg2; !bcdItem && *p; ++p)
      holds = holds && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) <= 0x7E;
    if (!holds) {
      Console_Print("    Illegal_RwInfo_Parameter.\n");
      return false;
    }
  }
  if (bcdItem) {
    uint32_t bcd = Hex_Prefix_To_UInt(arg2, 0, 4);
    gInfoArg[0] = static_cast<uint8_t>(bcd >> 8);
    gInfoArg[1] = static_cast<uint8_t>(bcd);
    return true;
  }
  for (int i = 0; i < 64; ++i) {
    unsigned char c = static_cast<unsigned char>(arg2[i]);
    if (c < 0x20 || c > 0x7E) break;
    gInfoArg[2 * i] = c;
  }
  return true;
}

}  // namespace

uint32_t Hex_Substr_To_UInt(const char* text, int start, int end) {
  if (start >= end || start < 0) return 0;
  // A start beyond the end of the text finds no digit.
  if (std::strlen(text) < static_cast<size_t>(start)) return 0;
  return Hex_Digits(text + start, end - start);
}

uint32_t Hex_Prefix_To_UInt(const char* text, int start, int end) {
  if (end - start < 1) return 0;
  return Hex_Digits(text, end - start);
}

bool Get_Control_Mode_Input(int argc, char* argv[]) {
  if (argc < 2) {
    Console_Print("    ControlMode=%X\r\n", ControlMode);
    return true;
  }
  char* arg1 = argv[1];
  for (char* p = arg1; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  const char* arg2 = argc >= 3 ? argv[2] : nullptr;
  const char* arg3 = argc >= 4 ? argv[3] : nullptr;

  const Switch* found = nullptr;
  for (const Switch& s : kSwitches) {
    if (std::strcmp(arg1, s.Name) == 0) {
      found = &s;
      break;
    }
  }
  if (found == nullptr) {
    if (std::strcmp(arg1, "/INI") == 0) return Take_Ini_Path(arg2);
    if (std::strcmp(arg1, "/PATH") == 0) return Take_Working_Path(arg2);
    Console_Print("    Illegal_Parameter. ( Use_Capital )\n");
    return false;
  }
  ControlMode = found->Code;

  if ((ControlMode & kInfoGroup) && !Take_Info_Arg(arg2)) return false;

  if (ControlMode == 0x400410) {  // /RDREG
    if (argc != 3 || std::strlen(arg2) != 4 || !All_Hex(arg2)) {
      Console_Print("    Illegal_Read_Register_Parameter.\n");
      return false;
    }
    gRegAddress = static_cast<uint16_t>(Hex_Prefix_To_UInt(arg2, 0, 4));
    Console_Print("    Cmd: Read_Register_%04X\n", gRegAddress);
  }
  if (ControlMode == 0x400810) {  // /WRREG
    if (argc != 4 || std::strlen(arg2) != 4 || !All_Hex(arg2) || std::strlen(arg3) > 2 || !All_Hex(arg3)) {
      Console_Print("    Illegal_Write_Register_Parameter.\n");
      return false;
    }
    gRegAddress = static_cast<uint16_t>(Hex_Prefix_To_UInt(arg2, 0, 4));
    gRegValue = static_cast<uint8_t>(Hex_Prefix_To_UInt(arg3, 0, 2));
    Console_Print("    Cmd: Write_Register_%04X_%02X\n", gRegAddress, gRegValue);
  }

  if (arg2 != nullptr && std::strstr(arg2, "/msgwnd:") != nullptr) {
    uint32_t window = Hex_Substr_To_UInt(arg2, 8, static_cast<int>(std::strlen(arg2)));
    Console_Print("    hWnd = %X \n", window);
    ghWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  }

  Console_Print("    ControlMode=%X\r\n", ControlMode);
  return true;
}
