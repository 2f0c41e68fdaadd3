/*
 * Reads firmware versions and flags out of the PD, DP, hub and VMM6 files named in the chip
 * records, stores them in those records and prints them between banner lines. Each reader reads
 * fixed spans at absolute offsets through a BinReader that zero-fills whatever it could not read,
 * so a missing or short file gives zeros and a cleared Found flag rather than an error. The PD and
 * DP readers share Get_Bin_Version, which can go on to Get_Bin_Formal_Version, where the whole
 * file is loaded again and searched for a formal version.
 */
#include "files/fw_file_version.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "protocol/hub_header.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"

namespace {

// Reads fixed byte counts at absolute offsets. A missing file or a short read is not reported:
// from the first failed step on nothing more is read, and what was not read stays 0.
struct BinReader {
  HostFile file;
  bool ok;
};

BinReader Open_Bin(const char* path) {
  BinReader r{Open_Input_File(path), false};
  r.ok = r.file != nullptr;
  return r;
}

// The buffer is cleared first, so a failed read leaves zeros rather than old contents. A failed
// seek or a short fread stops every later read on this reader.
void Read_At(BinReader& r, uint64_t offset, uint8_t* buf, size_t len) {
  std::memset(buf, 0, len);
  if (!r.ok) return;
  if (fseeko(r.file.get(), static_cast<off_t>(offset), SEEK_SET) != 0 || std::fread(buf, 1, len, r.file.get()) != len)
    r.ok = false;
}

void Print_Banner_Line() { Console_Print("=========================================\n"); }

// Shared steps of the PD and DP readers; they differ only in table, texts and formal-version chip.
uint32_t Get_Bin_Version(ChipRecord* table, uint8_t index, const char* vidFormat, const char* versionFormat,
                         uint8_t formalChip) {
  ChipRecord& rec = table[index];
  uint8_t bytes[16];
  {
    // The reader lives in its own scope so that the file is closed before Get_Bin_Formal_Version
    // opens it again.
    BinReader r = Open_Bin(rec.FwPath);
    Read_At(r, FW_HEADER_OFFSET, bytes, sizeof bytes);
    // The zeros of a header that was not read pass the vendor rule; they are no version.
    const bool headerRead = r.ok;
    FirmwareHeader hdr;
    Parse_Firmware_Header(bytes, sizeof bytes, &hdr);
    rec.BinVersion = 0;
    rec.BinVersionFound = 0;
    if (DbgMsg) Console_Print(vidFormat, hdr.HeaderVid, hdr.HeaderVid2);
    // The check always uses record 1's configured VID, whatever the index. A rejected header
    // prints its IDs even without DbgMsg, and its record keeps BinVersion 0.
    if (!Vid_Rule_Accepts(hdr.HeaderVid, hdr.HeaderVid2, table[1].Vid)) {
      Console_Print(vidFormat, hdr.HeaderVid, hdr.HeaderVid2);
    } else {
      rec.FoundVid = hdr.HeaderVid;
      rec.FoundPid = hdr.HeaderPid;
      rec.BinVersion = Pack_Version(hdr.VersionBytes);
      rec.BinVersionFound = headerRead ? 1 : 0;
      const uint8_t* v = hdr.VersionBytes;
      Print_Banner_Line();
      Console_Print(versionFormat, index, v[0], v[1], v[2], v[3]);
      Print_Banner_Line();
    }
  }
  if (rec.BinVersion != 0) Get_Bin_Formal_Version(formalChip, index);
  return rec.BinVersion;
}

}  // namespace

uint32_t Get_PD_Bin_Version(uint8_t index) {
  if (index < 1 || index > PD_BIN_INDEX_MAX) {
    Console_Print("Illegal Parameter %X\n", index);
    return 0;
  }
  return Get_Bin_Version(gPdRec, index, "    PD_Bin_VID = %04X/%04X\n",
                         "=    PD[%d] Bin Version is %02X.%02X.%02X.%02X   =\n", FORMAL_CHIP_PD);
}

uint32_t Get_DP_Bin_Version(uint8_t index) {
  if (index < 1 || index > DP_BIN_INDEX_MAX) {
    Console_Print("Illegal Parameter %X\n", index);
    return 0;
  }
  return Get_Bin_Version(gDpRec, index, "    DP_Bin_VID = %04X/%04X\n",
                         "=    DP[%d] Bin Version is %02X.%02X.%02X.%02X   =\n", FORMAL_CHIP_DP);
}

