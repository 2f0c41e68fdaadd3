// Security commands: a parameter block handed to the device's firmware, which then hashes a
// flash range, checks a signature or runs its security update by itself.
//
// Each prints its banner with verbose, refuses a length other than the one it takes (length error,
// nothing sent), sends a copy of the block and returns 1, or prints its failure line and returns 0.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

int Call_SHA256_Set(WINUSB_INTERFACE_HANDLE handle, const uint8_t* block, uint8_t length, uint8_t verbose);
int Call_SHA256_Exe(WINUSB_INTERFACE_HANDLE handle, const uint8_t* block, uint8_t length, uint8_t verbose);
int Call_ECDSA_Sign(WINUSB_INTERFACE_HANDLE handle, const uint8_t* block, uint8_t length, uint8_t verbose);
int Call_ECDSA_Verify(WINUSB_INTERFACE_HANDLE handle, const uint8_t* block, uint8_t length, uint8_t verbose);
int Call_SHA_Challenge(WINUSB_INTERFACE_HANDLE handle, const uint8_t* block, uint8_t length, uint8_t verbose);
int Call_SCY_Update(WINUSB_INTERFACE_HANDLE handle, const uint8_t* block, uint8_t length, uint8_t verbose);
