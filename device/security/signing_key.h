// The two image-signing keys. They are never built in: the key file named by the setting
// SigningKeyFile holds them, and it is read only at the moment an image is signed.
//
// Key file: INI text with the sections [SigningKeyDefault] and [SigningKeyQzTesk], each with a
// line Key= followed by 64 hexadecimal digits, the 32-byte big-endian P-256 private key. Lines
// begin in the first column; ';' lines are comments. The file belongs to the user who runs the
// program, and only that user may read or write it.
#pragma once

#include <cstdint>

#include "protocol/build_constants.h"

constexpr const char* kSigningKeyDefaultSection = "SigningKeyDefault";
constexpr const char* kSigningKeyQzTeskSection = "SigningKeyQzTesk";
constexpr uint32_t SIGNING_KEY_FILE_MAX = 0x10000;

// The key that customer signs with, into key. 0 (key zeroed) when the file is missing, belongs to
// another user, may be read or written by group or others, is malformed, or the key does not lie
// in [1, n-1]; prints nothing.
int Signing_Key_Load(uint32_t customer, uint8_t key[32]);
// Wipes key material so that the compiler cannot drop the stores.
void Signing_Key_Wipe(void* bytes, uint32_t length);
