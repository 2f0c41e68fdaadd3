// Base64 text coding (standard alphabet, '=' padding) of whole lines and single groups, and the
// two file forms that print each line of the file named by TextFilePath encoded or decoded.
//
// None of the routines writes a string terminator: callers hand in cleared buffers.
#pragma once

#include <cstdint>

// Encodes `length` bytes. The input needs room for length + 2 bytes: the last group is padded
// with zero bytes in the input itself. Returns the characters written, padding included (4 per
// group); 0 for length 0 or when the first byte is '-' (then nothing is written).
uint32_t Base64_Encode(uint8_t* input, char* output, uint32_t length);
// Decodes `length` characters in groups of 4; '=' and anything outside the alphabet count as 0,
// and so do the missing characters of a short last group. Returns 3 per group, less one for
// each '=' among the last two characters (a one-character input checks only that character).
uint32_t Base64_Decode(const char* input, uint8_t* output, uint32_t length);

void Base64_Encode_Group(const uint8_t input[3], char output[4]);
void Base64_Decode_Group(const char input[4], uint8_t output[3]);

// Each line of the TextFilePath file (a read takes at most 4095 characters, so a longer line
// comes as several) is cut at its first byte below 0x20 or above 0x7F; its length is printed and
// the Base64 text of the rest, or what the rest decodes to. 1 once the file was read through,
// 0 when it cannot be opened or the buffers cannot be had.
int Text_File_To_Base64();
int Base64_File_To_Text();
