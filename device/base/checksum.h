// Checksums of images, headers and files. Pure functions of their bytes; the only side effects
// are trace lines through Console_Print.
#pragma once

#include <cstdint>

// CRC-8: polynomial 0x07, initial 0, not reflected, no final XOR (hub headers).
uint8_t GetCrc8(const uint8_t* data, uint32_t length, bool verbose);
// CRC-16/USB (PD and DP images, the CRC-16 file); a length below 1 gives 0.
uint16_t GetCrc16(const uint8_t* data, int32_t length);
// CRC-32: polynomial 0x04C11DB7, initial 0, not reflected, no final XOR (hub firmware in flash).
uint32_t GetCrc32(const uint8_t* data, uint32_t length);
// 1 when the CRC-32 of the first length-4 bytes equals the value stored low byte first in the
// last four; 0 otherwise, and for a length below 4 or not a multiple of 4.
int Check_CRC32(const uint8_t* data, uint32_t length, bool verbose);
// Internet checksum of big-endian 16-bit words, summed in a 32-bit accumulator that loses its
// carries out of bit 31 (generated image names carry this value); traces with DbgMsg.
uint16_t IP_CheckSum(const uint8_t* data, uint32_t length);
// The same value from 16-bit words as they lie in memory; length in bytes.
uint16_t IP_CheckSum_Htons(const uint16_t* data, uint32_t length);
