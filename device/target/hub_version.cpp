/*
 * Reads a hub's firmware version from the SPI flash into gHubRec[n]. Get_Hub_SPI_Version first
 * checks flash readiness. It then accepts header 1 or its backup by CRC-8 and a non-zero
 * signature, and optionally reads header 2 from the position header 1 gives. Read_Firmware reads
 * the area a header names into one shared buffer in 32-byte chunks and checks its CRC-32. It then
 * follows the chip code's version pointer and takes the version and IDs. The selector and the
 * outcome of firmware 2 decide whether firmware 1 is read.
 */
#include "target/hub_version.h"

#include <new>
#include <vector>

#include "protocol/flash_map.h"
#include "protocol/hub_header.h"
#include "protocol/spi_command_table.h"
#include "base/checksum.h"
#include "base/print.h"
#include "base/settings.h"
#include "flash/fw_update_steps.h"
#include "flash/spi_flash.h"

namespace {

constexpr uint32_t kReadChunk = 32;
// Firmware areas must end at or below this address. For example, address 0xFFFF80 with length
// 0x100 ends at 0x1000080 and is refused.
constexpr uint32_t kFlashAddressEnd = 0x1000000;  // 24-bit flash addresses

int Read_Header(WINUSB_INTERFACE_HANDLE handle, uint32_t address, uint8_t* header) {
  return SPI_Read_Data(handle, SPI_OP_READ_DATA, address, 0, HUB_HEADER_SIZE, header);
}

void Print_Header(uint32_t label, const uint8_t* h) {
  Console_Print("    SPI_%04X = %02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X-%02X,%02X,%02X,%02X\n", label, h[0], h[1],
                h[2], h[3], h[4], h[5], h[6], h[7], h[28], h[29], h[30], h[31]);
}

bool Header_Valid(const uint8_t* h, bool verbose) {
  // The stored CRC-8 byte must equal GetCrc8's result, and the signature byte must be non-zero.
  return GetCrc8(h, HUB_HDR_CRC8, verbose) == h[HUB_HDR_CRC8] && h[HUB_HDR_SIGNATURE] != 0;
}

// Only FirmwareBadCrc lets the caller fall back to firmware 1. FirmwareEnd stops the search.
enum FirmwareOutcome { FirmwareFound, FirmwareBadCrc, FirmwareEnd };

// Reads the firmware a header names, checks it and takes its version into `rec`.
FirmwareOutcome Read_Firmware(WINUSB_INTERFACE_HANDLE handle, const uint8_t* header, int number, uint8_t n,
                              std::vector<uint8_t>& buffer, bool verbose) {
  const uint32_t address = Hub_Header_Fw_Address(header);
  const uint32_t length = Hub_Header_Fw_Length(header);
  if (verbose) Console_Print("    Read_Firmware%d_Adr_Len = 0x%X, 0x%X\n", number, address, length);
  // A length beyond the buffer or past the flash's last address cannot be read whole.
  if (length > buffer.size() || address + length > kFlashAddressEnd) {
    Console_Print("Protection : SPI_Check_Read_Fail.\n");
    return FirmwareEnd;
  }
  // Each chunk lands at its own offset in the buffer; for example, length 0x50 is read as 32, 32
  // and 16 bytes.
  for (uint32_t off = 0; off < length; off += kReadChunk) {
    const uint32_t chunk = length - off < kReadChunk ? length - off : kReadChunk;
    if (!SPI_Read_Data(handle, SPI_OP_READ_DATA, address + off, off, static_cast<uint16_t>(chunk), buffer.data())) {
      Console_Print("Protection : SPI_Check_Read_Fail.\n");
      return FirmwareEnd;
    }
  }
  // A CRC failure is returned before any record field is written, so a fallback to firmware 1
  // starts with version 0.
  if (!Check_CRC32(buffer.data(), length, verbose)) return FirmwareBadCrc;

  const HubVersionPointer* entry = Hub_Flash_Version_Pointer(header[HUB_HDR_CHIP_CODE]);
  if (!entry) {
    Console_Print("Protection : Not_Support_Flash_Type.\n");
    return FirmwareEnd;
  }
  // The pointer offset is given from the start of the file, so HUB_FILE_FIRMWARE_OFFSET is
  // subtracted to index the buffer. The pointer itself must lie inside the bytes read.
  const uint32_t at = entry->PointerOffset - HUB_FILE_FIRMWARE_OFFSET;
  if (at + Hub_Version_Pointer_Width(*entry) > length) {
    Console_Print("Protection : SPI_Check_Read_Fail.\n");
    return FirmwareEnd;
  }
  const uint32_t v = Hub_Version_Offset(*entry, buffer.data() + at) - HUB_FILE_FIRMWARE_OFFSET;
  // The IDs stand in the four bytes before the version.
  if (v < 4 || v > length - 2) {
    Console_Print("Protection : SPI_Check_Read_Fail.\n");
    return FirmwareEnd;
  }
  const uint8_t* b = buffer.data() + v;
  ChipRecord& rec = gHubRec[n];
  // Little-endian 16-bit value plus the header byte's high nibble. For example, bytes 0x34,0x12
  // with nibble byte 0x50 give 0x1234 + 5 = 0x1239.
  rec.FwVersion = static_cast<uint32_t>(b[0] | b[1] << 8) + (header[HUB_HDR_VERSION_NIBBLE] >> 4);
  rec.FoundVid = static_cast<uint16_t>(b[-4] | b[-3] << 8);
  rec.FoundPid = static_cast<uint16_t>(b[-2] | b[-1] << 8);
  rec.FwVersionFound = 1;
  Console_Print("    Get_Hub_%d_SPI_FW%d_Version = %04X\n", n, number, rec.FwVersion);
  return FirmwareFound;
}

}  // namespace

