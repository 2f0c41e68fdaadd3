// The PD controller's SPI master: the SPI vendor requests, each one chip-select cycle on the flash
// of the port that REG_SPI_PORT_SELECT names, and the byte cycles the host drives through the
// SPIM registers, which leave the chip selected between requests.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_flash_bank.h"
#include "sim_request.h"

namespace sim {

struct SpiMaster {
  int Port = -1;  // the flash the master holds selected; -1: none
};

void Spi_Master_Power_On(SpiMaster& master);
// One of the SPI requests; nothing on the selected port answers 0xFF to every read.
Outcome Spi_Request(SpiMaster& master, FlashBank& bank, const std::vector<uint8_t>& regs, RequestKind kind,
                    const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred);
// The SPIM registers: false for every other register.
bool Spi_Master_Read(uint16_t reg, uint8_t* value);
bool Spi_Master_Write(SpiMaster& master, FlashBank& bank, std::vector<uint8_t>& regs, uint16_t reg, uint8_t value);

}  // namespace sim
