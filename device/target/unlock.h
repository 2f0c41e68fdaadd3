// Device unlock exchange ("Math_Challenge"), its lock step and the unlock check.
//
// A device whose firmware carries the exchange is unlocked by a challenge and answer before the
// flows change it and locked again afterwards. The answer function's constants are secrets: they
// are never built in, but read from the key file named by the setting UnlockKeyFile, and neither
// they nor the challenge and answer values are ever printed or logged.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// One client's answer function on 16-bit values:
//   f(x) = ((x & MaskA) * MulA + (x & MaskB) * MulB + Addend) mod 0x10000,
// and the answer to a challenge x is f(f(f(x))).
struct UnlockConstants {
  uint16_t MaskA;
  uint16_t MulA;
  uint16_t MaskB;
  uint16_t MulB;
  uint16_t Addend;
};

// Key file: an INI text with the sections "Client1", "Client2", "Client3" and "Fallback" (the
// set of clients 4 to 127), each holding MaskA, MulA, MaskB, MulB and Addend as hexadecimal
// numbers (an optional 0x, one to four digits). Key lines begin in the first column.
constexpr const char* kUnlockKeySections[4] = {"Client1", "Client2", "Client3", "Fallback"};
constexpr const char* kUnlockKeyNames[5] = {"MaskA", "MulA", "MaskB", "MulB", "Addend"};

// Bits of the setting NeedMathChallenge.
constexpr uint8_t MATH_CHALLENGE_CLIENT_MASK = 0x7F;  // 0: no exchange at all
constexpr uint8_t MATH_CHALLENGE_SKIP_CHECK = 0x80;   // skip the file-and-vendor test
// Bit of the PD file's flag word that marks firmware built for the exchange.
constexpr uint32_t BIN_FLAG_MATH_CHALLENGE = 0x80000000u;

// Where the flows run the unlock check; each place has its own skip and refusal line.
enum UnlockPlace : uint8_t {
  UnlockPlaceRunFlow = 0,    // before an operation on a device that runs its firmware
  UnlockPlaceInfoWrite = 1,  // before a Billboard information-area write
  UnlockPlaceSameId = 2,     // before each device's update in same-ID mode
  UnlockPlaceRomSwitch = 3,  // in the switch to ROM code, before the reset request
};

// The set of a client (1 to 127; 4 to 127 share the fallback set) from the key file named by
// UnlockKeyFile. Returns 0 for client 0 and when the file is missing or malformed; prints nothing.
int Unlock_Load_Constants(uint8_t client, UnlockConstants* out);
// f applied three times.
uint16_t Unlock_Answer(const UnlockConstants& k, uint16_t challenge);

// One request each on the caller's 2-byte buffer (high byte first). The IN requests fill the
// buffer only on success.
int Math_Chlg_Sts(WINUSB_INTERFACE_HANDLE handle, uint8_t buffer[2]);
int Math_Chlg_Read(WINUSB_INTERFACE_HANDLE handle, uint8_t buffer[2]);
int Math_Chlg_Exam(WINUSB_INTERFACE_HANDLE handle, const uint8_t buffer[2]);

// 1 = unlocked (or client 0: nothing to do), 0 = failed. setting is NeedMathChallenge.
int Math_Challenge_Exe(WINUSB_INTERFACE_HANDLE handle, uint8_t setting);
// 1 = the device is locked (or was already), 0 = failed.
int Math_Challenge_Lock(WINUSB_INTERFACE_HANDLE handle);
// 1 = the client's answer function maps no two inputs to the same output; 0 = it does, or the
// key file or memory is missing. Host only.
int Coeficient_Test(uint8_t client);
// Runs the exchange, then lets the operation go on only for a firmware file marked for the
// exchange on a device with the customer's vendor ID (or when NeedMathChallenge bit 7 skips the
// test). A refusal locks the device again. Called only when NeedMathChallenge is non-zero.
bool Unlock_Check(WINUSB_INTERFACE_HANDLE handle, UnlockPlace place);
