/*
 * Reads the firmware versions a connected device holds into the global chip records: the running
 * PD version by vendor request, and the PD, DP and VMM6 versions from the SPI flash. Small reads
 * go through Read_Flash, which makes either one register-path read or a series of direct SPI reads
 * of at most 32 bytes. Read_Window joins two such reads into a 64-byte header window. Get_DP_FW
 * and Get_VMM_FW_Version first pass Flash_Ready, then choose a copy or bank by PID, strapping or
 * bank flags. Both slot scanners share Scan_Slots, driven by a per-chip SlotScan table, and stop
 * at the first slot that passes every check.
 */
#include "target/device_version.h"

#include <cstring>
#include <memory>
#include <new>

#include "protocol/chip_catalogue.h"
#include "protocol/flash_map.h"
#include "protocol/spi_command_table.h"
#include "protocol/vendor_requests.h"
#include "base/print.h"
#include "base/settings.h"
#include "files/fw_file_version.h"
#include "transport/vendor_request.h"
#include "flash/fw_update_steps.h"
#include "flash/spi_flash.h"

namespace {

constexpr const char* kBannerLine = "=========================================\n";

// A flash that stays busy answers every read with 0xFF: what a reader would find there is no
// version, and no proof that the area is blank either.
int Flash_Ready(WINUSB_INTERFACE_HANDLE handle, const char* failLine) {
  return Flash_Ready_For_Reading(handle, 0, failLine);
}

// Erased flash: both vendor IDs read 0xFFFF, which the rule of equal IDs would take for a header.
bool Header_Erased(const FirmwareHeader& hdr) { return hdr.HeaderVid == 0xFFFF && hdr.HeaderVid2 == 0xFFFF; }

// Reads `length` flash bytes into buffer[offset] onwards, through the SPI master registers or
// with direct SPI read requests of at most 32 bytes. Returns 1 when every read worked.
int Read_Flash(WINUSB_INTERFACE_HANDLE handle, bool throughRegs, uint32_t address, uint32_t offset,
               uint32_t length, uint8_t* buffer) {
  if (throughRegs) return PDRegisterReadSPI(handle, SPI_OP_READ_DATA, address, offset, length, buffer);
  int ok = 1;
  // Every chunk is requested even after one fails, and ok only records the failure. For example,
  // length 70 is read as 32, 32 and 6 bytes at offsets 0, 32 and 64.
  for (uint32_t pos = 0; pos < length; pos += 32) {
    uint32_t chunk = length - pos < 32 ? length - pos : 32;
    if (!SPI_Read_Data(handle, SPI_OP_READ_DATA, address + pos, offset + pos, static_cast<uint16_t>(chunk), buffer))
      ok = 0;
  }
  return ok;
}

// A 64-byte window, read as two halves of 32 bytes (both are always asked for). Returns 1 when
// both reads worked; a caller that only searches the window judges what the buffer holds.
int Read_Window(WINUSB_INTERFACE_HANDLE handle, bool throughRegs, uint32_t address, uint8_t* window) {
  const int first = Read_Flash(handle, throughRegs, address, 0, 32, window);
  const int second = Read_Flash(handle, throughRegs, address + 32, 32, 32, window);
  return first && second;
}

void Print_Version_Banner(const char* format, uint32_t index, const uint8_t b[4]) {
  Console_Print(kBannerLine);
  Console_Print(format, index, b[0], b[1], b[2], b[3]);
  Console_Print(kBannerLine);
}

void Print_Formal(const char* format, uint32_t version) {
  // Prints the packed value most significant byte first, so 0x01020304 is shown as 01.02.03.04.
  Console_Print(format, version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
  Console_Print(kBannerLine);
}

// One flash copy: its start address and the number of bytes Scan_Slots reads from it.
struct SpiSlot {
  uint32_t Address;
  uint32_t Bytes;
};

// One parameter set per chip for the slot scanner.
struct SlotScan {
  ChipRecord* Table;
  uint8_t Records;
  const char* FirstLine;
  const char* VersionLine;
  const SpiSlot* Slots;
  uint8_t SlotCount;
  const uint8_t* Selector1;  // slots visited for selector 1
  uint8_t Selector1Count;
  // Slot indices visited for selector 2. Any selector other than 1 or 2 visits every slot in table
  // order.
  const uint8_t* Selector2;
  uint8_t Selector2Count;
  // Image sizes are tried in table order, and the first that fits the slot and passes Copy_Valid
  // is taken. Sizes larger than the slot are skipped.
  const uint32_t* Sizes;
  uint8_t SizeCount;
};

// Selector 1 visits slot 0 only, and selector 2 visits slots 1 and 2. Slot 2 holds 0x8000 bytes,
// so only the 0x8000 size can match there.
constexpr SpiSlot kPdSlots[] = {
    {FLASH_PD_COPY1_ADDR, 0x10000}, {FLASH_PD_COPY2_ADDR, 0x10000}, {FLASH_PD_COPY2_ADDR_32K, 0x8000}};
constexpr uint8_t kPdSel1[] = {0};
constexpr uint8_t kPdSel2[] = {1, 2};
constexpr uint32_t kPdSizes[] = {0x8000, 0xC000, 0xC800, 0x10000};

constexpr SpiSlot kDpSlots[] = {{FLASH_DP_LOW_COPY1_ADDR, 0x20000},
                                {FLASH_DP_HIGH_COPY1_ADDR, 0x20000},
                                {FLASH_DP_LOW_COPY2_ADDR, 0x10000},
                                {FLASH_DP_HIGH_COPY2_ADDR, 0x10000}};
// Slot 1 appears in both selector lists, so it is visited under either selector.
constexpr uint8_t kDpSel1[] = {0, 1};
constexpr uint8_t kDpSel2[] = {1, 2, 3};
constexpr uint32_t kDpSizes[] = {0x10000, 0x18000, 0x20000};

// Equals the largest slot size, 0x20000, so a whole slot fits in the buffer.
constexpr uint32_t kScanBufferSize = 0x20000;

void Scan_Slots(WINUSB_INTERFACE_HANDLE handle, const SlotScan& scan, uint8_t index, uint8_t selector,
                bool verbose) {
  // Printed before the index check, so an out-of-range index still logs the attempt and then
  // leaves every record unchanged.
  Console_Print(scan.FirstLine, index, selector);
  if (index >= scan.Records) return;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kScanBufferSize]());
  // A failed allocation returns before the record is reset, so the previous version stays in
  // place.
  if (!buffer) return;
  ChipRecord& rec = scan.Table[index];
  rec.FwVersion = 0;
  rec.FwVersionFound = 0;
  // FwNone is only cleared here and never set, so a slot scan never reports an empty chip.
  rec.FwNone = 0;

