/*
 * Encodes and decodes Base64 one group at a time (three bytes to four characters) and drives the
 * two file commands. Code_Text_File reads TextFilePath one line at a time, cuts each line with
 * Text_Length and passes it to Base64_Encode or Base64_Decode. It prints the result in pieces
 * through Print_Coded_Line. The buffers are cleared before every read, which gives the output the
 * terminator the coders never write.
 */
#include "base/base64.h"

#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One read of the file: fgets takes at most 4095 characters and the terminator.
constexpr size_t kLineBuffer = 4096;
// A whole read encodes to at most 1365 groups of 4, and the terminator must still fit.
constexpr size_t kOutputBuffer = (kLineBuffer - 1 + 2) / 3 * 4 + 4;

// Reverses kAlphabet: 'T' gives 19 and 'u' gives 46. '=' and any character outside the alphabet
// give 0, so padding decodes as zero bits.
uint8_t Alphabet_Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// The line's text ends at the first control or non-ASCII byte (the line end among them).
uint32_t Text_Length(const char* line) {
  uint32_t n = 0;
  while (static_cast<signed char>(line[n]) >= 0x20) ++n;
  return n;
}

// A message holds at most 499 characters: a long coded line goes out in pieces, so that none of
// it is cut off and its line end stays.
constexpr int kPrintPiece = 256;

void Print_Coded_Line(const char* text) {
  // %.*s prints at most n characters, so a 600-character line goes out as 256, 256 and 88,
  // followed by one line end.
  for (size_t left = std::strlen(text); left > 0;) {
    const int n = left < kPrintPiece ? static_cast<int>(left) : kPrintPiece;
    Console_Print("%.*s", n, text);
    text += n;
    left -= static_cast<size_t>(n);
  }
  Console_Print("\n");
}

enum class Direction { Encode, Decode };

int Code_Text_File(Direction direction) {
  Console_Print(direction == Direction::Encode ? "    Text File To Base64 Encode:\n"
                                               : "    Base64 File To Text Decode:\n");
  Console_Print("    Text File Path:  \"%s\"\n", TextFilePath);
  HostFile file = Open_Input_File(TextFilePath, "r");
  if (!file) {
    Console_Print("  Text File Open Error!\n");
    return 0;
  }
  // With nothrow, a failed allocation yields a null pointer instead of an exception, and the
  // command then reports 0.
  std::unique_ptr<char[]> line(new (std::nothrow) char[kLineBuffer]);
  std::unique_ptr<char[]> text(new (std::nothrow) char[kLineBuffer]);
  std::unique_ptr<char[]> output(new (std::nothrow) char[kOutputBuffer]);
  if (!line || !text || !output) return 0;

  uint64_t total = 0;
  for (;;) {
    // Clearing before each read drops whatever a longer earlier line left behind.
    std::memset(line.get(), 0, kLineBuffer);
    std::memset(text.get(), 0, kLineBuffer);
    std::memset(output.get(), 0, kOutputBuffer);
    if (!std::fgets(line.get(), static_cast<int>(kLineBuffer), file.get())) break;
    const uint32_t length = Text_Length(line.get());
    std::memcpy(text.get(), line.get(), length);
    Console_Print("    Length = %" PRIu32 "\n", length);
    // A line with no text prints only its length and adds nothing to the total.
    if (length == 0) continue;
    if (direction == Direction::Encode) {
      // The total counts encoded characters in one direction and decoded bytes in the other.
      total += Base64_Encode(reinterpret_cast<uint8_t*>(text.get()), output.get(), length);
    } else {
      total += Base64_Decode(text.get(), reinterpret_cast<uint8_t*>(output.get()), length);
    }
    // Decoded data shows up to its first zero byte.
    Print_Coded_Line(output.get());
  }
  Console_Print("    Final_Output_Length = %" PRIu64 "\n", total);
  return 1;
}

}  // namespace

// Splits 24 bits into four 6-bit indexes: 0x4D 0x61 0x6E gives 19, 22, 5, 46, which is "TWFu".
void Base64_Encode_Group(const uint8_t in[3], char out[4]) {
  out[0] = kAlphabet[in[0] >> 2];
  out[1] = kAlphabet[(in[0] & 3) << 4 | in[1] >> 4];
  out[2] = kAlphabet[(in[1] & 15) << 2 | in[2] >> 6];
  out[3] = kAlphabet[in[2] & 63];
}

void Base64_Decode_Group(const char in[4], uint8_t out[3]) {
  const uint8_t v0 = Alphabet_Value(in[0]), v1 = Alphabet_Value(in[1]);
  const uint8_t v2 = Alphabet_Value(in[2]), v3 = Alphabet_Value(in[3]);
  // Reassembles the bytes from four 6-bit values: 19, 22, 5, 46 gives 0x4D 0x61 0x6E again.
  out[0] = static_cast<uint8_t>(v0 << 2 | v1 >> 4);
  out[1] = static_cast<uint8_t>(v1 << 4 | v2 >> 2);
  out[2] = static_cast<uint8_t>(v2 << 6 | v3);
}

uint32_t Base64_Encode(uint8_t* input, char* output, uint32_t length) {
  if (length == 0 || input[0] == '-') return 0;
  const uint32_t rest = length % 3;
  // For length 4 (rest 1), the second group reads input[3..5]. The two zeros clear its low bits, 8
  // characters are written, and output[6] and output[7] are then replaced by '='.
  if (rest == 1) input[length] = input[length + 1] = 0;
  if (rest == 2) input[length] = 0;
  uint32_t written = 0;
  for (uint32_t at = 0; at < length; at += 3, written += 4) Base64_Encode_Group(input + at, output + written);
  if (rest == 1) output[written - 2] = '=';
  if (rest >= 1) output[written - 1] = '=';
  return written;
}

uint32_t Base64_Decode(const char* input, uint8_t* output, uint32_t length) {
  if (length == 0) return 0;
  uint32_t groups = 0;
  for (uint32_t at = 0; at < length; at += 4, ++groups) {
    char group[4] = {0, 0, 0, 0};
    // Only the characters that remain are copied, so a short last group reads nothing past the
    // input and its missing characters count as 0.
    std::memcpy(group, input + at, length - at < 4 ? length - at : 4);
    Base64_Decode_Group(group, output + groups * 3);
  }
  // For "TWE=", one group gives 3 bytes and the trailing '=' brings this down to 2.
  uint32_t bytes = groups * 3;
  if (input[length - 1] == '=') --bytes;
  if (length >= 2 && input[length - 2] == '=') --bytes;
  return bytes;
}

int Text_File_To_Base64() { return Code_Text_File(Direction::Encode); }

int Base64_File_To_Text() { return Code_Text_File(Direction::Decode); }
