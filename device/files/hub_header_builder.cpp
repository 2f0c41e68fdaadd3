/*
 * Adds a second header to a hub firmware image held in memory. Add_Hub_Header2 first checks the
 * signature byte, the CRC-8 of header 1 and that the header 2 slot is still 0xFF. It then points
 * header 1 at header 2, derives header 2 from it and copies the edited header 1 to the backup
 * place. Seal recomputes the CRC-8 after each edit, and Dump prints a header only when DbgMsg is
 * set. Last, it weighs the firmware length in header 1 against the global copy table, which only
 * prints warnings.
 */
#include "files/hub_header_builder.h"

#include <cstring>

#include "protocol/hub_header.h"
#include "base/checksum.h"
#include "base/print.h"
#include "base/settings.h"

namespace {

constexpr uint8_t kHubSignature = 0x05;
constexpr uint8_t kChipCodeFw2High = 0x66;  // its second firmware lives at 0x060000
// Header 1 records where header 2 sits in units of HUB_HDR_POS_UNIT, so the byte offset is divided
// down here.
constexpr uint8_t kHeader2Pos = HUB_BUILD_HEADER2_AT / HUB_HDR_POS_UNIT;
constexpr uint32_t kHdrUnused28 = 28;
// Copy destinations that fill a hub firmware area.
constexpr uint32_t kHubAreaA = 0x2000;
constexpr uint32_t kHubAreaB = 0x10000;
// A copy must take the firmware, its length word and the header bytes in front of it.
constexpr uint32_t kCopyExtra = 12;

void Dump(const char* label, const uint8_t* header) {
  if (!DbgMsg) return;
  Console_Print("%s", label);
  Print_Hex_Bytes(header, HUB_HEADER_SIZE);
}

// The CRC-8 covers every byte before the CRC byte and is written into it, so each edit to a header
// must be followed by this call.
void Seal(uint8_t* header) { header[HUB_HDR_CRC8] = GetCrc8(header, HUB_HDR_CRC8, DbgMsg != 0); }

}  // namespace

bool Add_Hub_Header2(uint8_t* image, uint32_t remaining) {
  // A null image, a buffer too short to reach past the backup, and a wrong first byte all get the
  // same message.
  if (!image || remaining < HUB_BUILD_MIN_LENGTH || image[HUB_HDR_SIGNATURE] != kHubSignature) {
    Console_Print("        Chk:Data[0]_Not_0x05, Not Hub.\n");
    return false;
  }
  if (GetCrc8(image, HUB_HDR_CRC8, DbgMsg != 0) != image[HUB_HDR_CRC8]) {
    Console_Print("        Chk:Data[0x20-1]_Not_Crc8.\n");
    return false;
  }
  // Header 2's slot must still be blank, so an image that already has something there is refused
  // before any byte is written.
  for (uint32_t i = 0; i < HUB_HEADER_SIZE; ++i) {
    const uint32_t at = HUB_BUILD_HEADER2_AT + i;
    if (image[at] != 0xFF) {
      Console_Print("\t     Chk:Data[0x%X]_Is_%02X.\n", at, image[at]);
      return false;
    }
  }

  Console_Print("        Add Hub_Header2_To_Buffer\n");
  Dump("        OLD_HD1[0000]", image);
  // Header 1 is edited and resealed before it is copied, so header 2 and the backup both start
  // from the edited header 1.
  image[HUB_HDR_HEADER2_POS] = kHeader2Pos;
  Seal(image);
  Dump("        NEW_HD1[0000]", image);

  uint8_t* header2 = image + HUB_BUILD_HEADER2_AT;
  std::memcpy(header2, image, HUB_HEADER_SIZE);
  const uint8_t code = image[HUB_HDR_CHIP_CODE];
  // The three address bytes are high, mid and low: header 2 names the second firmware at 0x060000
  // for chip code 0x66 and at 0x010000 for any other code.
  header2[HUB_HDR_FW_ADDR_HIGH] = code == kChipCodeFw2High ? 0x06 : 0x01;
  header2[HUB_HDR_FW_ADDR_MID] = 0x00;
  header2[HUB_HDR_FW_ADDR_LOW] = 0x00;
  header2[kHdrUnused28] = 0x00;
  // This replaces the pointer that header 2 inherited from header 1, so header 2 names no further
  // header.
  header2[HUB_HDR_HEADER2_POS] = HUB_HDR_NO_HEADER2;
  Seal(header2);
  Dump("        NEW_HD2[1000]", header2);

  // The backup is the edited header 1, with its pointer to header 2.
  std::memcpy(image + HUB_BUILD_BACKUP_AT, image, HUB_HEADER_SIZE);
  Dump("        BUP_HD1[1800]", image + HUB_BUILD_BACKUP_AT);

  if (code == kChipCodeFw2High) Console_Print("        Hub_66, FW2_at_0x060000\n");
  // Byte 13 (length bits 16-23) is not part of the rule.
  const uint32_t least = (static_cast<uint32_t>(image[HUB_HDR_FW_LEN_MID]) << 8 | image[HUB_HDR_FW_LEN_LOW]) + kCopyExtra;
  Console_Print("        -----------------------------------\n");
  Console_Print("        - Hub_CopyLength_Must_Over_0x%04X -\n", least);
  Console_Print("        -----------------------------------\n");
  for (const CopyEntry& c : gCopyTable) {
    // Only entries whose destination is one of the two hub areas are weighed. Each one shorter
    // than least prints its own warning block, and the result stays true. Example: length bytes
    // 0x3A and 0x00 give least 0x3A0C, so an entry of 0x3A00 bytes warns.
    if ((c.To != kHubAreaA && c.To != kHubAreaB) || c.Length >= least) continue;
    Console_Print("        ###################################\n");
    Console_Print("        ###################################\n");
    for (int i = 0; i < 3; ++i) Console_Print("        # WARNING: Hub_Copy_Length_ERROR! #\n");
    Console_Print("        ###################################\n");
    Console_Print("        ###################################\n");
  }
  return true;
}
