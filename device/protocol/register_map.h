// The PD controller's register map (16-bit register numbers) and the bits the host relies on.
// Pure data, shared by the library and the device simulator.
#pragma once

#include <cstdint>

constexpr uint16_t REG_GPIO5_8 = 0x0002;   // bits 4-7 output enable, bits 0-3 level
constexpr uint16_t REG_GPIO1_4 = 0x0003;   // bits 4-7 output enable, bits 0-3 level
constexpr uint16_t REG_GPIO9_10 = 0x0009;  // bits 6-7 output enable, bits 2-3 level
// 0x0015, 0x0019 and 0x001C have no name: only the switch to ROM code writes them.
constexpr uint16_t REG_CHIP_MODE = 0x0018;    // chip mode and identification byte
constexpr uint16_t REG_USB_ADDRESS = 0x0021;  // USB address assigned by the host, bits 0-6
constexpr uint16_t REG_EXT_ID_HIGH = 0x009C;
constexpr uint16_t REG_EXT_ID_LOW = 0x009D;
constexpr uint16_t REG_EXT_ID_VERSION = 0x009E;

// The PD chip's own SPI master, driven one byte cycle at a time.
constexpr uint16_t REG_SPIM_CTRL = 0x00F0;    // bit 2 starts one byte cycle
constexpr uint16_t REG_SPIM_STATUS = 0x00F1;  // bit 0 busy
constexpr uint16_t REG_SPIM_MODE = 0x00F5;    // SPIM_MODE_*
constexpr uint16_t REG_SPIM_DATA = 0x00F6;    // byte sent, or byte received in the data phase
constexpr uint16_t REG_RUN_STATE = 0x00F7;    // RUN_STATE_*

constexpr uint8_t SPIM_CTRL_START = 0x04;
constexpr uint8_t SPIM_STATUS_BUSY = 0x01;
constexpr uint8_t SPIM_MODE_IDLE = 0x00;     // chip select released
constexpr uint8_t SPIM_MODE_COMMAND = 0xC0;  // chip select, command phase
constexpr uint8_t SPIM_MODE_DATA = 0x40;     // data phase
constexpr uint8_t RUN_STATE_SPIM_ENABLE = 0x01;
constexpr uint8_t RUN_STATE_FIRMWARE = 0x80;  // set: firmware runs; clear: ROM code (read-only)

// Security engine: ECC, SHA-256 and random number generator.
constexpr uint16_t REG_ECC_OPERAND_A = 0x0900;  // 32 bytes each
constexpr uint16_t REG_ECC_OPERAND_B = 0x0920;
constexpr uint16_t REG_ECC_OPERAND_C = 0x0940;
constexpr uint16_t REG_ECC_OPERAND_D = 0x0960;
constexpr uint16_t REG_HW_VERIFY_RESULT = 0x0980;
constexpr uint16_t REG_ECC_COMMAND = 0x0990;
constexpr uint16_t REG_ECC_STATUS = 0x0995;
constexpr uint16_t REG_ECC_RESULT_X = 0x09C0;  // 32 bytes each
constexpr uint16_t REG_ECC_RESULT_Y = 0x09E0;
constexpr uint16_t REG_SHA_INPUT_LO = 0x0A00;
constexpr uint16_t REG_SHA_INPUT_HI = 0x0A20;
constexpr uint16_t REG_SHA_DIGEST = 0x0A40;
constexpr uint16_t REG_SHA_CONTROL = 0x0A60;
constexpr uint16_t REG_TRNG_START = 0x0A61;
constexpr uint16_t REG_CRYPTO_ENABLE = 0x0A62;  // CRYPTO_ENABLE_*
constexpr uint16_t REG_TRNG_DATA = 0x0A64;      // 0x0A64 to 0x0A67
constexpr uint16_t REG_TRNG_DATA_LENGTH = 4;

constexpr uint8_t CRYPTO_ENABLE_ECC = 0x01;
constexpr uint8_t CRYPTO_ENABLE_SHA = 0x02;
constexpr uint8_t CRYPTO_ENABLE_TRNG = 0x04;

constexpr uint16_t REG_CABLE_STATE = 0x1005;  // cable orientation in the low nibble
constexpr uint16_t REG_LED_FLICKER = 0x2A16;
constexpr uint16_t REG_SPI_PORT_SELECT = 0x2BFD;  // 0 first SPI port, 1 second
constexpr uint16_t REG_SCY_UPDATE_STATE = 0x2BFE;
constexpr uint16_t REG_UFP_STATUS_LO = 0x2CF2;
constexpr uint16_t REG_UFP_STATUS_HI = 0x2CF3;

// Hardware ECDSA-verify operands and intermediates, 32 bytes each.
constexpr uint16_t REG_HW_VERIFY_SIG_R = 0x2DA0;
constexpr uint16_t REG_HW_VERIFY_SIG_S = 0x2DC0;
constexpr uint16_t REG_HW_VERIFY_PUB_X = 0x2DE0;
constexpr uint16_t REG_HW_VERIFY_PUB_Y = 0x2E00;
constexpr uint16_t REG_HW_VERIFY_W = 0x2E20;
constexpr uint16_t REG_HW_VERIFY_U1 = 0x2E40;
constexpr uint16_t REG_HW_VERIFY_U2 = 0x2E60;
constexpr uint16_t REG_HW_VERIFY_QX = 0x2E80;
constexpr uint16_t REG_HW_VERIFY_QY = 0x2EA0;

constexpr uint16_t REG_ENGINE_OPERAND_LENGTH = 32;
