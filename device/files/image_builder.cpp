/*
 * Builds files on the host from firmware files, without a device. Create_PD_Image reads the PD
 * file, and the VMM6 file when PDVMM6ShareSPI is set, through Read_Input_File and checks them. It
 * places them in a 0xFF-filled flash picture and, with CreatePDImgOnly at 2 or more, adds the
 * information zone from Build_Image_Info_Zone and a sum word. It writes the picture under a name
 * from Pd_Image_File_Name. Create_CRC16_File writes ASIC_SPI.bin back, cut or padded to a
 * requested size, with a CRC-16 in its last two bytes. Paths come from the INI file at gIniPath.
 */
#include "files/image_builder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "protocol/flash_map.h"
#include "win32/win_clock.h"
#include "base/checksum.h"
#include "base/control_mode.h"
#include "base/host_file.h"
#include "base/ini_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "files/fw_file_version.h"

namespace {

// A failed allocation gives a null pointer instead of an exception, and every caller checks for
// it. A fill of 0xFF makes untouched bytes look like blank flash.
std::unique_ptr<uint8_t[]> Alloc(size_t size, uint8_t fill) {
  std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[size]);
  if (p) std::memset(p.get(), fill, size);
  return p;
}

// Reads an input file of [minimum, maximum] bytes into `buffer`, printing its length under
// `label` first. A file that cannot be opened or read gets `openFailLine`; one of the wrong
// size the size line.
int Read_Input_File(const char* path, const char* label, const char* openFailLine, int64_t minimum,
                    int64_t maximum, uint8_t* buffer, uint32_t* length) {
  HostFile f = Open_Input_File(path);
  const int64_t size = Host_File_Length(f.get());
  // A negative length means the file could not be opened.
  if (size < 0) {
    Console_Print("%s", openFailLine);
    return 0;
  }
  Console_Print("    %s_TotalByte = 0x%llX\n", label, static_cast<unsigned long long>(size));
  if (size < minimum || size > maximum) {
    // The size is shown in whole kilobytes, rounded down: 0x7C00 bytes prints as 31K.
    Console_Print("Protection : FW_Size_%lldK_Error.\n", static_cast<long long>(size / 1024));
    return 0;
  }
  *length = static_cast<uint32_t>(size);
  if (std::fread(buffer, 1, *length, f.get()) != *length) {
    Console_Print("%s", openFailLine);
    return 0;
  }
  return 1;
}

// Copies the text without its terminator, so the fixed-width fields hold no 0 of their own.
void Put_Text(uint8_t* at, const char* text) { std::memcpy(at, text, std::strlen(text)); }

// Big-endian: 0x00020000 becomes 00 02 00 00.
void Put_Be32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

// Keeps the last two decimal digits as packed BCD: 37 becomes 0x37 and 7 becomes 0x07, while
// hundreds are dropped.
uint8_t Bcd(unsigned v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); }

// Sum of the image as little-endian 16-bit words, modulo 0x10000.
uint16_t Ushort_Sum(const uint8_t* data, uint32_t size) {
  uint16_t sum = 0;
  // With an odd size, the last byte is left out. Example: bytes 01 02 03 04 sum to 0x0201 + 0x0403
  // = 0x0604.
  for (uint32_t i = 0; i + 1 < size; i += 2) sum = static_cast<uint16_t>(sum + (data[i] | data[i + 1] << 8));
  return sum;
}

}  // namespace

void Pd_Image_File_Name(char* out, size_t size, const SYSTEMTIME& date, bool withVmm6, uint16_t checksum) {
  const char* base = withVmm6 ? "NewPD1VMM6Image" : "NewPD1Image";
  if (checksum)
    std::snprintf(out, size, "%s_%04d%02d%02d_%04X.bin", base, date.wYear, date.wMonth, date.wDay, checksum);
  else
    std::snprintf(out, size, "%s_%04d%02d%02d.bin", base, date.wYear, date.wMonth, date.wDay);
}

