/*
 * Runs the SPI vendor requests and the SPIM register byte cycles against the flash bank's two
 * ports. A vendor request to a port with a flash first ends any cycle the SPIM registers left
 * open, then performs one complete chip-select cycle. The SPIM path instead selects the flash on a
 * COMMAND mode write and keeps it selected, recording the port in SpiMaster, until IDLE, the next
 * COMMAND or such a request.
 */
#include "sim_spi_master.h"

#include <algorithm>

#include "protocol/register_map.h"
#include "protocol/spi_command_table.h"
#include "protocol/vendor_requests.h"

namespace sim {
namespace {

Flash* Selected_Flash(FlashBank& bank, const std::vector<uint8_t>& regs) {
  // Only bit 0 chooses the port; an empty flash image counts as nothing attached.
  int port = regs[REG_SPI_PORT_SELECT] & 1;
  return bank.Ports[port].Bytes.empty() ? nullptr : &bank.Ports[port];
}

void End_Cycle(SpiMaster& master, FlashBank& bank) {
  if (master.Port >= 0) Flash_Deselect(bank.Ports[master.Port]);
  master.Port = -1;
}

}  // namespace

void Spi_Master_Power_On(SpiMaster& master) { master.Port = -1; }

Outcome Spi_Request(SpiMaster& master, FlashBank& bank, const std::vector<uint8_t>& regs, RequestKind kind,
                    const usb::SetupPacket& s, uint8_t* data, uint32_t* got) {
  uint8_t opcode = s.Value & 0xFF;
  // The address is cut to 24 bits and sent most significant byte first after the opcode.
  uint32_t address = Req_Joined_Address(s.Value, s.Index) & 0xFFFFFF;
  uint8_t header[4] = {opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                       static_cast<uint8_t>(address)};
  Flash* f = Selected_Flash(bank, regs);
  // The page-program limit is tested before the port, so an oversized program stalls even with no
  // flash attached.
  if (kind == RequestKind::SpiPageProgram && s.Length > SPI_PAGE_PROGRAM_MAX) return Outcome::Stall;
  bool in = kind == RequestKind::SpiReadStatus || kind == RequestKind::SpiRead;
  if (!f) {  // nothing on this port: the data line floats high
    if (in) std::fill(data, data + s.Length, 0xFF);
    *got = s.Length;
    return Outcome::Ok;
  }
  // On an empty port the earlier return skips this, so a held SPIM cycle stays open.
  End_Cycle(master, bank);  // a request ends whatever cycle the SPI master left open
  switch (kind) {
    case RequestKind::SpiReadStatus:
    case RequestKind::SpiChipErase:
    case RequestKind::SpiCommand:
      Flash_Transaction(*f, header, 1, in ? data : nullptr, in ? s.Length : 0);
      break;
    case RequestKind::SpiRead:
      Flash_Transaction(*f, header, 4, data, s.Length);
      break;
    case RequestKind::SpiSectorErase:
      Flash_Transaction(*f, header, 4, nullptr, 0);
      break;
    case RequestKind::SpiWriteStatus: {
      // Write status sends the opcode and the high byte of Value as the single status byte.
      uint8_t cmd[2] = {opcode, static_cast<uint8_t>(s.Value >> 8)};
      Flash_Transaction(*f, cmd, 2, nullptr, 0);
      break;
    }
    case RequestKind::SpiPageProgram:
      // Page program keeps the chip selected across the header and all data bytes.
      Flash_Select(*f);
      for (uint8_t b : header) Flash_Exchange(*f, b);
      for (uint32_t i = 0; i < s.Length; ++i) Flash_Exchange(*f, data[i]);
      Flash_Deselect(*f);
      break;
    default:
      return Outcome::Stall;
  }
  *got = s.Length;
  return Outcome::Ok;
}

bool Spi_Master_Read(uint16_t reg, uint8_t* value) {
  if (reg != REG_SPIM_STATUS) return false;
  *value = 0;  // a byte cycle is over before the host can look
  return true;
}

bool Spi_Master_Write(SpiMaster& master, FlashBank& bank, std::vector<uint8_t>& regs, uint16_t reg, uint8_t value) {
  switch (reg) {
    case REG_SPIM_STATUS:
      return true;  // read-only
    case REG_SPIM_MODE:
      regs[reg] = value;
      if (value == SPIM_MODE_IDLE) {
        End_Cycle(master, bank);
      } else if (value == SPIM_MODE_COMMAND) {
        End_Cycle(master, bank);
        if (Flash* f = Selected_Flash(bank, regs)) {
          Flash_Select(*f);
          // The port index is recovered from the pointer's position in bank.Ports.
          master.Port = static_cast<int>(f - bank.Ports);
        }
      }
      return true;
    case REG_SPIM_CTRL: {
      // The start bit is never stored, so it reads back clear once the byte cycle has run.
      regs[reg] = value & ~SPIM_CTRL_START;
      bool enabled = regs[REG_RUN_STATE] & RUN_STATE_SPIM_ENABLE;
      if (!(value & SPIM_CTRL_START) || !enabled) return true;
      uint8_t mode = regs[REG_SPIM_MODE];
      // With no flash held, or in a mode other than COMMAND or DATA, the received byte is 0xFF;
      // only DATA mode puts it into REG_SPIM_DATA, COMMAND mode discards it.
      uint8_t miso = 0xFF;
      if (master.Port >= 0 && (mode == SPIM_MODE_COMMAND || mode == SPIM_MODE_DATA))
        miso = Flash_Exchange(bank.Ports[master.Port], regs[REG_SPIM_DATA]);
      if (mode == SPIM_MODE_DATA) regs[REG_SPIM_DATA] = miso;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace sim
