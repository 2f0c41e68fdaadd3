// Resets, the switch to ROM code and the boot after a reset.
//
// Our model of the chip:
// - Chips whose chip-mode byte (register 0x0018) has the high nibble 8 or 0xA go to ROM code with
//   the one command 0xC0; 0xA0 is taken there but changes nothing, so 0xA0 then 0xB0 is a plain
//   reset. Every other chip selects ROM code with 0xA0 for the next 0xB0, and does not know 0xC0
//   (it stalls).
// - A reset is answered first; then the device leaves the bus and comes back after ResetTimeMs
//   with the next USB address, in ROM code when that was asked for, else as the boot rule says:
//   the first PD copy that is valid over the chip's image size (its first byte and its CRC-16,
//   the rule the host checks copies by), else the second, else ROM code. A chip without an
//   image size in the firmware type table always stays in ROM code.
// - What the host unlocked stays unlocked across resets; only a power cut locks it again.
#include "sim_device.h"

#include <algorithm>

#include "protocol/chip_catalogue.h"
#include "protocol/flash_map.h"
#include "protocol/fw_image_format.h"
#include "protocol/gpio_table.h"
#include "protocol/register_map.h"
#include "protocol/vendor_requests.h"
#include "win32/win_clock.h"

namespace sim {
namespace {

uint32_t Copy_Address(int copy, uint32_t size) {
  if (copy == 1) return FLASH_PD_COPY1_ADDR;
  return Pd_Copy2_Address(size);
}

// CRC-16/USB, as the boot code checks a copy.
uint16_t Crc16(const std::vector<uint8_t>& flash, uint32_t at, uint32_t length) {
  uint16_t crc = 0xFFFF;
  const size_t n = flash.size();
  for (uint32_t i = 0; i < length; ++i) {
    crc ^= flash[(at + i) % n];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return static_cast<uint16_t>(~crc);
}

bool One_Command_Chip(uint8_t chip_mode) {
  uint8_t high = chip_mode >> 4;
  return high == 0x8 || high == 0xA;
}

}  // namespace

// ---- Device: modes ----

void Device::Power_On_Modes() {
  rom_selected_ = false;
  reset_requested_ = false;
  reset_to_rom_ = false;
  returning_ = false;
  running_copy_ = 0;
}

void Device::Power_Restored() {
  Cancel_Return();
  Unlock_Power_On();
}

void Device::Cancel_Return() { returning_ = false; }

int Device::BootCopy() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  const uint32_t size = Chip_Image_Size(config_.Chip);
  const std::vector<uint8_t>& flash = flash_[0].Bytes;
  if (size < 2 || flash.empty()) return 0;
  for (int copy = 1; copy <= 2; ++copy) {
    uint32_t at = Copy_Address(copy, size);
    const size_t n = flash.size();
    if (Fw_Copy_Valid(flash[at % n], Crc16(flash, at, size - 2), flash[(at + size - 2) % n], flash[(at + size - 1) % n]))
      return copy;
  }
  return 0;
}

int Device::RunningCopy() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  if (mode_ != Mode::Firmware) return 0;
  if (running_copy_) return running_copy_;
  int copy = BootCopy();
  return copy ? copy : 1;
}

bool Device::Resetting() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  const_cast<Device*>(this)->Catch_Up();
  return returning_;
}

int Device::GpioLevel(int gpio) const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  if (gpio < GPIO_FIRST || gpio > GPIO_LAST) return -1;
  const GpioPin& pin = GpioTable[gpio];
  uint8_t v = regs_[pin.Reg];
  if (!(v & pin.EnableBit)) return -1;
  return (v & pin.LevelBit) ? 1 : 0;
}

Outcome Device::Device_Command(RequestKind kind) {
  const bool one_command = One_Command_Chip(regs_[REG_CHIP_MODE]);
  switch (kind) {
    case RequestKind::SelectRom:
      if (!one_command) rom_selected_ = true;
      return Outcome::Ok;
    case RequestKind::Reset:
      reset_requested_ = true;
      reset_to_rom_ = rom_selected_;
      return Outcome::Ok;
    case RequestKind::ResetToRom:
      if (!one_command) return Outcome::Stall;
      reset_requested_ = true;
      reset_to_rom_ = true;
      return Outcome::Ok;
    default:
      return Outcome::Stall;
  }
}

void Device::After_Request() {
  if (!reset_requested_ || !present_) {
    reset_requested_ = false;
    return;
  }
  reset_requested_ = false;
  return_copy_ = reset_to_rom_ ? 0 : BootCopy();
  return_mode_ = return_copy_ ? Mode::Firmware : Mode::Rom;
  Leave();
  returning_ = true;
  return_at_us_ = Clock_Now_Us() + uint64_t{config_.ResetTimeMs} * 1000;
  Catch_Up();
}

void Device::Catch_Up() {
  if (!returning_ || Clock_Now_Us() < return_at_us_) return;
  returning_ = false;
  mode_ = return_mode_;
  address_ = Next_Address();
  Power_On_Registers();
  running_copy_ = return_copy_;
  Arrive();
}

Outcome Device::Pd_Version(const usb::SetupPacket& s, uint8_t* data, uint32_t* got) {
  uint8_t v[REQ_PD_VERSION_LENGTH];
  if (mode_ == Mode::Rom) {
    if (config_.RomPdVersion < 0) return Outcome::Stall;
    uint32_t n = static_cast<uint32_t>(config_.RomPdVersion);
    v[0] = static_cast<uint8_t>(n >> 24);
    v[1] = static_cast<uint8_t>(n >> 16);
    v[2] = static_cast<uint8_t>(n >> 8);
    v[3] = static_cast<uint8_t>(n);
  } else {
    // The running firmware reports the version in its own header.
    const std::vector<uint8_t>& flash = flash_[0].Bytes;
    uint32_t size = Chip_Image_Size(config_.Chip);
    uint32_t at = Copy_Address(RunningCopy(), size) + FW_HEADER_OFFSET;
    for (uint32_t i = 0; i < REQ_PD_VERSION_LENGTH; ++i) v[i] = flash.empty() ? 0xFF : flash[(at + i) % flash.size()];
  }
  *got = std::min<uint32_t>(s.Length, REQ_PD_VERSION_LENGTH);
  std::copy(v, v + *got, data);
  return Outcome::Ok;
}

}  // namespace sim
