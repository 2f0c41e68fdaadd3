// Base64 both ways on fuzzed bytes, in memory and through the two text-file forms. Byte 0 of the
// input picks the form; the rest is the data. What must hold:
// - encoding writes exactly the count it returns, 4 per group of 3 with '=' only as padding, into
//   a buffer of just that size, the text a coder of the target's own gives, and decoding that
//   text gives the bytes back with their count (nothing for an empty input or one that starts
//   with '-');
// - decoding any text writes only the 3 bytes per group of 4 that it may, returns at most that,
//   and text of alphabet characters alone, whole groups, encodes back to itself;
// - the file forms print, for every read of the file (it ends at a line end or after 4095
//   characters), its length up to the first byte outside 0x20-0x7F and the coded text as the
//   target's own coder gives it, and end with the total the coding gave.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/settings.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kMaxInput = 0x4000;
constexpr size_t kFileRead = 4095;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool In_Alphabet(char c) { return c != 0 && std::strchr(kAlphabet, c) != nullptr; }

// A coder of the target's own, to compare with: the standard alphabet; in decoding '=' and
// anything else count as 0, and so do missing characters.
int Value(uint8_t c) {
  const char* at = c ? std::strchr(kAlphabet, c) : nullptr;
  return at ? static_cast<int>(at - kAlphabet) : 0;
}

std::string Reference_Encode(const uint8_t* p, uint32_t n) {
  std::string out;
  for (uint32_t i = 0; i < n; i += 3) {
    const uint32_t bits = static_cast<uint32_t>(p[i]) << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    for (int k = 0; k < 4; ++k) out += kAlphabet[(bits >> (18 - 6 * k)) & 63];
  }
  if (n % 3 == 1) out.replace(out.size() - 2, 2, "==");
  if (n % 3 == 2) out.back() = '=';
  return out;
}

// Decoded bytes as printed: up to the first zero.
std::string Reference_Decode(const uint8_t* p, uint32_t n) {
  std::string out;
  for (uint32_t i = 0; i < n; i += 4) {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < 4; ++k) bits = bits << 6 | static_cast<uint32_t>(i + k < n ? Value(p[i + k]) : 0);
    for (int k = 0; k < 3; ++k) {
      const char c = static_cast<char>(bits >> (16 - 8 * k));
      if (c == 0) return out;
      out += c;
    }
  }
  return out;
}

// The buffers are exactly as large as the routine may use, so ASan sees one byte too many.
void Encode_Round_Trip(const uint8_t* data, size_t length) {
  const uint32_t n = static_cast<uint32_t>(length);
  std::vector<uint8_t> input(data, data + length);
  input.resize(length + 2, 0xA5);
  const uint32_t groups = (n + 2) / 3;
  std::vector<char> output(groups * 4);
  const uint32_t written = Base64_Encode(input.data(), output.data(), n);
  FUZZ_CHECK(std::equal(input.begin(), input.begin() + n, data));
  if (n == 0 || data[0] == '-') {
    FUZZ_CHECK(written == 0);
    FUZZ_CHECK(std::all_of(output.begin(), output.end(), [](char c) { return c == 0; }));
    return;
  }
  FUZZ_CHECK(written == groups * 4);
  const uint32_t padding = (3 - n % 3) % 3;
  for (uint32_t i = 0; i < written; ++i) FUZZ_CHECK(i >= written - padding ? output[i] == '=' : In_Alphabet(output[i]));
  FUZZ_CHECK(std::string(output.begin(), output.end()) == Reference_Encode(data, n));

  std::vector<uint8_t> back(groups * 3);
  FUZZ_CHECK(Base64_Decode(output.data(), back.data(), written) == n);
  FUZZ_CHECK(std::equal(back.begin(), back.begin() + n, data));
}

void Decode_Any(const uint8_t* data, size_t length) {
  const uint32_t n = static_cast<uint32_t>(length);
  const char* text = reinterpret_cast<const char*>(data);
  const uint32_t groups = (n + 3) / 4;
  std::vector<uint8_t> output(groups * 3);
  const uint32_t bytes = Base64_Decode(text, output.data(), n);
  FUZZ_CHECK(bytes <= groups * 3);
  if (n == 0) FUZZ_CHECK(bytes == 0);
  if (n == 0 || n % 4 != 0 || !std::all_of(text, text + n, In_Alphabet)) return;
  FUZZ_CHECK(bytes == groups * 3);
  if (output[0] == '-') return;  // such data is not encoded
  std::vector<uint8_t> input(output);
  input.resize(bytes + 2, 0);
  std::vector<char> again(n);
  FUZZ_CHECK(Base64_Encode(input.data(), again.data(), bytes) == n);
  FUZZ_CHECK(std::equal(again.begin(), again.end(), text));
}

uint32_t Decoded_Count(const uint8_t* p, uint32_t n) {
  uint32_t bytes = (n + 3) / 4 * 3;
  if (p[n - 1] == '=') --bytes;
  if (n >= 2 && p[n - 2] == '=') --bytes;
  return bytes;
}

// What the file form must print for the file `data`: per read its length and, for a read with
// text, the coded text on a line of its own; at the end the total the coding gave.
std::string Expected_Print(const uint8_t* data, size_t length, bool encode) {
  std::string out = std::string(encode ? "    Text File To Base64 Encode:\n" : "    Base64 File To Text Decode:\n") +
                    "    Text File Path:  \"" + TextFilePath + "\"\n";
  uint64_t total = 0;
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && end - at < kFileRead && data[end] != '\n') ++end;
    if (end < length && end - at < kFileRead) ++end;  // the line end belongs to this read
    uint32_t n = 0;
    while (at + n < end && data[at + n] >= 0x20 && data[at + n] <= 0x7F) ++n;
    out += "    Length = " + std::to_string(n) + "\n";
    if (n > 0) {
      if (!encode) {
        total += Decoded_Count(data + at, n);
        out += Reference_Decode(data + at, n);
      } else if (data[at] != '-') {
        total += (n + 2) / 3 * 4;
        out += Reference_Encode(data + at, n);
      }
      out += "\n";
    }
    at = end;
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, "    Final_Output_Length = %" PRIu64 "\n", total);
  return out + tail;
}

void File_Form(const uint8_t* data, size_t length, bool encode) {
  std::snprintf(TextFilePath, sizeof TextFilePath, "%s", Fuzz_Write("text.txt", data, length).c_str());
  FUZZ_CHECK((encode ? Text_File_To_Base64() : Base64_File_To_Text()) == 1);
  FUZZ_CHECK(Fuzz_Printed() == Expected_Print(data, length, encode));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFileInput in;
  if (!Fuzz_Split_Options(data, size, kMaxInput, &in)) return -1;
  Fuzz_Reset();
  switch (in.Options % 4) {
    case 0: Encode_Round_Trip(in.File, in.Length); break;
    case 1: Decode_Any(in.File, in.Length); break;
    case 2: File_Form(in.File, in.Length, true); break;
    default: File_Form(in.File, in.Length, false); break;
  }
  return 0;
}
