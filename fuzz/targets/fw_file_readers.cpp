// The firmware-file version readers (PD, DP, formal version, unlock flag, hub, VMM6) on a fuzzed
// file. Byte 0 of the input picks the configured vendor ID and whether formal versions are read,
// the rest is the file. What must hold: each reader returns what it stored in its record; a
// version or formal version only from a file with the image's first byte; a hub version only from
// a file that starts as a hub image; records keep their texts terminated.
#include <cstdint>
#include <cstring>

#include "base/settings.h"
#include "files/fw_file_version.h"
#include "fuzz_support.h"
#include "protocol/fw_image_format.h"

namespace {

bool Ends_Inside(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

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

  FUZZ_CHECK(Get_PD_Bin_Version(1) == gPdRec[1].BinVersion);
  FUZZ_CHECK(Get_DP_Bin_Version(1) == gDpRec[1].BinVersion);
  FUZZ_CHECK(Get_PD_Bin_Version(2) == gPdRec[2].BinVersion);
  Get_PD_Bin_Flag(1);
  FUZZ_CHECK(Get_Hub_Bin_Version(1) == gHubRec[1].BinVersion);
  FUZZ_CHECK(Get_VMM_Bin_Version() == gVmm6Rec[1].BinVersion);

  // The version sits in the header at 0x1003: a file that ends before it has none (one that
  // ends inside it keeps the bytes it has, the rest read as 0).
  if (length <= FW_HEADER_OFFSET) FUZZ_CHECK(gPdRec[1].BinVersion == 0 && gDpRec[1].BinVersion == 0);
  if (gPdRec[1].BinFormalVersion != 0 || gDpRec[1].BinFormalVersion != 0)
    FUZZ_CHECK(DisplayFormalVer && length >= 1 && file[0] == FW_IMAGE_FIRST_BYTE && length <= 0x20000);
  if (gHubRec[1].BinVersion != 0) FUZZ_CHECK(length >= 2 && file[0] == HUB_IMAGE_FIRST_BYTE);
  if (gPdRec[1].BinFlag != 0) FUZZ_CHECK(length >= FW_HEADER_OFFSET + FW_HDR_SIZE);
  for (ChipRecord* table : {gPdRec, gDpRec, gHubRec, gVmm6Rec})
    for (int i = 1; i <= 2; ++i) FUZZ_CHECK(Ends_Inside(table[i].ChipName, kPathLength));
  return 0;
}
