/*
 * Builds PD firmware images in memory and writes byte buffers to files. Make_PD_Image fills a
 * patterned body, then overwrites the first byte and a 32-byte header at 0x1003 with the recipe's
 * type, version, IDs and optional flag. Last, it stores a CRC-16 over every byte but the final two
 * into those two, so the CRC covers every earlier write. PD_Image_Version packs the same type and
 * version bytes that the header holds.
 */
#include "pd_image.h"

#include <cstdio>
#include <memory>

#include "base/checksum.h"

namespace {

// Layout of a PD image: first byte, header offset and the fields in it.
constexpr uint8_t kFirstByte = 0x02;
constexpr uint32_t kHeader = 0x1003;
constexpr uint32_t kVid = kHeader + 4;
constexpr uint32_t kPid = kHeader + 6;
constexpr uint32_t kVid2 = kHeader + 10;
constexpr uint32_t kFlagWord = kHeader + 24;
constexpr uint32_t kFlagTag = kHeader + 28;

// Little-endian: 0x1234 puts 0x34 at the offset and 0x12 after it.
void Put16(std::vector<uint8_t>& image, uint32_t at, uint16_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::vector<uint8_t> Make_PD_Image(const PdImageRecipe& recipe) {
  std::vector<uint8_t> image(recipe.Size);
  // With Fill 0x5A and i = 0x0123 the byte is 0x5A ^ 0x01 ^ 0x23 = 0x78.
  for (uint32_t i = 0; i < recipe.Size; ++i) image[i] = static_cast<uint8_t>(recipe.Fill ^ (i >> 8) ^ i);
  image[0] = kFirstByte;
  // The header bytes are cleared so fields left unset read as zero; Size must exceed 0x1023 for
  // these writes to stay in bounds.
  for (uint32_t i = kHeader; i < kHeader + 32; ++i) image[i] = 0;
  image[kHeader] = recipe.TypeByte;
  for (int i = 0; i < 3; ++i) image[kHeader + 1 + i] = recipe.Version[i];
  Put16(image, kVid, recipe.Vid);
  Put16(image, kPid, recipe.Pid);
  Put16(image, kVid2, recipe.Vid2);
  if (recipe.UnlockFlag) {
    image[kFlagWord] = 0x80;  // big-endian flag word, bit 31
    image[kFlagTag] = 'F';
    image[kFlagTag + 1] = 'L';
    image[kFlagTag + 2] = 'A';
    image[kFlagTag + 3] = 'G';
  }
  // The CRC comes after every header write, because it covers the header too.
  uint16_t crc = GetCrc16(image.data(), static_cast<int32_t>(recipe.Size - 2));
  Put16(image, recipe.Size - 2, crc);
  return image;
}

// The default recipe gives 0x09010203.
uint32_t PD_Image_Version(const PdImageRecipe& recipe) {
  return static_cast<uint32_t>(recipe.TypeByte) << 24 | static_cast<uint32_t>(recipe.Version[0]) << 16 |
         static_cast<uint32_t>(recipe.Version[1]) << 8 | recipe.Version[2];
}

bool Write_File(const std::string& path, const std::vector<uint8_t>& bytes) {
  // "wb" truncates an existing file, and the deleter closes the file on each return.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return false;
  // An empty file is written by opening it alone: an empty vector has no data to hand on.
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
}