  // Holds the identity order 0..SlotCount-1 for the visit-all case. The slot counts used are 3 and
  // 4, both of which fit in 8.
  uint8_t all[8];
  const uint8_t* visit = all;
  uint8_t count = scan.SlotCount;
  for (uint8_t i = 0; i < scan.SlotCount; ++i) all[i] = i;
  if (selector == 1) {
    visit = scan.Selector1;
    count = scan.Selector1Count;
  } else if (selector == 2) {
    visit = scan.Selector2;
    count = scan.Selector2Count;
  }

  for (uint8_t v = 0; v < count; ++v) {
    const uint8_t slot = visit[v];
    const SpiSlot& s = scan.Slots[slot];
    if (verbose) Console_Print("    Read_Start_Adr = %X\n", s.Address);
    uint8_t probe[32] = {};
    SPI_Read_Data(handle, SPI_OP_READ_DATA, s.Address, 0, 32, probe);
    // The first 32 bytes are probed so that a slot without the image's first byte is skipped
    // before its full, large read.
    if (probe[0] != FW_IMAGE_FIRST_BYTE) {
      Console_Print("SPI[%X] = %02X\n", s.Address, probe[0]);
      continue;
    }
    for (uint32_t pos = 0; pos < s.Bytes; pos += 32) {
      // A failed read stops the whole scan rather than moving to the next slot, and the record
      // keeps version 0.
      if (!SPI_Read_Data(handle, SPI_OP_READ_DATA, s.Address + pos, pos, 32, buffer.get())) {
        Console_Print("Protection: SPI_Check_Read_Fail.\n");
        return;
      }
    }
    uint32_t size = 0;
    for (uint8_t z = 0; z < scan.SizeCount && size == 0; ++z) {
      const uint32_t n = scan.Sizes[z];
      if (n > s.Bytes) continue;
      if (Copy_Valid(buffer.get(), n)) size = n;
    }
    // No listed size passed Copy_Valid, so this copy is rejected and the next slot is tried.
    if (size == 0) continue;
    Console_Print("    Size_Match_at: %dKB\n", size / 1024);

    const uint8_t* header = buffer.get() + FW_HEADER_OFFSET;
    FirmwareHeader hdr;
    Parse_Firmware_Header(header, FW_HDR_SIZE, &hdr);
    if (verbose) Console_Print("    Loop%d_VID = %04X/%04X\n", slot, hdr.HeaderVid, hdr.HeaderVid2);
    // The header's vendor IDs are judged against this record's Vid, so a valid image of another
    // chip is passed over.
    if (!Vid_Rule_Accepts(hdr.HeaderVid, hdr.HeaderVid2, rec.Vid)) continue;

    scan.Table[1].FoundVid = hdr.HeaderVid;
    scan.Table[1].FoundPid = hdr.HeaderPid;
    rec.FwVersion = Pack_Version(hdr.VersionBytes);
    rec.FwVersionFound = 1;
    Print_Version_Banner(scan.VersionLine, index, hdr.VersionBytes);
    uint32_t formal = 0;
    // The formal version is searched from the header onward, inside the buffer of the accepted
    // copy.
    if (DisplayFormalVer && Find_Formal_Version(header, &formal)) {
      rec.FwFormalVersion = formal;
      Print_Formal("= \tFormal Version is %02X.%02X.%02X.%02X\t  =\n", formal);
    }
    // The first accepted slot ends the scan, so the order of the visit list decides which copy
    // wins.
    return;
  }
}

}  // namespace

