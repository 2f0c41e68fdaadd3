/*
 * Computes CRC-8, CRC-16, CRC-32 and Internet checksums, each from the bytes alone. The two
 * IP_CheckSum forms differ only in how they read words. Both share Fold_And_Trace for the carry
 * fold, the complement and the DbgMsg trace.
 */
#include "base/checksum.h"

#include "win32/win_sock.h"
#include "base/print.h"
#include "base/settings.h"

namespace {

uint16_t Fold_And_Trace(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  uint16_t result = static_cast<uint16_t>(~sum);
  if (DbgMsg) {
    Console_Print("    Temp2    CheckSum = 0x%X\n", sum);
    Console_Print("    Final    CheckSum = 0x%X\n", result);
  }
  return result;
}

}  // namespace

uint8_t GetCrc8(const uint8_t* data, uint32_t length, bool verbose) {
  uint8_t crc = 0;
  for (uint32_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // Bits are taken most significant first: the single byte 0x01 reaches 0x80 after seven shifts,
    // and the eighth shift gives 0x07.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
  }
  if (verbose) Console_Print("    GetCrc8 = 0x%02X\n", crc);
  return crc;
}

uint16_t GetCrc16(const uint8_t* data, int32_t length) {
  if (length < 1) return 0;
  uint16_t crc = 0xFFFF;
  for (int32_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // The reflected loop shifts right with 0xA001, starts from 0xFFFF and complements at the end.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return static_cast<uint16_t>(~crc);
}

uint32_t GetCrc32(const uint8_t* data, uint32_t length) {
  uint32_t table[256];
  // The table is rebuilt on each call. Entry i is the register after byte i has been shifted
  // through eight steps, so the main loop needs one lookup per byte.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t entry = i << 24;
    for (int bit = 0; bit < 8; ++bit) entry = (entry & 0x80000000u) ? (entry << 1) ^ 0x04C11DB7u : entry << 1;
    table[i] = entry;
  }
  uint32_t crc = 0;
  for (uint32_t i = 0; i < length; ++i) crc = table[((crc >> 24) ^ data[i]) & 0xFF] ^ (crc << 8);
  return crc;
}

int Check_CRC32(const uint8_t* data, uint32_t length, bool verbose) {
  if (length < 4 || length % 4 != 0) {
    Console_Print("    Illegal CRC32 Length: 0x%X \n", length);
    return 0;
  }
  uint32_t crc = GetCrc32(data, length - 4);
  if (verbose) Console_Print("    Get_CRC32: 0x%X \n", crc);
  const uint8_t* stored = data + length - 4;
  // The stored value is low byte first: CRC 0x12345678 must be stored as 78 56 34 12.
  if (stored[0] == (crc & 0xFF) && stored[1] == ((crc >> 8) & 0xFF) && stored[2] == ((crc >> 16) & 0xFF) &&
      stored[3] == (crc >> 24)) {
    return 1;
  }
  if (verbose) Console_Print("    SPI_CRC32: 0x%02X%02X%02X%02X \n", stored[3], stored[2], stored[1], stored[0]);
  return 0;
}

uint16_t IP_CheckSum(const uint8_t* data, uint32_t length) {
  uint32_t sum = 0;
  uint32_t i = 0;
  // Bytes are paired big-endian: 0x12 0x34 adds 0x1234. An odd last byte is its word's high half,
  // so 0xAB adds 0xAB00.
  for (; i + 1 < length; i += 2) sum += (static_cast<uint32_t>(data[i]) << 8) | data[i + 1];
  if (i < length) sum += static_cast<uint32_t>(data[i]) << 8;
  if (DbgMsg) Console_Print("    Temp1    CheckSum = 0x%X\n", sum);
  return Fold_And_Trace(sum);
}

uint16_t IP_CheckSum_Htons(const uint16_t* data, uint32_t length) {
  // Unsigned, so a long input wraps the same way as IP_CheckSum instead of overflowing.
  uint32_t sum = 0;
  uint32_t words = length / 2;
  // htons gives each in-memory word the big-endian value that IP_CheckSum reads from the same
  // bytes, on any host.
  for (uint32_t i = 0; i < words; ++i) sum += htons(data[i]);
  if (DbgMsg) Console_Print("    Temp1    CheckSum = 0x%X\n", sum);
  // The odd last byte is added after the Temp1 trace, so that trace line leaves it out.
  if (length & 1) sum += static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(data)[length - 1]) << 8;
  return Fold_And_Trace(sum);
}