int Build_Image_Info_Zone(ImageInfoZone* zone, uint8_t mask, uint32_t imageSize) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  uint8_t* z = zone->Bytes;

  uint32_t versions[ZONE_MAX_DEVICES] = {};
  size_t count = 0;
  // Versions are gathered in mask bit order, so Dev1 is the lowest set bit: the mask PD1|VMM6 puts
  // the PD version in Dev1 and the VMM6 version in Dev2.
  if (mask & ZONE_DEV_HUB1) versions[count++] = Get_Hub_Bin_Version(1);
  if (mask & ZONE_DEV_HUB2) versions[count++] = Get_Hub_Bin_Version(2);
  if (mask & ZONE_DEV_PD1) versions[count++] = Get_PD_Bin_Version(1);
  if (mask & ZONE_DEV_DP1) versions[count++] = Get_DP_Bin_Version(1);
  if (mask & ZONE_DEV_VMM6) versions[count++] = Get_VMM_Bin_Version();

  // With no device in the mask, nothing is written and the checksum below covers the zone as it
  // was given.
  if (count > 0) {
    std::memset(z, 0, IMAGE_INFO_ZONE_SIZE);
    Put_Text(z + ZONE_TITLE, "QNT_FWImage_v0.1");
    Put_Text(z + ZONE_PROJECT, "QNT_Image_Basic.");
    char project[MAX_PATH] = {};
    // When the setting is found, it overwrites the whole 32-byte project field written above.
    // Longer names are cut and shorter ones are padded with 0.
    if (Ini_Get_String_Default("Config", "ImgProject", project, MAX_PATH, "NA", gIniPath)) {
      size_t len = std::strlen(project);
      for (size_t i = 0; i < ZONE_PROJECT_SIZE; ++i) z[ZONE_PROJECT + i] = i < len ? static_cast<uint8_t>(project[i]) : 0;
    }
    Put_Text(z + ZONE_SIZE_LABEL, "Image_Size:");
    Put_Be32(z + ZONE_SIZE_LABEL + ZONE_LABEL_VALUE, imageSize);
    Put_Text(z + ZONE_DATE_LABEL, "Image_Date:");
    uint8_t* d = z + ZONE_DATE_LABEL + ZONE_LABEL_VALUE;
    // The century and the year within it take one BCD byte each, followed by month and day.
    d[0] = Bcd(now.wYear / 100);
    d[1] = Bcd(now.wYear % 100);
    d[2] = Bcd(now.wMonth);
    d[3] = Bcd(now.wDay);
    for (size_t i = 0; i < count; ++i) {
      // Labels follow every 0x10 bytes from 0x060, so the fifth device sits at 0x0A0.
      uint8_t* label = z + ZONE_DEV1_LABEL + 0x10 * i;
      char text[16];
      std::snprintf(text, sizeof text, "Dev%d_FWVer:", static_cast<int>(i + 1));
      Put_Text(label, text);
      Put_Be32(label + ZONE_LABEL_VALUE, versions[i]);
    }
  }

  // The checksum covers bytes 0 to 0xFFD and is stored high byte first at 0xFFE.
  uint16_t sum = IP_CheckSum(z, ZONE_CHECKSUM);
  z[ZONE_CHECKSUM] = static_cast<uint8_t>(sum >> 8);
  z[ZONE_CHECKSUM + 1] = static_cast<uint8_t>(sum);
  return 1;
}