void Get_PD_FW_Version(WINUSB_INTERFACE_HANDLE handle, uint8_t index, bool verbose) {
  if (verbose) Console_Print("Get_PD[%d]_FW_Version\n", index);
  uint8_t b[REQ_PD_VERSION_LENGTH] = {};
  // The && short-circuits, so an index of kPdRecords or more sends no request and is reported as a
  // failure without touching any record.
  const int ok = index < kPdRecords &&
                 Send_Vendor_Request(handle, REQ_TYPE_VENDOR_IN, REQ_PD_VERSION, REQ_PD_VERSION_VALUE, 0,
                                     REQ_PD_VERSION_LENGTH, b);
  if (index < kPdRecords) gPdRec[index].FwNone = 0;
  if (!ok) {
    Console_Print("Get_PD_FW_Version_FAIL.\n");
    if (index < kPdRecords) {
      gPdRec[index].FwVersion = 0;
      gPdRec[index].FwVersionFound = 0;
    }
    return;
  }
  ChipRecord& rec = gPdRec[index];
  rec.FwVersion = Pack_Version(b);
  rec.FwVersionFound = 1;
  Console_Print(kBannerLine);
  Console_Print("=  QMPDx:%04X/%04X, Version:%02X.%02X.%02X.%02X =\n", rec.Vid, rec.Pid, b[0], b[1], b[2], b[3]);
  Console_Print(kBannerLine);
}

uint32_t Get_PD1_FW_Version(WINUSB_INTERFACE_HANDLE handle) {
  uint8_t test[32] = {};
  if (!SPI_Read_Data(handle, SPI_OP_READ_DATA, 0, 0, 32, test)) Console_Print("TestRead_FAIL\n");
  // The test read's result is only logged. Record 1 is read in every case, and 1 is returned
  // regardless.
  Get_PD_FW_Version(handle, 1, DbgMsg != 0);
  return 1;
}

void Get_PD_Formal_Ver(WINUSB_INTERFACE_HANDLE handle, uint32_t rom) {
  if (DisplayFormalVer == 0) return;
  if (DbgMsg) Console_Print("Get_PD_Formal_Ver.\n");
  ChipRecord& rec = gPdRec[1];
  // For the 32K ROM PID, windows 3 and 4 move to their 32K addresses, while windows 1 and 2 stay
  // the same.
  const bool small = rec.RomPid == FLASH_PD_32K_ROM_PID;
  const uint32_t windows[4] = {FLASH_PD_FORMAL_WIN1_ADDR, FLASH_PD_FORMAL_WIN2_ADDR,
                               small ? FLASH_PD_FORMAL_WIN3_32K_ADDR : FLASH_PD_FORMAL_WIN3_ADDR,
                               small ? FLASH_PD_FORMAL_WIN4_32K_ADDR : FLASH_PD_FORMAL_WIN4_ADDR};
  rec.FwFormalVersion = 0;
  const ChipEntry* chip = Chip_Entry(static_cast<uint16_t>(rec.ProjectId >> 16));
  // The register path is used only in firmware mode (rom 0) and only when the chip entry, looked
  // up by the top 16 bits of ProjectId, does not ask for SPI reads in firmware. An unknown chip
  // also uses the register path.
  const bool throughRegs = rom == 0 && !(chip && chip->SpiReadInFirmware);
  uint8_t window[FLASH_FORMAL_WIN_SIZE] = {};
  for (uint32_t address : windows) {
    // The read result is not checked: whatever the buffer holds is searched, and a miss moves on
    // to the next window.
    Read_Window(handle, throughRegs, address, window);
    uint32_t formal = 0;
    // Windows are searched in order 1 to 4, and the first one holding a formal version wins. With
    // none found, FwFormalVersion stays 0.
    if (Find_Formal_Version(window, &formal)) {
      rec.FwFormalVersion = formal;
      Print_Formal("=     Formal Version is %02X.%02X.%02X.%02X     =\n", formal);
      return;
    }
  }
  Console_Print("PD Formal version not found.\n");
}

