// The image builder (CreatePDImgOnly) on a fuzzed PD firmware file. Byte 0 of the input picks
// whether the VMM6 chip shares the flash (bit 0), the CreatePDImgOnly value (bits 1-2: 1 to 4) and
// the VMM6 file's length (bits 3-4: a byte under 128 KB, 128 KB, 1 MB, a byte over 1 MB); the rest
// is the PD file. What must hold: an image is written exactly for a PD file of 32 KB to 64 KB with
// the first byte 0x02 and its CRC-16 (and a VMM6 file of 128 KB to 1 MB when it shares), and then
// it is the one file "NewPD1Image_" (or "NewPD1VMM6Image_") with the date, 256 KB (2 MB), 0xFF but
// for the PD file at 0x20000 and at 0x28000 (a 32 KB file) or 0x30000, the VMM6 file at 0x100000
// and, with CreatePDImgOnly 2 or more, the information zone twice at 0x1E000: its title, the basic
// project name, the size, the date of the file name, one device label each, zeros elsewhere and an
// Internet checksum that holds, the second copy equal but for its last word; the name then ends
// in the image's Internet checksum when it is not 0. Any other file writes nothing and ends with
// a protection line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/settings.h"
#include "files/image_builder.h"
#include "fuzz_support.h"
#include "protocol/flash_map.h"
#include "protocol/fw_image_format.h"

namespace {

constexpr size_t kVmm6Lengths[] = {0x1FFFF, 0x20000, 0x100000, 0x100001};
constexpr uint32_t kZone = 0x1E000;
constexpr uint32_t kZoneSize = 0x1000;

// The Internet checksum with its 32-bit accumulator: the complement of the folded sum of the
// big-endian words.
uint16_t Internet_Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size & 1) sum += static_cast<uint32_t>(data[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); }