int Create_PD_Image() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Both buffers fit the largest picture. Only imageSize bytes of the image are summed and
  // written.
  std::unique_ptr<uint8_t[]> file = Alloc(FLASH_IMAGE_SIZE_VMM6, 0xFF);
  std::unique_ptr<uint8_t[]> image = Alloc(FLASH_IMAGE_SIZE_VMM6, 0xFF);
  std::unique_ptr<ImageInfoZone> zone(new (std::nothrow) ImageInfoZone());
  if (!file || !image || !zone) return 0;

  Console_Print("Generate_128K_Offset_Image_Only.\n");
  uint32_t imageSize = FLASH_IMAGE_SIZE_PD;

  ChipRecord& pd = gPdRec[1];
  if (!Ini_Get_String_Default("Config", "PD1Bin", pd.FwPath, 255, "NA", gIniPath)) {
    Console_Print("PD1_Bin_Error.\n");
    return 0;
  }
  uint32_t pdSize = 0;
  if (!Read_Input_File(pd.FwPath, "PD1", "Protection : PD1_Bin_Open_Fail.\n", PD_IMAGE_PD_MIN, PD_IMAGE_PD_MAX,
                       file.get(), &pdSize))
    return 0;
  if (file[0] != FW_IMAGE_FIRST_BYTE) {
    Console_Print("Protection : PDFW_Data[0]_Error.\n");
    return 0;
  }
  uint16_t crc = GetCrc16(file.get(), static_cast<int32_t>(pdSize - 2));
  // The CRC-16 covers all but the last two bytes, which must hold it low byte first. For a
  // 0x8000-byte file, the CRC is taken over 0x7FFE bytes and compared with the bytes at 0x7FFE and
  // 0x7FFF.
  if ((file[pdSize - 2] | file[pdSize - 1] << 8) != crc) {
    Console_Print("Protection: Bin_CRC16=%04X\n", crc);
    return 0;
  }
  std::memcpy(image.get() + FLASH_PD_COPY1_ADDR, file.get(), pdSize);
  // The second copy's address is chosen from the file size.
  uint32_t copy2 = Pd_Copy2_Address(pdSize);
  std::memcpy(image.get() + copy2, file.get(), pdSize);

  if (PDVMM6ShareSPI) {
    Console_Print("Add_VMM6_FW_to_Image.\n");
    Console_Print("Windows_Cmd: certutil -hashfile NewPD1VMM6Image_20221117.Bin\n");
    imageSize = FLASH_IMAGE_SIZE_VMM6;
    ChipRecord& vmm = gVmm6Rec[1];
    if (!Ini_Get_String_Default("Config", "VMM6Bin", vmm.FwPath, 255, "NA", gIniPath)) {
      Console_Print("VMM6_Bin_Error.\n");
      return 0;
    }
    uint32_t vmmSize = 0;
    // The VMM6 file is read straight into its bank of the image, and the image then grows to the
    // VMM6 size.
    if (!Read_Input_File(vmm.FwPath, "VMM6", "Protection : VMM6_Bin_Open_Fail.\n", PD_IMAGE_VMM6_MIN,
                         PD_IMAGE_VMM6_MAX, image.get() + FLASH_VMM6_BANK0_ADDR, &vmmSize))
      return 0;
  }

  uint16_t checksum = 0;
  // Below 2, no zone or sum word is added, the checksum stays 0 and the file name has no checksum
  // part.
  if (CreatePDImgOnly >= 2) {
    Console_Print("    Add_Image_Information_zone\n");
    uint8_t mask = PDVMM6ShareSPI ? (ZONE_DEV_PD1 | ZONE_DEV_VMM6) : ZONE_DEV_PD1;
    if (Build_Image_Info_Zone(zone.get(), mask, imageSize) == 1) {
      std::memcpy(image.get() + FLASH_INFO_ZONE1_ADDR, zone->Bytes, IMAGE_INFO_ZONE_SIZE);
      std::memcpy(image.get() + FLASH_INFO_ZONE2_ADDR, zone->Bytes, IMAGE_INFO_ZONE_SIZE);
    }
    // The sum word takes the place of the second zone copy's checksum.
    uint16_t sum = Ushort_Sum(image.get(), imageSize);
    Console_Print("    Ushort_Sum = %04X\n", sum);
    // The word is stored low byte first. Example: a sum of 0x1234 gives 0xEDCC, stored as CC ED.
    uint16_t word = static_cast<uint16_t>(0x10000 - sum);
    image[FLASH_IMAGE_SUM_ADDR] = static_cast<uint8_t>(word);
    image[FLASH_IMAGE_SUM_ADDR + 1] = static_cast<uint8_t>(word >> 8);
    Console_Print("    verify_Sum = %04X\n", Ushort_Sum(image.get(), imageSize));
    // This Internet checksum over the finished image is what the file name carries.
    checksum = IP_CheckSum(image.get(), imageSize);
    Console_Print("    IPv4_CheckSum = %04X\n", checksum);
  }

  char name[MAX_PATH];
  Pd_Image_File_Name(name, sizeof name, now, PDVMM6ShareSPI != 0, checksum);
  if (!Write_File_Replacing(name, image.get(), imageSize)) {
    Console_Print("Protection : NewPD1Image_Open_Fail.\n");
    return 0;
  }
  Console_Print("Create NewImage.Bin OK.\n");
  return 1;
}

int Create_CRC16_File(uint32_t sizeKb) {
  Console_Print("Create_CRC16_at_%dK_Only.\n", static_cast<int>(sizeKb));
  std::unique_ptr<uint8_t[]> buf = Alloc(CRC16_FILE_BUFFER_SIZE, 0xFF);
  if (!buf) return 0;
  // Targets below 4 KB are refused.
  if (sizeKb < CRC16_FILE_MIN / 1024) {
    Console_Print("Protection : Target_Size_Small.\n");
    return 0;
  }
  // The setting holds at most 255; a larger size would run past the buffer.
  if (sizeKb > CRC16_FILE_BUFFER_SIZE / 1024) {
    Console_Print("Protection : Target_Size_Large.\n");
    return 0;
  }
  uint32_t asicSize = 0;
  // The buffer is 0xFF-filled, so bytes beyond a shorter file stay 0xFF. A file longer than the
  // target is cut at the target size.
  if (!Read_Input_File("ASIC_SPI.bin", "ASIC", "Protection : ASIC_SPI.bin_Open_Fail.\n", CRC16_FILE_MIN,
                       CRC16_FILE_BUFFER_SIZE, buf.get(), &asicSize))
    return 0;
  uint32_t total = sizeKb * 1024;
  // Example: with sizeKb 64, total is 0x10000, and the CRC over 0xFFFE bytes goes low byte first
  // into 0xFFFE and 0xFFFF, over whatever the file held there.
  uint16_t crc = GetCrc16(buf.get(), static_cast<int32_t>(total - 2));
  buf[total - 2] = static_cast<uint8_t>(crc);
  buf[total - 1] = static_cast<uint8_t>(crc >> 8);
  if (!Write_File_Replacing("ASIC_SPI_CRC.bin", buf.get(), total)) {
    Console_Print("Protection : ASIC_SPI_CRC_%dK.bin_Open_Fail.\n", static_cast<int>(sizeKb));
    return 0;
  }
  Console_Print("Generate ASIC_SPI_CRC_PD.Bin OK.\n");
  return 1;
}
