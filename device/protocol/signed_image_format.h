// The signed image of the security zone: a 4096-byte header with the signature, the public key,
// the digests and the entries, followed by the data area it signs. In the flash the header lies at
// 0x4F000 and the data from 0x50000. Numbers are big-endian. Shared by the library and the
// simulator's check of the zone.
#pragma once

#include <cstdint>

constexpr uint32_t ECDSA_HEADER_SIZE = 0x1000;
constexpr uint32_t ECDSA_DATA_BUFFER_SIZE = 0x100000;
constexpr uint32_t ECDSA_DATA_ALIGN = 0x1000;
constexpr uint8_t ECDSA_MAX_SIGN_FILES = 5;
constexpr uint8_t ECDSA_COPY_ENTRIES = 16;

constexpr char ECDSA_TITLE[] = "ECDSA IMAGE V0.1";
constexpr uint32_t ECDSA_TITLE_LENGTH = 16;

// Header fields (byte offsets).
constexpr uint32_t ECDSA_HDR_TITLE = 0x000;
constexpr uint32_t ECDSA_HDR_DATA_START = 0x030;
constexpr uint32_t ECDSA_HDR_DATA_END = 0x034;
constexpr uint32_t ECDSA_HDR_SIGNATURE_ADDRESS = 0x038;
constexpr uint32_t ECDSA_HDR_DATE = 0x03C;          // BCD: century, year, month, day
constexpr uint32_t ECDSA_HDR_SIG_R = 0x040;
constexpr uint32_t ECDSA_HDR_SIG_S = 0x060;
constexpr uint32_t ECDSA_HDR_PUB_X = 0x080;
constexpr uint32_t ECDSA_HDR_PUB_Y = 0x0A0;
constexpr uint32_t ECDSA_HDR_DATA_DIGEST = 0x0C0;
constexpr uint32_t ECDSA_HDR_PUB_DIGEST = 0x0E0;
constexpr uint32_t ECDSA_HDR_FW_ENTRIES = 0x100;    // 5 entries of 16 bytes
constexpr uint32_t ECDSA_HDR_COPY_ENTRIES = 0x200;  // 16 entries of 16 bytes
constexpr uint32_t ECDSA_ENTRY_SIZE = 16;
constexpr uint32_t ECDSA_ENTRY_CHECK = 15;          // one's complement of the sum of bytes 0-14

// Where the image goes in the flash: the security zone, 49 sectors of 4 KB.
constexpr uint32_t SCY_ZONE_START = 0x4F000;
constexpr uint32_t SCY_ZONE_SIZE = 0x31000;
constexpr uint32_t SCY_ZONE_SECTOR = 0x1000;
constexpr uint32_t SCY_DATA_START = 0x50000;
constexpr uint32_t SCY_SIGNATURE_ADDRESS = 0x4F040;

// The parameter block of the security commands (verify, update): data start, data end and the
// signature's address, then zeros.
constexpr uint32_t SCY_PARAM_BLOCK_LENGTH = 32;
constexpr uint32_t SCY_PARAM_DATA_START = 0;
constexpr uint32_t SCY_PARAM_DATA_END = 4;
constexpr uint32_t SCY_PARAM_SIGNATURE_ADDRESS = 8;

// REG_SCY_UPDATE_STATE: 0 idle, 0x01-0x7F busy, bit 7 finished with the error code in bits 0-5.
constexpr uint8_t SCY_STATE_IDLE = 0x00;
constexpr uint8_t SCY_STATE_BUSY = 0x01;
constexpr uint8_t SCY_STATE_FINISHED = 0x80;
constexpr uint8_t SCY_STATE_ERROR_MASK = 0x3F;

inline uint32_t Ecdsa_Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
// An address field: four bytes of which the device takes the low three.
inline uint32_t Ecdsa_Low24(const uint8_t* field) { return Ecdsa_Get32(field) & 0xFFFFFF; }
inline void Ecdsa_Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
