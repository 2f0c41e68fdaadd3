// The hub header builder on a fuzzed image buffer. Byte 0 of the input: bit 0 the debug print,
// bit 1 makes the buffer start as a hub image does (signature 0x05, its CRC-8, blank header 2
// area) so that the builder's work is reached often. Bytes 1 to 12: three copy-table entries
// (destination selector, 24-bit length). The rest is the buffer, all of it the builder's to use.
// What must hold: the builder adds the headers exactly when the buffer is long enough, carries the
// signature and a CRC-8 that holds, and has a blank header 2 area; a refusal leaves the buffer as
// it was; after the build header 1 points at header 2 and holds its CRC-8, header 2 names the
// second firmware copy and holds its own, the backup equals header 1, nothing else changed, and
// one warning box stands for each copy into a hub area too short for the firmware.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "base/settings.h"
#include "files/hub_header_builder.h"
#include "fuzz_support.h"
#include "protocol/hub_header.h"

namespace {

constexpr size_t kEntries = 3;
constexpr size_t kEntryBytes = 4;
constexpr size_t kMaxBuffer = 0x4000;
constexpr uint32_t kDestinations[] = {0x2000, 0x10000, 0x20000, 0};
constexpr char kWarning[] = "        # WARNING: Hub_Copy_Length_ERROR! #\n";

bool Crc_Holds(const uint8_t* header) { return GetCrc8(header, HUB_HDR_CRC8, false) == header[HUB_HDR_CRC8]; }

size_t Count(const std::string& text, const char* what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kEntries * kEntryBytes || size - 1 - kEntries * kEntryBytes > kMaxBuffer) return -1;
  const uint8_t options = data[0];
  Fuzz_Reset();
  DbgMsg = options & 1;
  for (size_t i = 0; i < kEntries; ++i) {
    const uint8_t* e = data + 1 + i * kEntryBytes;
    gCopyTable[i].From = 0x20000;
    gCopyTable[i].To = kDestinations[e[0] & 3];
    gCopyTable[i].Length = static_cast<uint32_t>(e[1]) << 16 | static_cast<uint32_t>(e[2]) << 8 | e[3];
  }
  std::vector<uint8_t> before(data + 1 + kEntries * kEntryBytes, data + size);
  if ((options & 2) && before.size() >= HUB_BUILD_MIN_LENGTH) {
    before[HUB_HDR_SIGNATURE] = 0x05;
    before[HUB_HDR_CRC8] = GetCrc8(before.data(), HUB_HDR_CRC8, false);
    std::fill_n(before.begin() + HUB_BUILD_HEADER2_AT, HUB_HEADER_SIZE, 0xFF);
  }
  // A buffer of just the input's length: ASan sees a byte beyond it.
  std::vector<uint8_t> image(before);
  const uint32_t length = static_cast<uint32_t>(image.size());
  const bool built = Add_Hub_Header2(image.empty() ? nullptr : image.data(), length);

  const bool sound = length >= HUB_BUILD_MIN_LENGTH && before[HUB_HDR_SIGNATURE] == 0x05 && Crc_Holds(before.data()) &&
                     std::all_of(before.begin() + HUB_BUILD_HEADER2_AT,
                                 before.begin() + HUB_BUILD_HEADER2_AT + HUB_HEADER_SIZE,
                                 [](uint8_t b) { return b == 0xFF; });
  FUZZ_CHECK(built == sound);
  if (!built) {
    FUZZ_CHECK(image == before);
    return 0;
  }

  const uint8_t* h1 = image.data();
  const uint8_t* h2 = image.data() + HUB_BUILD_HEADER2_AT;
  FUZZ_CHECK(Fuzz_Same_Outside(before, image,
                               {{0, HUB_HEADER_SIZE},
                                {HUB_BUILD_HEADER2_AT, HUB_BUILD_HEADER2_AT + HUB_HEADER_SIZE},
                                {HUB_BUILD_BACKUP_AT, HUB_BUILD_BACKUP_AT + HUB_HEADER_SIZE}}));
  for (uint32_t i = 0; i < HUB_HDR_CRC8; ++i) {
    FUZZ_CHECK(h1[i] == (i == HUB_HDR_HEADER2_POS ? HUB_BUILD_HEADER2_AT / HUB_HDR_POS_UNIT : before[i]));
  }
  FUZZ_CHECK(Crc_Holds(h1));
  const uint8_t high = h1[HUB_HDR_CHIP_CODE] == 0x66 ? 0x06 : 0x01;
  FUZZ_CHECK(Hub_Header_Fw_Address(h2) == static_cast<uint32_t>(high) << 16);
  FUZZ_CHECK(h2[HUB_HDR_HEADER2_POS] == HUB_HDR_NO_HEADER2 && h2[28] == 0);
  for (uint32_t i : {HUB_HDR_SIGNATURE, HUB_HDR_CHIP_CODE, HUB_HDR_VERSION_NIBBLE, HUB_HDR_FW_LEN_MID,
                     HUB_HDR_FW_LEN_LOW, HUB_HDR_FW_LEN_HIGH})
    FUZZ_CHECK(h2[i] == h1[i]);
  FUZZ_CHECK(Crc_Holds(h2));
  FUZZ_CHECK(std::equal(h1, h1 + HUB_HEADER_SIZE, image.begin() + HUB_BUILD_BACKUP_AT));

  const uint32_t least = (static_cast<uint32_t>(h1[HUB_HDR_FW_LEN_MID]) << 8 | h1[HUB_HDR_FW_LEN_LOW]) + 12;
  size_t shortCopies = 0;
  for (const CopyEntry& c : gCopyTable)
    if ((c.To == 0x2000 || c.To == 0x10000) && c.Length < least) ++shortCopies;
  FUZZ_CHECK(Count(Fuzz_Printed(), kWarning) == 3 * shortCopies);
  return 0;
}
