// SPI opcodes of the flashes behind the PD controller, as a table of rows selected by index.
// Pure data, shared by the library's flash primitives and the device simulator.
#pragma once

#include <cstdint>

struct SpiCommandRow {
  uint8_t ReadId;       // not used
  uint8_t WriteEnable;  // before every program, erase and status write
  uint8_t WriteStatus;
  uint8_t ChipErase;
  uint8_t ReadData;
  uint8_t ReadStatus;
  uint8_t PageProgram;
  uint8_t Unnamed7;     // 0x20 in every row, not used
  uint8_t SectorErase;  // 4 KB sector erase; 0x00: the flash has none
};
static_assert(sizeof(SpiCommandRow) == 9, "a row is 9 opcode bytes");

constexpr uint8_t SPI_COMMAND_ROWS = 15;

// Every caller in both programs selects row 0; row 7 gets the extra 0x50 step in the status write.
inline constexpr SpiCommandRow SpiCommandTable[SPI_COMMAND_ROWS] = {
    {0x9F, 0x06, 0x01, 0xC7, 0x03, 0x05, 0x02, 0x20, 0x20},  // 0
    {0x15, 0x06, 0x01, 0x62, 0x03, 0x05, 0x02, 0x20, 0x00},  // 1
    {0x9F, 0x06, 0x01, 0x60, 0x03, 0x05, 0x02, 0x20, 0x20},  // 2
    {0x9F, 0x06, 0x01, 0xC7, 0x03, 0x05, 0x02, 0x20, 0x20},  // 3
    {0x9F, 0x06, 0x01, 0xC7, 0x03, 0x05, 0x02, 0x20, 0x00},  // 4
    {0x9F, 0x06, 0x01, 0x60, 0x03, 0x05, 0x02, 0x20, 0x20},  // 5
    {0x9F, 0x06, 0x01, 0x60, 0x03, 0x05, 0x02, 0x20, 0x20},  // 6
    {0x90, 0x06, 0x01, 0x60, 0x03, 0x05, 0x02, 0x20, 0x20},  // 7
    {0x90, 0x06, 0x01, 0xC7, 0x03, 0x05, 0x02, 0x20, 0xD7},  // 8
    {0xAB, 0x06, 0x01, 0xC7, 0x03, 0x05, 0x02, 0x20, 0xD7},  // 9
    {0x9F, 0x06, 0x01, 0xC7, 0x03, 0x05, 0x02, 0x20, 0x20},  // 10
    {0x9F, 0x06, 0x01, 0xC7, 0x03, 0x05, 0x02, 0x20, 0x20},  // 11
    {0x9F, 0x06, 0x01, 0x60, 0x03, 0x05, 0x02, 0x20, 0x20},  // 12
    {0x9F, 0x06, 0x01, 0x60, 0x03, 0x05, 0x02, 0x20, 0x20},  // 13
    {0x9F, 0x06, 0x01, 0x60, 0x03, 0x05, 0x02, 0x20, 0x20},  // 14
};

constexpr uint8_t SPI_ROW_SST = 7;  // the row whose status write sends 0x50 first

// The opcodes the rows hold, by name, for the simulated flash that answers them.
constexpr uint8_t SPI_OP_WRITE_STATUS = 0x01;
constexpr uint8_t SPI_OP_PAGE_PROGRAM = 0x02;
constexpr uint8_t SPI_OP_READ_STATUS = 0x05;
constexpr uint8_t SPI_OP_WRITE_ENABLE = 0x06;
constexpr uint8_t SPI_OP_SECTOR_ERASE = 0x20;
constexpr uint8_t SPI_OP_SECTOR_ERASE_D7 = 0xD7;
constexpr uint8_t SPI_OP_CHIP_ERASE_C7 = 0xC7;
constexpr uint8_t SPI_OP_CHIP_ERASE_60 = 0x60;
constexpr uint8_t SPI_OP_CHIP_ERASE_62 = 0x62;

// Opcodes used outside the table.
constexpr uint8_t SPI_OP_READ_DATA = 0x03;        // the fixed read of the size check and versions
constexpr uint8_t SPI_OP_READ_STATUS2 = 0x35;
constexpr uint8_t SPI_OP_WRITE_STATUS2 = 0x31;
constexpr uint8_t SPI_OP_WRITE_DISABLE = 0x04;
constexpr uint8_t SPI_OP_VOLATILE_SR_WRITE_ENABLE = 0x50;  // also SST's enable-write-status
constexpr uint8_t SPI_OP_W25X_EXTRA_1 = 0xAA;  // sent before the write enable for flash type 10
constexpr uint8_t SPI_OP_W25X_EXTRA_2 = 0x55;

// Status register 1: the host counts the flash ready when both bits are clear.
constexpr uint8_t SPI_STATUS_BUSY = 0x01;
constexpr uint8_t SPI_STATUS_WEL = 0x02;
constexpr uint8_t SPI_STATUS_READY_MASK = 0x03;

constexpr uint32_t SPI_SECTOR_SIZE = 0x1000;
