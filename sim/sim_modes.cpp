/*
 * Handles reset-related requests and the boot that follows a reset. Modes_Command records what
 * each request asks for. Once the request is answered, Modes_Take_Reset picks the return mode from
 * Boot_Copy, Modes_Start_Return sets the return time, and Modes_Return_Due polls that time.
 * Pd_Version_Answer serves the version either from the ROM setting or from the running copy's
 * header.
 */
#include "sim_modes.h"

#include <algorithm>

#include "protocol/chip_catalogue.h"
#include "protocol/flash_map.h"
#include "protocol/fw_image_format.h"
#include "protocol/vendor_requests.h"

namespace sim {
namespace {

// Copy 1 sits at a fixed address; every other copy number gives the copy-2 address, which depends
// on the image size.
uint32_t Copy_Address(int copy, uint32_t size) {
  if (copy == 1) return FLASH_PD_COPY1_ADDR;
  return Pd_Copy2_Address(size);
}

// CRC-16/USB, as the boot code checks a copy.
uint16_t Crc16(const std::vector<uint8_t>& flash, uint32_t at, uint32_t length) {
  // Init 0xFFFF, reflected polynomial 0xA001, result inverted.
  uint16_t crc = 0xFFFF;
  const size_t n = flash.size();
  for (uint32_t i = 0; i < length; ++i) {
    // Reads wrap at the flash size, as flash addresses do.
    crc ^= flash[(at + i) % n];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return static_cast<uint16_t>(~crc);
}

// E.g. chip mode 0x83 or 0xA1 gives true; 0x93 gives false.
bool One_Command_Chip(uint8_t chip_mode) {
  uint8_t high = chip_mode >> 4;
  return high == 0x8 || high == 0xA;
}

}  // namespace

void Modes_Power_On(ResetModes& m) {
  m.RomSelected = false;
  m.ResetRequested = false;
  m.ResetToRom = false;
  m.Returning = false;
  m.RunningCopy = 0;
}

int Boot_Copy(const std::vector<uint8_t>& flash, uint16_t chip) {
  const uint32_t size = Chip_Image_Size(chip);
  // The last two bytes of a copy hold its CRC, so a size below 2 leaves nothing to check and boots
  // ROM code.
  if (size < 2 || flash.empty()) return 0;
  for (int copy = 1; copy <= 2; ++copy) {
    uint32_t at = Copy_Address(copy, size);
    const size_t n = flash.size();
    // The CRC covers all but the last two bytes, which are passed separately with the first byte
    // to Fw_Copy_Valid.
    if (Fw_Copy_Valid(flash[at % n], Crc16(flash, at, size - 2), flash[(at + size - 2) % n], flash[(at + size - 1) % n]))
      return copy;
  }
  return 0;
}

Outcome Modes_Command(ResetModes& m, RequestKind kind, uint8_t chip_mode) {
  const bool one_command = One_Command_Chip(chip_mode);
  switch (kind) {
    case RequestKind::SelectRom:
      // On one-command chips 0xA0 is acknowledged but sets nothing.
      if (!one_command) m.RomSelected = true;
      return Outcome::Ok;
    case RequestKind::Reset:
      m.ResetRequested = true;
      // Only Modes_Power_On clears RomSelected.
      m.ResetToRom = m.RomSelected;
      return Outcome::Ok;
    case RequestKind::ResetToRom:
      if (!one_command) return Outcome::Stall;
      m.ResetRequested = true;
      m.ResetToRom = true;
      return Outcome::Ok;
    default:
      return Outcome::Stall;
  }
}

bool Modes_Take_Reset(ResetModes& m, const std::vector<uint8_t>& flash, uint16_t chip) {
  if (!m.ResetRequested) return false;
  m.ResetRequested = false;
  m.ReturnCopy = m.ResetToRom ? 0 : Boot_Copy(flash, chip);
  m.ReturnMode = m.ReturnCopy ? Mode::Firmware : Mode::Rom;
  return true;
}

void Modes_Start_Return(ResetModes& m, uint64_t now_us) {
  m.Returning = true;
  // Widened before multiplying so a large ResetTimeMs cannot overflow 32 bits; 1000 ms gives now +
  // 1,000,000 us.
  m.ReturnAtUs = now_us + uint64_t{m.ResetTimeMs} * 1000;
}

bool Modes_Return_Due(const ResetModes& m, uint64_t now_us) { return m.Returning && now_us >= m.ReturnAtUs; }

Outcome Pd_Version_Answer(const ResetModes& m, Mode mode, int running_copy, const std::vector<uint8_t>& flash,
                          uint16_t chip, const usb::SetupPacket& s, uint8_t* data, uint32_t* got) {
  uint8_t v[REQ_PD_VERSION_LENGTH];
  if (mode == Mode::Rom) {
    if (m.RomPdVersion < 0) return Outcome::Stall;
    // Sent big-endian: 0x01020304 answers 01 02 03 04.
    uint32_t n = static_cast<uint32_t>(m.RomPdVersion);
    v[0] = static_cast<uint8_t>(n >> 24);
    v[1] = static_cast<uint8_t>(n >> 16);
    v[2] = static_cast<uint8_t>(n >> 8);
    v[3] = static_cast<uint8_t>(n);
  } else {
    // The running firmware reports the version in its own header.
    uint32_t size = Chip_Image_Size(chip);
    uint32_t at = Copy_Address(running_copy, size) + FW_HEADER_OFFSET;
    // With no flash loaded the version reads as 0xFF bytes.
    for (uint32_t i = 0; i < REQ_PD_VERSION_LENGTH; ++i) v[i] = flash.empty() ? 0xFF : flash[(at + i) % flash.size()];
  }
  *got = std::min<uint32_t>(s.Length, REQ_PD_VERSION_LENGTH);
  std::copy(v, v + *got, data);
  return Outcome::Ok;
}

}  // namespace sim