void Get_Hub_SPI_Version(WINUSB_INTERFACE_HANDLE handle, uint8_t n, uint8_t selector, bool verbose) {
  Console_Print("\n    Hub%d_Get_SPI%d_Version_Start...\n", n, selector);
  // Only records 1 to kHubRecords-1 are served. Any other n returns without touching a record.
  if (n < 1 || n >= kHubRecords) return;
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(HUB_FLASH_FW_MAX, 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  uint8_t header1[HUB_HEADER_SIZE] = {};
  uint8_t header2[HUB_HEADER_SIZE] = {};
  gHubRec[n].FwVersion = 0;
  gHubRec[n].FwVersionFound = 0;
  gHubRec[n].FwNone = 0;
  // A busy flash reads 0xFF: that would pass for a blank hub area, and is none.
  if (!Flash_Ready_For_Reading(handle, 0, "    SPI_Read_Failed\n")) return;

  // Hub 2 reads its own header addresses only when both hubs share the flash. Otherwise it uses
  // hub 1's addresses.
  const bool second = n == 2 && Hub1Hub2ShareSPI;
  const uint32_t base = second ? FLASH_HUB2_HEADER1_ADDR : FLASH_HUB_HEADER1_ADDR;
  const int readOk = Read_Header(handle, base, header1);
  if (verbose) Print_Header(0, header1);
  if (!readOk) {
    Console_Print("    SPI_Read_Failed\n");
    return;
  }
  if (!Header_Valid(header1, verbose)) {
    const uint32_t backup = second ? FLASH_HUB2_HEADER1_COPY_ADDR : FLASH_HUB_HEADER1_COPY_ADDR;
    // The backup is read over header1, so header1 holds the backup from here on.
    const int backupOk = Read_Header(handle, backup, header1);
    if (verbose) Print_Header(backup, header1);
    if (!backupOk || !Header_Valid(header1, verbose)) {
      // Both copies read and neither is a header: the hub has no firmware in the flash.
      gHubRec[n].FwNone = backupOk ? 1 : 0;
      Console_Print("HD1_Not_Found\n");
      return;
    }
  }

  bool header2Usable = false;
  if (header1[HUB_HDR_HEADER2_POS] != HUB_HDR_NO_HEADER2) {
    if (verbose) Console_Print("    HD2_Exist...\n");
    // Header 1 stores header 2's position in units of HUB_HDR_POS_UNIT, and the byte value times
    // the unit gives the address.
    const uint32_t at = header1[HUB_HDR_HEADER2_POS] * HUB_HDR_POS_UNIT;
    const int ok = Read_Header(handle, at, header2);
    if (verbose) Print_Header(at, header2);
    // Firmware 1 stands in for a header 2 that is missing or broken, not for one that was not
    // read: firmware 2 may be the one the hub runs.
    if (!ok && selector != 1) {
      Console_Print("    SPI_Read_Failed\n");
      return;
    }
    header2Usable = ok && Header_Valid(header2, verbose);
  }

  if (selector != 1) {
    if (header2Usable) {
      FirmwareOutcome outcome = Read_Firmware(handle, header2, 2, n, buffer, verbose);
      // Selector 2 stops here whatever the outcome. Any other selector falls back to firmware 1
      // only on a CRC failure.
      if (outcome != FirmwareBadCrc || selector == 2) return;
    } else if (selector == 2) {
      return;
    }
  }
  // Reached under selector 1, or when firmware 2 is missing, unusable or fails its CRC-32 under a
  // selector other than 2.
  Read_Firmware(handle, header1, 1, n, buffer, verbose);
}