void Get_DP_FW(WINUSB_INTERFACE_HANDLE handle, uint32_t rom) {
  if (DbgMsg) Console_Print("Get_DP_FW.\n");
  ChipRecord& rec = gDpRec[1];
  rec.FwVersion = 0;
  rec.FwVersionFound = 0;
  rec.FwNone = 0;
  // When the flash is not ready, FwNone stays 0, so a busy flash is never reported as
  // firmware-free.
  if (!Flash_Ready(handle, "DP firmware not found.\n")) return;
  uint32_t first = FLASH_DP_LOW_COPY1_ADDR, second = FLASH_DP_LOW_COPY2_ADDR;
  // PID 0x0605 pairs low copy 1 with high copy 1. Otherwise DPStrapping selects both high copies,
  // and the default is both low copies.
  if (rec.Pid == 0x0605) {
    second = FLASH_DP_HIGH_COPY1_ADDR;
  } else if (DPStrapping) {
    first = FLASH_DP_HIGH_COPY1_ADDR;
    second = FLASH_DP_HIGH_COPY2_ADDR;
  }
  const uint32_t headers[2] = {first + FW_HEADER_OFFSET, second + FW_HEADER_OFFSET};
  uint8_t header[FLASH_FORMAL_WIN_SIZE] = {};
  FirmwareHeader hdr;
  bool found = false;
  bool allRead = true;
  for (uint32_t address : headers) {
    const int read = Read_Window(handle, rom == 0, address, header);
    Parse_Firmware_Header(header, FW_HDR_SIZE, &hdr);
    if (DbgMsg) Console_Print("    DP_SPI_VID = %04X/%04X\n", hdr.HeaderVid, hdr.HeaderVid2);
    // A header that was not read is no version, and the other copy does not stand in for it:
    // the copy that was not read may be the one the chip runs.
    if (!read) {
      allRead = false;
      break;
    }
    // An erased header is rejected before the vendor-ID rule, because two 0xFFFF IDs are equal and
    // would otherwise pass.
    if (!Header_Erased(hdr) && Vid_Rule_Accepts(hdr.HeaderVid, hdr.HeaderVid2, rec.Vid)) {
      found = true;
      // Breaking here keeps hdr and header holding the accepted copy, which the version and formal
      // search below read.
      break;
    }
  }
  if (!found) {
    // Both headers read, neither ours: the chip has no firmware to keep.
    rec.FwNone = allRead ? 1 : 0;
    Console_Print("DP firmware not found.\n");
    return;
  }
  const uint8_t* b = hdr.VersionBytes;
  rec.FwVersion = Pack_Version(b);
  rec.FwVersionFound = 1;
  Console_Print(kBannerLine);
  Console_Print("=     DP FW Version is %02X.%02X.%02X.%02X      =\n", b[0], b[1], b[2], b[3]);
  Console_Print(kBannerLine);
  uint32_t formal = 0;
  // The formal version is searched only within the 64-byte header window of the accepted copy.
  if (DisplayFormalVer && Find_Formal_Version(header, &formal)) {
    rec.FwFormalVersion = formal;
    Print_Formal("=     Formal Version is %02X.%02X.%02X.%02X     =\n", formal);
  }
}

