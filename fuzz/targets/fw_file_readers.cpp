// The firmware-file version readers (PD, DP, formal version, unlock flag, hub, VMM6) on a fuzzed
// file. Byte 0 of the input picks the configured vendor ID and whether formal versions are read,
// the rest is the file. What must hold: every field each reader writes is what the file layout
// gives, worked out here byte by byte from the header at 0x1003 (version, IDs, the vendor rule,
// the FLAG word), the formal-version windows at 0x1000 and 0x4000 of a file of at most 128 KB
// that begins with 0x02, the hub file's version pointer by chip code and the VMM6 version bytes;
// a read that runs past the end of the file keeps the bytes it got, and nothing is read after
// it. Records keep their texts terminated.
#include <cstdint>
#include <cstring>

#include "base/settings.h"
#include "files/fw_file_version.h"
#include "fuzz_support.h"
#include "protocol/build_constants.h"

namespace {

bool Ends_Inside(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

// The readers' file access: a read at an offset keeps what the file has there (the rest 0); after
// a read that ran short, every later read of the same opening gives zeros.
struct FileModel {
  const uint8_t* Data;
  size_t Length;
  bool Ok = true;
  void Read(uint64_t offset, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = Ok && offset + i < Length ? Data[offset + i] : 0;
    if (offset + n > Length) Ok = false;
  }
};

uint32_t Pack(const uint8_t b[4]) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

struct Expected {
  uint32_t Version = 0, FoundVid = 0, FoundPid = 0, Formal = 0, Flag = 0, Hub = 0, Vmm = 0;
};

// The formal version of the file, 0 when there is none to take.
uint32_t Formal_Of(const uint8_t* file, size_t length) {
  if (length == 0 || length > 0x20000 || file[0] != 0x02) return 0;
  for (size_t window : {size_t{0x1000}, size_t{0x4000}}) {
    for (size_t k = 0; k <= 55; ++k) {
      const size_t m = window + k + 4;
      if (m + 4 <= length && file[m] == 0x66 && file[m + 1] == 0x6D && file[m + 2] == 0xAB && file[m + 3] == 0x56)
        return Pack(file + window + k);
    }
  }
  return 0;
}

Expected Model(const uint8_t* file, size_t length, uint16_t vid, bool formal) {
  Expected e;
  uint8_t h[32];
  FileModel{file, length}.Read(0x1003, h, 16);
  const uint16_t v1 = static_cast<uint16_t>(h[4] | h[5] << 8), v2 = static_cast<uint16_t>(h[10] | h[11] << 8);
  if (v1 == MakerVendorId || v1 == vid || v2 == MakerVendorId || v2 == vid || v1 == v2) {
    e.Version = Pack(h);
    e.FoundVid = v1;
    e.FoundPid = static_cast<uint16_t>(h[6] | h[7] << 8);
  }
  if (formal && e.Version != 0) e.Formal = Formal_Of(file, length);
  FileModel{file, length}.Read(0x1003, h, 32);
  if (std::memcmp(h + 28, "FLAG", 4) == 0) e.Flag = Pack(h + 24);

  FileModel hub{file, length};
  uint8_t head[2];
  hub.Read(0, head, 2);
  if (head[0] == 0x05) {
    uint8_t p[4] = {};
    uint64_t at = 0;
    bool known = true;
    switch (head[1]) {
      case 0x18: case 0x95: hub.Read(0x8018, p, 2); at = (p[0] << 8 | p[1]) + 0x200Du; break;
      case 0x38: case 0x45: case 0x90: hub.Read(0x8000, p, 2); at = (p[0] << 8 | p[1]) + 0x2004u; break;
      case 0x66: case 0x88: case 0x98:
        hub.Read(0x3F80, p, 4);
        at = static_cast<uint32_t>((p[0] | p[1] << 8 | p[2] << 16) - 0x1DFFCu);
        break;
      default: known = false;
    }
    if (known) {
      uint8_t v[2], h2;
      hub.Read(at, v, 2);
      hub.Read(2, &h2, 1);
      e.Hub = static_cast<uint32_t>(v[1] << 8 | v[0]) | (h2 >> 4);
    }
  }
  FileModel vmm{file, length};
  uint8_t b[4];
  vmm.Read(0x4000, b, 3);
  vmm.Read(0x200, b + 3, 1);
  e.Vmm = Pack(b);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x30000) return -1;
  const uint8_t options = data[0];
  const uint8_t* file = data + 1;
  const size_t length = size - 1;
  Fuzz_Reset();
  const std::string path = Fuzz_Write("fw.bin", file, length);
  const uint16_t vid = (options & 1) ? MakerVendorId : static_cast<uint16_t>(options << 8 | options);
  DisplayFormalVer = (options & 2) != 0;
  for (ChipRecord* table : {gPdRec, gDpRec, gHubRec, gVmm6Rec}) {
    table[1].Vid = vid;
    std::strcpy(table[1].FwPath, path.c_str());
    std::strcpy(table[2].FwPath, path.c_str());
  }
  const Expected e = Model(file, length, vid, DisplayFormalVer != 0);

  // PD record 2 is judged by PD record 1's vendor ID: the same here.
  for (uint8_t n : {1, 2}) {
    FUZZ_CHECK(Get_PD_Bin_Version(n) == e.Version);
    const ChipRecord& pd = gPdRec[n];
    FUZZ_CHECK(pd.BinVersion == e.Version && pd.FoundVid == e.FoundVid && pd.FoundPid == e.FoundPid);
    FUZZ_CHECK(pd.BinFormalVersion == e.Formal);
  }
  FUZZ_CHECK(Get_DP_Bin_Version(1) == e.Version);
  FUZZ_CHECK(gDpRec[1].FoundVid == e.FoundVid && gDpRec[1].FoundPid == e.FoundPid);
  FUZZ_CHECK(gDpRec[1].BinFormalVersion == e.Formal);
  Get_PD_Bin_Flag(1);
  FUZZ_CHECK(gPdRec[1].BinFlag == e.Flag);
  FUZZ_CHECK(Get_Hub_Bin_Version(1) == e.Hub && gHubRec[1].BinVersion == e.Hub);
  FUZZ_CHECK(Get_VMM_Bin_Version() == e.Vmm && gVmm6Rec[1].BinVersion == e.Vmm);
  for (ChipRecord* table : {gPdRec, gDpRec, gHubRec, gVmm6Rec})
    for (int i = 1; i <= 2; ++i) FUZZ_CHECK(Ends_Inside(table[i].ChipName, kPathLength));
  return 0;
}
