#include "target/device_control.h"

#include "protocol/gpio_table.h"
#include "protocol/register_map.h"
#include "protocol/vendor_requests.h"
#include "win32/win_clock.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"
#include "target/unlock.h"

namespace {

// Registers the switch to ROM code prepares before it looks at the run state.
constexpr uint16_t REG_ROM_SWITCH_A = 0x0015;
constexpr uint16_t REG_ROM_SWITCH_B = 0x0019;
constexpr uint16_t REG_ROM_SWITCH_C = 0x001C;

// Chips whose chip-mode byte has one of these high nibbles go to ROM code in one command.
bool Resets_To_Rom_At_Once(uint8_t chipMode) {
  const uint8_t high = chipMode >> 4;
  return high == 0x8 || high == 0xA;
}

// GPIO8 low before the reset, with the pause the shared flash needs to settle.
void Gpio8_Low(WINUSB_INTERFACE_HANDLE handle, uint8_t verbose) {
  const GpioPin& pin = GpioTable[8];
  Sleep(1000);
  Console_Print("    GPIO%X_Low\n", 8);
  uint8_t value = 0;
  Read_Reg(handle, pin.Reg, &value, verbose);
  Write_Reg(handle, pin.Reg, static_cast<uint8_t>((value & ~pin.LevelBit) | pin.EnableBit), 0);
}

}  // namespace

int Set_GPIO(WINUSB_INTERFACE_HANDLE handle, uint8_t gpio, uint8_t level) {
  const bool high = level == 1;
  Console_Print(high ? "    GPIO%X_High\n" : "    GPIO%X_Low\n", gpio);
  if (gpio < GPIO_FIRST || gpio > GPIO_LAST) return 0;
  const GpioPin& pin = GpioTable[gpio];
  uint8_t value = 0;
  // Writing a guessed value back could change the other pins of the register.
  if (!Read_Reg(handle, pin.Reg, &value, 0)) return 0;
  value |= pin.EnableBit;
  value = high ? static_cast<uint8_t>(value | pin.LevelBit) : static_cast<uint8_t>(value & ~pin.LevelBit);
  return Write_Reg(handle, pin.Reg, value, 0);
}

int VDR_Reset(WINUSB_INTERFACE_HANDLE handle) { return VDR_Write(handle, VDR_CMD_RESET, DbgMsg); }

int Reset_To_Default_Mode(WINUSB_INTERFACE_HANDLE handle, uint8_t verbose) {
  uint8_t value = 0;
  Read_Reg(handle, REG_GPIO5_8, &value, verbose);
  Write_Reg(handle, REG_GPIO5_8, value & GPIO6_CLEAR_MASK, verbose);
  Write_Reg(handle, REG_ROM_SWITCH_A, 0x7F, verbose);
  Write_Reg(handle, REG_ROM_SWITCH_B, 0x00, verbose);
  if (!Write_Reg(handle, REG_ROM_SWITCH_C, 0x02, verbose)) {
    Console_Print("    Can't_Access_Device\n");
    return 0;
  }

  uint8_t state = 0;
  if (Read_Reg(handle, REG_RUN_STATE, &state, verbose) && !(state & RUN_STATE_FIRMWARE)) {
    if (verbose) Console_Print("    Already_Rom_Code.\n");
    return 1;
  }

  if (PDVMM6ShareSPI) {
    if (SkipGPIO8Ctl) Console_Print("    Skip_GPIO8_Low_1\n");
    else Gpio8_Low(handle, verbose);
  }
  if (ForceGPIO8Low) Gpio8_Low(handle, verbose);

  if (NeedMathChallenge && !Unlock_Check(handle, UnlockPlaceRomSwitch)) return 0;

  Console_Print("    Reset_To_Default_Mode...\n");
  // A chip mode that cannot be read gets the two-step form.
  uint8_t chipMode = 0;
  Read_Reg(handle, REG_CHIP_MODE, &chipMode, verbose);
  if (Resets_To_Rom_At_Once(chipMode)) {
    VDR_Write(handle, VDR_CMD_RESET_TO_ROM, verbose);
  } else {
    VDR_Write(handle, VDR_CMD_SELECT_ROM, verbose);
    VDR_Write(handle, VDR_CMD_RESET, verbose);
  }
  Sleep(3000);
  return 1;
}
