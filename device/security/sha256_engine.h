// The security engine's SHA-256 unit: it compresses 64-byte blocks only, so the host pads the
// message itself, sends the padded message block by block and reads the digest back.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// The padded message of one hash is at most 1 MB, so the largest message is 0xFFFB8 bytes (a
// file: 0xFFFB7).
constexpr uint32_t SHA_WORK_BUFFER_SIZE = 0x100000;
constexpr uint32_t SHA_MAX_MESSAGE_LENGTH = 0xFFFB8;

// Padded length of a message of `length` bytes: 0x80, zeros, the 64-bit bit length; a multiple of
// 64 with at least 9 bytes of padding.
uint64_t Sha256_Padded_Length(uint64_t length);

// Enables the unit and starts a new message. This and the block step fail on any of their writes
// that did not go through, so that no digest of another message is taken for this one.
int SHA256_Initial(WINUSB_INTERFACE_HANDLE handle, uint8_t verbose);
// Processes one 64-byte block.
int SHA256_Update(WINUSB_INTERFACE_HANDLE handle, const uint8_t block[64], uint8_t verbose);
// Digest of the first bits / 8 bytes of data; bits must be a multiple of 8.
int SHA256_Exec_From_Buffer(WINUSB_INTERFACE_HANDLE handle, const uint8_t* data, uint32_t bits,
                            uint8_t digest[32], uint8_t verbose);
// Digest of the file that HashFilePath names, printed after "SHA Result".
int SHA256_Calculate_From_BinFile(WINUSB_INTERFACE_HANDLE handle, uint8_t digest[32]);
// One checkpoint of the SHA-256 Monte Carlo test from `seed` into `out`; skip != 0 does nothing.
void SHA256_MCT_Inner_Loop(WINUSB_INTERFACE_HANDLE handle, uint8_t skip, const uint8_t seed[32], uint8_t out[32]);
// The 100 checkpoints, printed as COUNT 0 to 99; seed holds the last at the end.
void Run_Monte_Carlo_Test_100_Cycles(WINUSB_INTERFACE_HANDLE handle, uint8_t skip, uint8_t seed[32]);