void Get_VMM_FW_Version(WINUSB_INTERFACE_HANDLE handle, uint32_t rom) {
  const bool throughRegs = rom == 0;
  if (DbgMsg) Console_Print("Get_VMM[1]_FW_Version\n");
  ChipRecord& rec = gVmm6Rec[1];
  rec.FwNone = 0;
  if (!Flash_Ready(handle, "Get_VMM_FW_Version_FAIL.\n")) {
    rec.FwVersion = 0;
    rec.FwVersionFound = 0;
    return;
  }
  uint8_t flag0[2] = {}, flag1[2] = {};
  const int read0 = Read_Flash(handle, throughRegs, FLASH_VMM6_BANK0_ADDR + FLASH_VMM6_FLAG_OFFSET, 0, 2, flag0);
  // A flag is valid only when both bytes are in 0x01..0xFE. For example, 0x01,0x02 is valid, while
  // an erased 0xFF,0xFF or a 0x00 byte is not.
  const bool valid0 = flag0[0] >= 0x01 && flag0[0] <= 0xFE && flag0[1] >= 0x01 && flag0[1] <= 0xFE;
  if (DbgMsg) Console_Print("\t Bank0_Flag[0,1] = %02X,%02X\n", flag0[0], flag0[1]);
  const int read1 = Read_Flash(handle, throughRegs, FLASH_VMM6_BANK1_ADDR + FLASH_VMM6_FLAG_OFFSET, 0, 2, flag1);
  const bool valid1 = flag1[0] >= 0x01 && flag1[0] <= 0xFE && flag1[1] >= 0x01 && flag1[1] <= 0xFE;
  if (DbgMsg) Console_Print("\t Bank1_Flag[0,1] = %02X,%02X\n", flag1[0], flag1[1]);

  // A flag that was not read chooses no bank: the other bank's version may be the old one.
  if (!read0 || !read1) {
    Console_Print("Get_VMM_FW_Version_FAIL.\n");
    rec.FwVersion = 0;
    rec.FwVersionFound = 0;
    return;
  }
  // When both flags are valid, the error is printed but the code goes on with bank 0. Only the
  // case of neither flag being valid stops here.
  if (valid0 == valid1) {
    Console_Print("\t Error, Bank_Judge_Error_%X_%X\n", valid0 ? 1 : 0, valid1 ? 1 : 0);
    if (!valid0) {
      Console_Print("Get_VMM_FW_Version_FAIL.\n");
      rec.FwVersion = 0;
      rec.FwVersionFound = 0;
      rec.FwNone = 1;  // both flags read, no bank holds firmware
      return;
    }
  }
  const uint32_t base = valid0 ? FLASH_VMM6_BANK0_ADDR : FLASH_VMM6_BANK1_ADDR;
  uint8_t b[4] = {};
  // Both reads are sent; a version with bytes that were not read is none.
  const int head = Read_Flash(handle, throughRegs, base + FLASH_VMM6_VERSION_OFFSET, 0, 3, b);
  // The second read is placed first in the condition so that it is always sent, even when the
  // first has already failed.
  if (!Read_Flash(handle, throughRegs, base + FLASH_VMM6_VERSION_B3_OFFSET, 3, 1, b) || !head) {
    Console_Print("Get_VMM_FW_Version_FAIL.\n");
    rec.FwVersion = 0;
    rec.FwVersionFound = 0;
    return;
  }
  rec.FwVersion = Pack_Version(b);
  rec.FwVersionFound = 1;
  Console_Print(kBannerLine);
  // Printed in decimal with fixed widths; for example, bytes 1, 2, 3 and 4 appear as 1.02.003 v04.
  Console_Print("=      VMM6 FW Version:%d.%02d.%03d v%02d     =\n", b[0], b[1], b[2], b[3]);
  Console_Print(kBannerLine);
}

void Get_PD_SPI_Version(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t selector, bool verbose) {
  // The static table is built once. Its counts 3, 1, 2 and 4 must match the lengths of kPdSlots,
  // kPdSel1, kPdSel2 and kPdSizes.
  static const SlotScan scan = {gPdRec,  kPdRecords, "\n    PD%d_Get_SPI%d_Version...\n",
                                "=    PD[%d] FW Version is %02X.%02X.%02X.%02X    =\n",
                                kPdSlots, 3, kPdSel1, 1, kPdSel2, 2, kPdSizes, 4};
  Scan_Slots(handle, scan, index, selector, verbose);
}

void Get_DP_SPI_Version(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t selector, bool verbose) {
  // The counts 4, 2, 3 and 3 must match the lengths of kDpSlots, kDpSel1, kDpSel2 and kDpSizes.
  static const SlotScan scan = {gDpRec,  kDpRecords, "\n    DP%d_Get_SPI%d_Version...\n",
                                "=    DP[%d] FW Version is %02X.%02X.%02X.%02X    =\n",
                                kDpSlots, 4, kDpSel1, 2, kDpSel2, 3, kDpSizes, 3};
  Scan_Slots(handle, scan, index, selector, verbose);
}
