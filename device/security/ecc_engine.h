// The security engine's ECC unit (P-256 point and modulo-n arithmetic) and its random generator,
// driven through the controller's registers. The host does no curve arithmetic itself.
//
// Every operation takes the WinUSB interface handle first and the verbose flag last (passed on
// to every register request, which then traces each byte); numbers are 32-byte big-endian
// arrays, outputs are the caller's. Results: 1 success, 0 failure; after a failure the outputs
// keep their contents. A register write that did not go through (an enable bit, the clear, an
// operand, the command, the generator's start) is a failure: the engine would answer from what
// its registers held before.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// Polls of the engine count status reads and do not sleep.
constexpr int ENGINE_POLL_READS = 1000;

// Reads the status register up to ENGINE_POLL_READS times until one read shows the bit; a failed
// read counts as one of them. 1 when seen.
int Engine_Poll(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t bit, uint8_t verbose);

// Enables the ECC unit (read-modify-write, bits are only ever set) and clears it.
int ECDSA_IP_Initial(WINUSB_INTERFACE_HANDLE handle, uint8_t verbose);

// (outX, outY) = k * (px, py)
int ECC_Mult(WINUSB_INTERFACE_HANDLE handle, const uint8_t px[32], const uint8_t py[32], const uint8_t k[32],
             uint8_t outX[32], uint8_t outY[32], uint8_t verbose);
// (outX, outY) = (p1x, p1y) + (p2x, p2y)
int ECC_Add(WINUSB_INTERFACE_HANDLE handle, const uint8_t p1x[32], const uint8_t p1y[32], const uint8_t p2x[32],
            const uint8_t p2y[32], uint8_t outX[32], uint8_t outY[32], uint8_t verbose);
// out = a + b, a - b, a * b, a^-1, all modulo n, the order of the base point
int Modul_Add(WINUSB_INTERFACE_HANDLE handle, const uint8_t a[32], const uint8_t b[32], uint8_t out[32],
              uint8_t verbose);
int Modul_Sub(WINUSB_INTERFACE_HANDLE handle, const uint8_t a[32], const uint8_t b[32], uint8_t out[32],
              uint8_t verbose);
int Modul_Mult(WINUSB_INTERFACE_HANDLE handle, const uint8_t a[32], const uint8_t b[32], uint8_t out[32],
               uint8_t verbose);
int Modul_INV(WINUSB_INTERFACE_HANDLE handle, const uint8_t a[32], uint8_t out[32], uint8_t verbose);

// Writes zeros to the four operand registers and clears the results, untraced and unpolled:
// the engine keeps its numbers until power-off, so a caller that passed a key, a nonce or a
// value made from them through it calls this on every way out. A clear whose writes did not all
// go through is made again, up to ECC_CLEAR_ATTEMPTS in all. 1 when every write of one went
// through.
constexpr int ECC_CLEAR_ATTEMPTS = 3;
int ECC_Clear_Operands(WINUSB_INTERFACE_HANDLE handle);

// out[0 .. count-1] = random bytes, in pieces of up to 4; count 0 returns 0 and sends nothing.
int Get_TRNG(WINUSB_INTERFACE_HANDLE handle, uint8_t* out, uint8_t count, uint8_t verbose);
