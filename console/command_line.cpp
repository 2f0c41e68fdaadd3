#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "win32/win_folder.h"
#include "win32/win_path.h"
#include "base/control_mode.h"
#include "base/hex_digit.h"
#include "base/host_file.h"
#include "base/print.h"

namespace {

struct Switch {
  const char* Name;
  uint32_t Code;
};

// In the order they are tested.
constexpr Switch kSwitches[] = {
    {"/U", CM_UPDATE},
    {"/CKFW", CM_CHECK_FW},
    {"/F0", CM_QUERY_PD},
    {"/F1", CM_QUERY_HUB1},
    {"/F2", CM_QUERY_HUB2},
    {"/F3", CM_QUERY_HUB3},
    {"/FD", CM_QUERY_DP},
    {"/FV", CM_QUERY_VMM6},
    {"/FS0", CM_QUERY_SECOND_PD},
    {"/FS1", CM_QUERY_SECOND_HUB1},
    {"/FSD", CM_QUERY_SECOND_DP},
    {"/FSV", CM_QUERY_SECOND_VMM6},
    {"/B0", CM_FILE_PD},
    {"/B1", CM_FILE_HUB1},
    {"/B2", CM_FILE_HUB2},
    {"/B3", CM_FILE_HUB3},
    {"/BD", CM_FILE_DP},
    {"/BV", CM_FILE_VMM6},
    {"/BCDDEV", CM_QUERY_BCD_DEVICE},
    {"/GPIO0H", Cm_Gpio(0x0, true)}, {"/GPIO0L", Cm_Gpio(0x0, false)},
    {"/GPIO1H", Cm_Gpio(0x1, true)}, {"/GPIO1L", Cm_Gpio(0x1, false)},
    {"/GPIO2H", Cm_Gpio(0x2, true)}, {"/GPIO2L", Cm_Gpio(0x2, false)},
    {"/GPIO3H", Cm_Gpio(0x3, true)}, {"/GPIO3L", Cm_Gpio(0x3, false)},
    {"/GPIO4H", Cm_Gpio(0x4, true)}, {"/GPIO4L", Cm_Gpio(0x4, false)},
    {"/GPIO5H", Cm_Gpio(0x5, true)}, {"/GPIO5L", Cm_Gpio(0x5, false)},
    {"/GPIO6H", Cm_Gpio(0x6, true)}, {"/GPIO6L", Cm_Gpio(0x6, false)},
    {"/GPIO7H", Cm_Gpio(0x7, true)}, {"/GPIO7L", Cm_Gpio(0x7, false)},
    {"/GPIO8H", Cm_Gpio(0x8, true)}, {"/GPIO8L", Cm_Gpio(0x8, false)},
    {"/GPIO9H", Cm_Gpio(0x9, true)}, {"/GPIO9L", Cm_Gpio(0x9, false)},
    {"/GPIOAH", Cm_Gpio(0xA, true)}, {"/GPIOAL", Cm_Gpio(0xA, false)},
    {"/GPIOBH", Cm_Gpio(0xB, true)}, {"/GPIOBL", Cm_Gpio(0xB, false)},
    {"/WRSN", CM_WRITE_SN},
    {"/CKSN", CM_CHECK_SN},
    {"/WRIPR", CM_WRITE_IPR},
    {"/CKIPR", CM_CHECK_IPR},
    {"/WRISN", CM_WRITE_ISN},
    {"/CKISN", CM_CHECK_ISN},
    {"/WRIVR", CM_WRITE_IVR},
    {"/CKIVR", CM_CHECK_IVR},
    {"/WRBCD", CM_WRITE_BCD},
    {"/CKBCD", CM_CHECK_BCD},
    {"/CLEAR", CM_CLEAR_INFO},
    {"/RESET0", CM_RESET_PD},
    {"/RDREG", CM_READ_REG},
    {"/WRREG", CM_WRITE_REG},
};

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
  // An empty value is the number 0 and the text of no characters: written as zeros, and for a
  // check no value to compare with, so the item is only shown.
  gInfoArgGiven = arg2 != nullptr && *arg2 != '\0' ? 1 : 0;
  if (ControlMode == CM_CLEAR_INFO) {
    std::memset(gInfoArg, 0xFF, sizeof(gInfoArg));
    return true;
  }
  if (arg2 == nullptr) {
    if (ControlMode & CM_WRITE_BIT) {
      Console_Print("    Illegal_RwInfo_Parameter.\n");
      return false;
    }
    return true;
  }
  // A value is taken as given or not at all: the UTF-16 items hold printable ASCII, bcdDevice
  // hexadecimal digits. Anything else would be cut to zeros, written so, or compared so (a blank
  // item would match a value it cannot hold).
  const bool bcdItem = ControlMode == CM_WRITE_BCD || ControlMode == CM_CHECK_BCD;
  bool holds = bcdItem ? *arg2 == '\0' || All_Hex(arg2) : true;
  for (const char* p = arg2; !bcdItem && *p; ++p)
    holds = holds && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) <= 0x7E;
  if (!holds) {
    Console_Print("    Illegal_RwInfo_Parameter.\n");
    return false;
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

const char* Console_Switch_Name(size_t index) {
  constexpr size_t kTable = sizeof kSwitches / sizeof kSwitches[0];
  if (index < kTable) return kSwitches[index].Name;
  if (index == kTable) return "/INI";
  if (index == kTable + 1) return "/PATH";
  return nullptr;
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

  if ((ControlMode & CM_INFO_AREA_GROUP) && !Take_Info_Arg(arg2)) return false;

  if (ControlMode == CM_READ_REG) {
    if (argc != 3 || std::strlen(arg2) != 4 || !All_Hex(arg2)) {
      Console_Print("    Illegal_Read_Register_Parameter.\n");
      return false;
    }
    gRegAddress = static_cast<uint16_t>(Hex_Prefix_To_UInt(arg2, 0, 4));
    Console_Print("    Cmd: Read_Register_%04X\n", gRegAddress);
  }
  if (ControlMode == CM_WRITE_REG) {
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