// The zone's fixed fields, with the date and devices given.
void Check_Zone(const uint8_t* z, uint32_t imageSize, const std::string& date, bool vmm6) {
  std::vector<uint8_t> fixed(kZoneSize, 0);
  auto put = [&](size_t at, const void* bytes, size_t n) { std::memcpy(fixed.data() + at, bytes, n); };
  put(0x000, "QNT_FWImage_v0.1", 16);
  put(0x020, "QNT_Image_Basic.", 16);
  put(0x040, "Image_Size:", 11);
  const uint8_t sizeBytes[4] = {static_cast<uint8_t>(imageSize >> 24), static_cast<uint8_t>(imageSize >> 16),
                                static_cast<uint8_t>(imageSize >> 8), static_cast<uint8_t>(imageSize)};
  put(0x04C, sizeBytes, 4);
  put(0x050, "Image_Date:", 11);
  const int year = std::stoi(date.substr(0, 4)), month = std::stoi(date.substr(4, 2)), day = std::stoi(date.substr(6, 2));
  const uint8_t dateBytes[4] = {Bcd(year / 100), Bcd(year % 100), Bcd(month), Bcd(day)};
  put(0x05C, dateBytes, 4);
  put(0x060, "Dev1_FWVer:", 11);
  put(0x06C, z + 0x06C, 4);  // the PD file's version: the version readers have their own target
  if (vmm6) {
    put(0x070, "Dev2_FWVer:", 11);
    put(0x07C, z + 0x07C, 4);
  }
  FUZZ_CHECK(std::memcmp(z, fixed.data(), kZoneSize - 2) == 0);
  FUZZ_CHECK(Internet_Checksum(z, kZoneSize) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFileInput in;
  if (!Fuzz_Split_Options(data, size, PD_IMAGE_PD_MAX + 1, &in)) return -1;
  const bool vmm6 = in.Options & 1;
  const uint8_t imgOnly = static_cast<uint8_t>(1 + (in.Options >> 1 & 3));
  const size_t vmm6Length = kVmm6Lengths[in.Options >> 3 & 3];

  Fuzz_Reset();
  Fuzz_Enter_Folder();
  namespace fs = std::filesystem;
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("NewPD1", 0) == 0) fs::remove(e.path());
  Fuzz_Write("pd.bin", in.File, in.Length);
  const std::string vmm6Name = "vmm6_" + std::to_string(vmm6Length) + ".bin";
  const std::vector<uint8_t>& vmm6File = Fuzz_Noise(static_cast<uint32_t>(vmm6Length), 6);
  if (vmm6 && !fs::exists(vmm6Name)) Fuzz_Write(vmm6Name.c_str(), vmm6File.data(), vmm6File.size());
  const std::string ini = "[Config]\nPD1Bin=pd.bin\nVMM6Bin=" + vmm6Name + "\n";
  Fuzz_Write("Setting.ini", reinterpret_cast<const uint8_t*>(ini.data()), ini.size());
  std::strcpy(gIniPath, "Setting.ini");
  PDVMM6ShareSPI = vmm6;
  CreatePDImgOnly = imgOnly;

  const int result = Create_PD_Image();
  const std::string& printed = Fuzz_Printed();
  std::vector<std::string> made;
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("NewPD1", 0) == 0) made.push_back(e.path().filename().string());
  const bool taken = in.Length >= PD_IMAGE_PD_MIN && in.Length <= PD_IMAGE_PD_MAX &&
                     in.File[0] == FW_IMAGE_FIRST_BYTE && Fuzz_Crc_Holds(in.File, in.Length) &&
                     (!vmm6 || (vmm6Length >= PD_IMAGE_VMM6_MIN && vmm6Length <= PD_IMAGE_VMM6_MAX));
  FUZZ_CHECK(result == (taken ? 1 : 0));
  if (!taken) {
    FUZZ_CHECK(made.empty());
    const size_t last = printed.rfind('\n', printed.size() - 2);
    FUZZ_CHECK(printed.compare(last == std::string::npos ? 0 : last + 1, 10, "Protection") == 0);
    return 0;
  }
  FUZZ_CHECK(made.size() == 1);
  std::ifstream file(made[0], std::ios::binary);
  const std::vector<uint8_t> out((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const uint32_t imageSize = vmm6 ? FLASH_IMAGE_SIZE_VMM6 : FLASH_IMAGE_SIZE_PD;
  FUZZ_CHECK(out.size() == imageSize);

  std::vector<uint8_t> expected(imageSize, 0xFF);
  std::memcpy(expected.data() + FLASH_PD_COPY1_ADDR, in.File, in.Length);
  std::memcpy(expected.data() + (in.Length == 0x8000 ? FLASH_PD_COPY2_ADDR_32K : FLASH_PD_COPY2_ADDR), in.File,
              in.Length);
  if (vmm6) std::memcpy(expected.data() + FLASH_VMM6_BANK0_ADDR, vmm6File.data(), vmm6Length);
  const bool zones = imgOnly >= 2;
  if (zones) std::memcpy(expected.data() + kZone, out.data() + kZone, 2 * kZoneSize);
  FUZZ_CHECK(out == expected);

  // "NewPD1Image_YYYYMMDD[_XXXX].bin"
  const std::string base = vmm6 ? "NewPD1VMM6Image_" : "NewPD1Image_";
  FUZZ_CHECK(made[0].rfind(base, 0) == 0 && made[0].size() >= base.size() + 12);
  const std::string date = made[0].substr(base.size(), 8);
  FUZZ_CHECK(date.find_first_not_of("0123456789") == std::string::npos);
  const uint16_t checksum = zones ? Internet_Checksum(out.data(), out.size()) : 0;
  char tail[16];
  if (checksum)
    std::snprintf(tail, sizeof tail, "_%04X.bin", checksum);
  else
    std::snprintf(tail, sizeof tail, ".bin");
  FUZZ_CHECK(made[0] == base + date + tail);
  if (zones) {
    const uint8_t* zone1 = out.data() + kZone;
    Check_Zone(zone1, imageSize, date, vmm6);
    FUZZ_CHECK(std::memcmp(zone1, zone1 + kZoneSize, kZoneSize - 2) == 0);
  }
  FUZZ_CHECK(printed.size() >= 24 && printed.compare(printed.size() - 24, 24, "Create NewImage.Bin OK.\n") == 0);
  return 0;
}