void Get_Bin_Formal_Version(uint8_t chip, uint8_t index) {
  if (!DisplayFormalVer) return;
  // The DP formal version always comes from DP record 1's file.
  if (chip != FORMAL_CHIP_DP && (index < 1 || index > PD_BIN_INDEX_MAX)) {
    Console_Print("Illegal Parameter %X\n", index);
    return;
  }
  constexpr size_t kMaxFile = 0x20000;
  // The allocation is 128 KiB and zero-filled, so bytes past the file's end read as 0 during the
  // window search. A failed allocation returns without a message.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kMaxFile]());
  if (!buf) return;
  ChipRecord& rec = chip == FORMAL_CHIP_DP ? gDpRec[1] : gPdRec[index];
  {
    HostFile f = Open_Input_File(rec.FwPath);
    const int64_t size = Host_File_Length(f.get());
    if (size < 0) {
      Console_Print("Protection : FW_Open_Fail.\n");
      return;
    }
    if (size > static_cast<int64_t>(kMaxFile)) {
      // The size is shown in whole KiB, rounded down: a 0x30000-byte file prints
      // FW_Size_192K_Over.
      Console_Print("Protection : FW_Size_%lldK_Over.\n", static_cast<long long>(size / 1024));
      return;
    }
    if (std::fread(buf.get(), 1, static_cast<size_t>(size), f.get()) != static_cast<size_t>(size)) {
      Console_Print("Protection : FW_Open_Fail.\n");
      return;
    }
  }
  if (buf[0] != FW_IMAGE_FIRST_BYTE) {
    Console_Print("Protection : FW_Data[0]_Error.\n");
    return;
  }
  // The first window that holds a version wins. It is printed with the most significant byte
  // first, so 0x01020304 prints 01.02.03.04. If neither window holds one, BinFormalVersion is left
  // unchanged and nothing is printed.
  for (uint32_t start : {FORMAL_FILE_WINDOW1, FORMAL_FILE_WINDOW2}) {
    uint32_t version = 0;
    if (Find_Formal_Version(buf.get() + start, &version)) {
      rec.BinFormalVersion = version;
      Console_Print("=     Formal Version is %02X.%02X.%02X.%02X     =\n", version >> 24, (version >> 16) & 0xFF,
                    (version >> 8) & 0xFF, version & 0xFF);
      Print_Banner_Line();
      return;
    }
  }
}

void Get_PD_Bin_Flag(uint8_t index) {
  if (index < 1 || index > PD_BIN_INDEX_MAX) {
    Console_Print("Illegal Parameter %X\n", index);
    return;
  }
  ChipRecord& rec = gPdRec[index];
  uint8_t bytes[FW_HDR_SIZE];
  {
    BinReader r = Open_Bin(rec.FwPath);
    Read_At(r, FW_HEADER_OFFSET, bytes, sizeof bytes);
  }
  FirmwareHeader hdr;
  Parse_Firmware_Header(bytes, sizeof bytes, &hdr);
  // The flag is cleared first, so a file without the tag, or one that could not be read and was
  // parsed as zeros, leaves 0.
  rec.BinFlag = 0;
  if (Flag_Tag_Present(hdr)) {
    rec.BinFlag = hdr.FlagWord;
    Console_Print("    PD_Bin_FLAG = %08X\n", rec.BinFlag);
  } else {
    Console_Print("    PD_Bin_FLAG_Not_Found\n");
  }
}

uint32_t Get_Hub_Bin_Version(uint8_t index) {
  if (index < 1 || index > HUB_BIN_INDEX_MAX) {
    Console_Print("Illegal Parameter %X\n", index);
    return 0;
  }
  ChipRecord& rec = gHubRec[index];
  uint32_t version = 0;
  {
    BinReader r = Open_Bin(rec.FwPath);
    uint8_t head[2];
    Read_At(r, 0, head, sizeof head);
    rec.BinVersion = 0;
    rec.BinVersionFound = 0;
    const HubVersionPointer* entry = head[0] == HUB_IMAGE_FIRST_BYTE ? Hub_File_Version_Pointer(head[1]) : nullptr;
    if (entry) {
      // A pointer of three bytes is read as four: a file that ends after the third gives 0.
      uint8_t p[4];
      Read_At(r, entry->PointerOffset, p, entry->ThreeBytesLowFirst ? 4 : 2);
      const uint32_t at = Hub_Version_Offset(*entry, p);
      uint8_t v[2];
      Read_At(r, at, v, sizeof v);
      uint8_t h2;
      Read_At(r, 2, &h2, 1);
      // The version is built low byte first, then the high nibble of byte 2 is ORed into the low
      // bits: v = 34 12 with byte 2 = 0x50 gives 0x1234 | 0x5 = 0x1235.
      version = static_cast<uint32_t>(v[1] << 8 | v[0]) | (h2 >> 4);
      rec.BinVersionFound = r.ok ? 1 : 0;  // a file cut short gives no version
    } else {
      Console_Print("    Hub Bin is %02X %02X\n", head[0], head[1]);
    }
  }
  // The version is stored after the file is closed. A rejected or unread file still prints a
  // banner, showing version 0000.
  rec.BinVersion = version;
  Print_Banner_Line();
  Console_Print("=       Hub[%d] Bin Version is %04X      =\n", index, version);
  Print_Banner_Line();
  return version;
}

uint32_t Get_VMM_Bin_Version() {
  ChipRecord& rec = gVmm6Rec[1];
  uint8_t b[4];
  {
    BinReader r = Open_Bin(rec.FwPath);
    Read_At(r, VMM6_FILE_VERSION_OFFSET, b, 3);
    Read_At(r, VMM6_FILE_VERSION_B3_OFFSET, b + 3, 1);
    rec.BinVersionFound = r.ok ? 1 : 0;
  }
  rec.BinVersion = Pack_Version(b);
  Print_Banner_Line();
  // The fields are printed in decimal: b = 1, 2, 3, 4 prints VMM6 Bin Version:1.02.003 v04.
  Console_Print("=     VMM6 Bin Version:%d.%02d.%03d v%02d     =\n", b[0], b[1], b[2], b[3]);
  Print_Banner_Line();
  return rec.BinVersion;
}
