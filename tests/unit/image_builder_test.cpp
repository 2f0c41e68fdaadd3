/*
 * Tests that the image builder turns a PD file, and optionally a VMM6 file, into a full flash
 * image, adds information zones, and writes a padded copy of an ASIC file that ends in a CRC-16.
 * Each test runs in its own temporary folder. It writes Setting.ini and the input files, sets the
 * global switches, calls Create_PD_Image, Build_Image_Info_Zone or Create_CRC16_File, and compares
 * the printed text, captured by a print sink, exactly. The expected images and zones are rebuilt
 * here, byte by byte, with checksums written out in this file, and compared with what the builder
 * wrote. A refusal must return 0 and leave the folder's listing as it was.
 */
#include "files/image_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "protocol/flash_map.h"
#include "base/control_mode.h"
#include "base/print.h"
#include "flows/process_state.h"
#include "reference_crc.h"
#include "base/settings.h"
#include "temp_folder.h"
#include "win32/win_clock.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Receives every byte the library prints once SetUp installs Capture as the sink, so a test clears
// it before a call and can then compare the whole output as one string.
std::string gOut;
void Capture(void*, const char* text, size_t length) { gOut.append(text, length); }

// Formats one unsigned value into an expected output line or trace label, up to 127 characters.
std::string Fmt(const char* format, unsigned v) {
  char s[128];
  std::snprintf(s, sizeof s, format, v);
  return s;
}

void Write_File(const std::string& name, const Bytes& bytes) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Read_File(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Lists names in the working folder only, not subfolders; comparing the set before and after a
// call shows whether a file was created or removed.
std::set<std::string> Files_Here() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
  return names;
}

// Reference checks, written out here rather than taken from the library.
// Big-endian word sum in a 32-bit accumulator that drops its carries, then folded and inverted.
uint16_t Ip_Sum_32(const uint8_t* p, size_t n) {
  // An odd final byte becomes the high half of a word with a zero low half. For "123456789" the
  // words 3132+3334+3536+3738+3900 sum to 0x109D4, which folds to 0x09D5 and inverts to 0xF62A.
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Adds little-endian 16-bit words and keeps only the low 16 bits; a trailing odd byte is ignored.
uint16_t Le_Word_Sum(const Bytes& b) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < b.size(); i += 2) sum += b[i] | b[i + 1] << 8;
  return static_cast<uint16_t>(sum);
}

// A PD image that passes every check: byte 0 is 2, a header of zeros but the version, a pattern
// elsewhere so that a misplaced copy shows, and its CRC-16 at the end.
Bytes Pd_File(size_t size, uint32_t version) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  b[0] = 0x02;
  // Clears the 32-byte header at 0x1003 so only the version differs from file to file; needs size
  // above 0x1023.
  std::memset(&b[0x1003], 0, 32);
  for (int i = 0; i < 4; ++i) b[0x1003 + i] = static_cast<uint8_t>(version >> (24 - 8 * i));
  // The CRC covers all but the last two bytes and is stored low byte first, so changing any
  // earlier byte breaks it.
  uint16_t crc = Crc16_Usb(b.data(), size - 2);
  b[size - 2] = static_cast<uint8_t>(crc);
  b[size - 1] = static_cast<uint8_t>(crc >> 8);
  return b;
}

// Takes at least four version bytes: the first three go to 0x4000..0x4002 and the fourth to 0x200,
// so {1,2,3,4} reads back as version 0x01020304 and is printed as 1.02.003 v04.
Bytes Vmm6_File(size_t size, std::initializer_list<uint8_t> v) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  auto it = v.begin();
  b[0x4000] = *it++;
  b[0x4001] = *it++;
  b[0x4002] = *it++;
  b[0x200] = *it;
  return b;
}

const std::string kBar = "=========================================\n";

class ImageBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_State();
    gOut.clear();
    Print_Set_Sink(Capture, nullptr);
    // Makes the settings reader use the Setting.ini that Settings() writes in the working folder.
    std::snprintf(gIniPath, sizeof gIniPath, "%s", "Setting.ini");
  }
  void TearDown() override {
    Reset_Process_State();
  }
  // Rewrites the file from scratch each time, so keys from an earlier case never carry over; an
  // empty string leaves a bare [Config] section.
  void Settings(const std::string& lines) {
    std::ofstream f("Setting.ini");
    f << "[Config]\n" << lines;
  }
  static std::string Date_Text() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char s[16];
    std::snprintf(s, sizeof s, "%04d%02d%02d", t.wYear, t.wMonth, t.wDay);
    return s;
  }
  // Four BCD bytes: century, year in century, month, day; month 11 becomes 0x11.
  static Bytes Bcd_Date() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    auto bcd = [](unsigned v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); };
    return {bcd(t.wYear / 100), bcd(t.wYear % 100), bcd(t.wMonth), bcd(t.wDay)};
  }
  TempFolder dir_;  // the working folder of the test
};

// The flash picture the builder must produce, without the information zones.
Bytes Expected_Image(const Bytes& pd, const Bytes& vmm6) {
  // A 256 KB erased image without VMM6, 2 MB with it; the tests show the second PD copy at 0x28000
  // for a 32 KB file and at 0x30000 for anything larger.
  Bytes img(vmm6.empty() ? 0x40000 : 0x200000, 0xFF);
  std::copy(pd.begin(), pd.end(), img.begin() + 0x20000);
  std::copy(pd.begin(), pd.end(), img.begin() + Pd_Copy2_Address(static_cast<uint32_t>(pd.size())));
  std::copy(vmm6.begin(), vmm6.end(), img.begin() + 0x100000);
  return img;
}

// The zone the builder must produce for the given project field and devices.
Bytes Expected_Zone(const Bytes& project, uint32_t size, const Bytes& date, const std::vector<uint32_t>& versions) {
  // The zone is 4 KB of zeros with labels at fixed offsets, the image size and each version
  // big-endian, and the date as BCD at 0x5C.
  Bytes z(0x1000, 0);
  auto text = [&](size_t at, const char* s) { std::memcpy(&z[at], s, std::strlen(s)); };
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  text(0x000, "QNT_FWImage_v0.1");
  std::copy(project.begin(), project.end(), z.begin() + 0x20);
  text(0x040, "Image_Size:");
  be32(0x04C, size);
  text(0x050, "Image_Date:");
  std::copy(date.begin(), date.end(), z.begin() + 0x5C);
  for (size_t i = 0; i < versions.size(); ++i) {
    char label[16];
    // Rows are numbered by their place in the list, not by device: with mask 0x18 the DP version
    // is Dev1 and VMM6 is Dev2.
    std::snprintf(label, sizeof label, "Dev%d_FWVer:", static_cast<int>(i + 1));
    text(0x060 + 0x10 * i, label);
    be32(0x06C + 0x10 * i, versions[i]);
  }
  // The last two bytes hold Ip_Sum_32 of the first 0xFFE bytes, high byte first.
  uint16_t sum = Ip_Sum_32(z.data(), 0xFFE);
  z[0xFFE] = static_cast<uint8_t>(sum >> 8);
  z[0xFFF] = static_cast<uint8_t>(sum);
  return z;
}

// Puts the zone at both of its places in an expected image, then at 0x1FFFE the negated
// little-endian word sum of the image so far. Returns that sum.
uint16_t Place_Zone(Bytes& want, const Bytes& zone) {
  // The word at 0x1FFFE falls on the last two bytes of the second copy, so that copy loses its own
  // checksum and only its first 0xFFE bytes match the zone.
  std::copy(zone.begin(), zone.end(), want.begin() + 0x1E000);
  std::copy(zone.begin(), zone.end(), want.begin() + 0x1F000);
  // The sum includes the zone checksum still at 0x1FFFE; storing its negation there makes the
  // final word sum equal the negated old word, which is the verify value the builder prints.
  const uint16_t sum = Le_Word_Sum(want);
  const uint16_t word = static_cast<uint16_t>(-sum);
  want[0x1FFFE] = static_cast<uint8_t>(word);
  want[0x1FFFF] = static_cast<uint8_t>(word >> 8);
  return sum;
}

Bytes Project_Field(const char* s) {
  Bytes f(32, 0);
  // Longer text is cut to 32 bytes with no terminator; shorter text is zero-padded.
  std::memcpy(f.data(), s, std::min<size_t>(32, std::strlen(s)));
  return f;
}

// The caller keeps at + n within b; nothing here checks it.
Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

TEST(ImageBuilderReference, ChecksumsMatchKnownValues) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0xB4C8 is the published CRC-16/USB check value for "123456789"; the second value is traced in
  // Ip_Sum_32.
  EXPECT_EQ(Crc16_Usb(digits, 9), 0xB4C8);
  EXPECT_EQ(Ip_Sum_32(digits, 9), 0xF62A);
}

TEST_F(ImageBuilder, PdCopiesLandByFileSize) {
  struct Case {
    size_t size;
    unsigned copy2;
  } cases[] = {{0x8000, 0x28000}, {0x8002, 0x30000}, {0xC000, 0x30000}, {0x10000, 0x30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Fmt("size 0x%X", static_cast<unsigned>(c.size)));
    gOut.clear();
    // Empties the folder each pass so the listing check sees only this case's files.
    for (const auto& name : Files_Here()) fs::remove(name);
    Settings("CreatePDImgOnly=1\nPD1Bin=pd.bin\n");
    CreatePDImgOnly = 1;
    Bytes pd = Pd_File(c.size, 0x01020304);
    Write_File("pd.bin", pd);
    std::string name = "NewPD1Image_" + Date_Text() + ".bin";

    EXPECT_EQ(Create_PD_Image(), 1);
    EXPECT_EQ(gOut, "Generate_128K_Offset_Image_Only.\n" + Fmt("    PD1_TotalByte = 0x%X\n", unsigned(c.size)) +
                        "Create NewImage.Bin OK.\n");
    EXPECT_EQ(Files_Here(), (std::set<std::string>{"Setting.ini", "pd.bin", name}));
    Bytes img = Read_File(name);
    Bytes want = Expected_Image(pd, {});
    ASSERT_EQ(img.size(), 0x40000u);
    EXPECT_TRUE(img == want);
    // The copy position depends on file size: 0x8000 gives 0x28000, and 0x8002 up to 0x10000 give
    // 0x30000.
    EXPECT_EQ(Slice(img, c.copy2, c.size), pd);
    // No zones without CreatePDImgOnly 2.
    EXPECT_EQ(Slice(img, 0x1E000, 0x2000), Bytes(0x2000, 0xFF));
    // A successful build leaves the PD path in the first PD record.
    EXPECT_STREQ(gPdRec[1].FwPath, "pd.bin");
  }
}

TEST_F(ImageBuilder, RefusalsWriteNothing) {
  const std::string head = "Generate_128K_Offset_Image_Only.\n";
  const std::string vmmHead = "Add_VMM6_FW_to_Image.\nWindows_Cmd: certutil -hashfile NewPD1VMM6Image_20221117.Bin\n";
  Bytes good = Pd_File(0x8000, 0x01020304);
  Bytes bad0 = good;
  bad0[0] = 0x03;
  Bytes badCrc = good;
  badCrc[0x7FFF] ^= 0x01;
  // The message shows the CRC computed over the first 0x7FFE bytes, which flipping the last byte
  // does not change, so it equals the good file's CRC.
  const unsigned crc = Crc16_Usb(good.data(), 0x7FFE);
  struct Case {
    const char* what;
    std::string ini;
    Bytes pd, vmm6;  // empty: no such file
    uint8_t share;
    std::string out;
    uint64_t sparsePd = 0;  // pd.bin made this long, sparse, after its bytes
    bool pdFolder = false;  // a folder in place of pd.bin
  } cases[] = {
      {"PD1Bin not set", "", good, {}, 0, head + "PD1_Bin_Error.\n"},
      {"PD file missing", "PD1Bin=none.bin\n", good, {}, 0, head + "Protection : PD1_Bin_Open_Fail.\n"},
      {"PD file a folder", "PD1Bin=pd.bin\n", {}, {}, 0, head + "Protection : PD1_Bin_Open_Fail.\n", 0, true},
      {"PD file of 4 GiB and 32 KB", "PD1Bin=pd.bin\n", good, {}, 0,
       head + "    PD1_TotalByte = 0x100008000\nProtection : FW_Size_4194336K_Error.\n", (uint64_t{1} << 32) + 0x8000},
      {"PD file too small", "PD1Bin=pd.bin\n", Pd_File(0x7FFF, 1), {}, 0,
       head + "    PD1_TotalByte = 0x7FFF\nProtection : FW_Size_31K_Error.\n"},
      {"PD file too large", "PD1Bin=pd.bin\n", Pd_File(0x10001, 1), {}, 0,
       head + "    PD1_TotalByte = 0x10001\nProtection : FW_Size_64K_Error.\n"},
      {"first byte", "PD1Bin=pd.bin\n", bad0, {}, 0, head + "    PD1_TotalByte = 0x8000\nProtection : PDFW_Data[0]_Error.\n"},
      {"CRC-16", "PD1Bin=pd.bin\n", badCrc, {}, 0,
       head + "    PD1_TotalByte = 0x8000\n" + Fmt("Protection: Bin_CRC16=%04X\n", crc)},
      {"VMM6Bin not set", "PD1Bin=pd.bin\n", good, {}, 1, head + "    PD1_TotalByte = 0x8000\n" + vmmHead + "VMM6_Bin_Error.\n"},
      {"VMM6 file missing", "PD1Bin=pd.bin\nVMM6Bin=none.bin\n", good, {}, 1,
       head + "    PD1_TotalByte = 0x8000\n" + vmmHead + "Protection : VMM6_Bin_Open_Fail.\n"},
      {"VMM6 file too small", "PD1Bin=pd.bin\nVMM6Bin=vmm.bin\n", good, Vmm6_File(0x1FFFF, {1, 2, 3, 4}), 1,
       head + "    PD1_TotalByte = 0x8000\n" + vmmHead + "    VMM6_TotalByte = 0x1FFFF\nProtection : FW_Size_127K_Error.\n"},
      {"VMM6 file too large", "PD1Bin=pd.bin\nVMM6Bin=vmm.bin\n", good, Vmm6_File(0x100001, {1, 2, 3, 4}), 1,
       head + "    PD1_TotalByte = 0x8000\n" + vmmHead + "    VMM6_TotalByte = 0x100001\nProtection : FW_Size_1024K_Error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gOut.clear();
    for (const auto& name : Files_Here()) fs::remove(name);
    Settings(c.ini);
    if (c.pdFolder) fs::create_directory("pd.bin");
    else Write_File("pd.bin", c.pd);
    // Extends the file with zeros to 4 GiB plus 32 KB; the message gives 0x100008000 / 1024 =
    // 4194336 K, so the size is not cut to 32 bits, where it would read as an allowed 32 KB.
    if (c.sparsePd) fs::resize_file("pd.bin", c.sparsePd);
    if (!c.vmm6.empty()) Write_File("vmm.bin", c.vmm6);
    // Taken after the inputs are written, so any difference can only come from the builder.
    std::set<std::string> before = Files_Here();
    // Only cases with share 1 print the VMM6 step, so 0 keeps the build to PD alone.
    PDVMM6ShareSPI = c.share;
    CreatePDImgOnly = 2;
    EXPECT_EQ(Create_PD_Image(), 0);
    EXPECT_EQ(gOut, c.out);
    EXPECT_EQ(Files_Here(), before);
  }
}

TEST_F(ImageBuilder, ImageThatCannotBeCreatedIsAFailure) {
  Settings("PD1Bin=pd.bin\n");
  Write_File("pd.bin", Pd_File(0x8000, 0x01020304));
  CreatePDImgOnly = 1;
  // A folder with the output's name makes creating the file fail, which must count as failure.
  fs::create_directory("NewPD1Image_" + Date_Text() + ".bin");  // in the way of the file
  EXPECT_EQ(Create_PD_Image(), 0);
  EXPECT_EQ(gOut, "Generate_128K_Offset_Image_Only.\n    PD1_TotalByte = 0x8000\nProtection : NewPD1Image_Open_Fail.\n");
}

TEST_F(ImageBuilder, ImageWithInformationZones) {
  Settings("PD1Bin=pd.bin\nImgProject=Kestrel Dock\n");
  CreatePDImgOnly = 2;
  Bytes pd = Pd_File(0xC000, 0x0A0B0C0D);
  Write_File("pd.bin", pd);
  Bytes date = Bcd_Date();
  std::string day = Date_Text();

  EXPECT_EQ(Create_PD_Image(), 1);

  Bytes zone = Expected_Zone(Project_Field("Kestrel Dock"), 0x40000, date, {0x0A0B0C0D});
  Bytes want = Expected_Image(pd, {});
  const uint16_t sum = Place_Zone(want, zone);
  // What the sum word leaves: the negation of the zone checksum it replaced, read low byte first.
  const uint16_t verify = static_cast<uint16_t>(-(zone[0xFFE] | zone[0xFFF] << 8));
  ASSERT_EQ(Le_Word_Sum(want), verify);
  // The file name carries this checksum of the whole image as four hex digits.
  const uint16_t ip = Ip_Sum_32(want.data(), want.size());
  // A zero checksum would drop the suffix from the name, as the VMM6 test allows; here it must be
  // nonzero so the name is known.
  ASSERT_NE(ip, 0);

  std::string name = Fmt(("NewPD1Image_" + day + "_%04X.bin").c_str(), ip);
  Bytes img = Read_File(name);
  ASSERT_EQ(img.size(), 0x40000u) << name;
  EXPECT_EQ(Slice(img, 0x1E000, 0x1000), zone);
  // The last two bytes of the second copy are the image sum word, not the zone checksum.
  EXPECT_EQ(Slice(img, 0x1F000, 0xFFE), Slice(zone, 0, 0xFFE));
  EXPECT_TRUE(img == want);
  EXPECT_EQ(gOut, "Generate_128K_Offset_Image_Only.\n    PD1_TotalByte = 0xC000\n    Add_Image_Information_zone\n" + kBar +
                      "=    PD[1] Bin Version is 0A.0B.0C.0D   =\n" + kBar + Fmt("    Ushort_Sum = %04X\n", sum) +
                      Fmt("    verify_Sum = %04X\n", verify) + Fmt("    IPv4_CheckSum = %04X\n", ip) +
                      "Create NewImage.Bin OK.\n");
}

TEST_F(ImageBuilder, ImageWithVmm6) {
  Settings("PD1Bin=pd.bin\nVMM6Bin=vmm.bin\n");
  CreatePDImgOnly = 3;
  PDVMM6ShareSPI = 1;
  Bytes pd = Pd_File(0x10000, 0x01020304);
  Bytes vmm = Vmm6_File(0x100000, {1, 2, 3, 4});
  Write_File("pd.bin", pd);
  Write_File("vmm.bin", vmm);
  std::string day = Date_Text();

  EXPECT_EQ(Create_PD_Image(), 1);

  // With no ImgProject key the default project text is used; the PD and VMM6 rows both carry
  // 0x01020304.
  Bytes zone = Expected_Zone(Project_Field("QNT_Image_Basic."), 0x200000, Bcd_Date(), {0x01020304, 0x01020304});
  Bytes want = Expected_Image(pd, vmm);
  const uint16_t sum = Place_Zone(want, zone);
  const uint16_t ip = Ip_Sum_32(want.data(), want.size());
  // The name drops the checksum suffix only when the checksum is zero.
  std::string name = ip ? Fmt(("NewPD1VMM6Image_" + day + "_%04X.bin").c_str(), ip) : "NewPD1VMM6Image_" + day + ".bin";
  Bytes img = Read_File(name);
  ASSERT_EQ(img.size(), 0x200000u) << name;
  // The image size of 2 MB is stored big-endian in the first zone.
  EXPECT_EQ(Slice(img, 0x1E04C, 4), (Bytes{0x00, 0x20, 0x00, 0x00}));
  EXPECT_EQ(Slice(img, 0x1E000, 0x1000), zone);
  EXPECT_EQ(Slice(img, 0x100000, vmm.size()), vmm);
  EXPECT_TRUE(img == want);
  EXPECT_EQ(gOut, "Generate_128K_Offset_Image_Only.\n    PD1_TotalByte = 0x10000\nAdd_VMM6_FW_to_Image.\n"
                  "Windows_Cmd: certutil -hashfile NewPD1VMM6Image_20221117.Bin\n    VMM6_TotalByte = 0x100000\n"
                  "    Add_Image_Information_zone\n" + kBar + "=    PD[1] Bin Version is 01.02.03.04   =\n" + kBar + kBar +
                      "=     VMM6 Bin Version:1.02.003 v04     =\n" + kBar + Fmt("    Ushort_Sum = %04X\n", sum) +
                      Fmt("    verify_Sum = %04X\n", static_cast<uint16_t>(-(zone[0xFFE] | zone[0xFFF] << 8))) +
                      Fmt("    IPv4_CheckSum = %04X\n", ip) + "Create NewImage.Bin OK.\n");
  EXPECT_STREQ(gVmm6Rec[1].FwPath, "vmm.bin");
}

TEST_F(ImageBuilder, ZoneProjectName) {
  Write_File("pd.bin", Pd_File(0x8000, 0x01020304));
  // Set directly because no Create_PD_Image call fills the path in this test.
  std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "pd.bin");
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  struct Case {
    const char* what;
    std::string ini;
    Bytes field;
  } cases[] = {
      {"key absent", "", Project_Field("QNT_Image_Basic.")},
      {"key empty counts as absent", "ImgProject=\n", Project_Field("QNT_Image_Basic.")},
      {"value NA", "ImgProject=NA\n", Project_Field("NA")},
      {"short value", "ImgProject=Dock 7\n", Project_Field("Dock 7")},
      {"exactly 32", "ImgProject=" + forty.substr(0, 32) + "\n", Project_Field(forty.substr(0, 32).c_str())},
      {"40 characters keep 32", "ImgProject=" + forty + "\n", Project_Field(forty.c_str())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings(c.ini);
    ImageInfoZone zone{};
    EXPECT_EQ(Build_Image_Info_Zone(&zone, ZONE_DEV_PD1, 0x40000), 1);
    Bytes z(zone.Bytes, zone.Bytes + sizeof zone.Bytes);
    EXPECT_EQ(z, Expected_Zone(c.field, 0x40000, Bcd_Date(), {0x01020304}));
  }
}

TEST_F(ImageBuilder, ZoneDevicesFollowTheMask) {
  Settings("");
  // Hub images with versions 0x1111 and 0x2222, a PD, a DP and a VMM6 file.
  for (auto [name, v] : {std::pair<const char*, uint16_t>{"hub1.bin", 0x1111}, {"hub2.bin", 0x2222}}) {
    // A hub file starts 0x05, 0x38 and holds a 16-bit version low byte first at 0x2004; the zone
    // shows it widened to 32 bits.
    Bytes hub(0x8002, 0);
    hub[0] = 0x05;
    hub[1] = 0x38;
    hub[0x2004] = static_cast<uint8_t>(v);
    hub[0x2005] = static_cast<uint8_t>(v >> 8);
    Write_File(name, hub);
  }
  Bytes dp = Pd_File(0x10000, 0x44444444);
  Write_File("pd.bin", Pd_File(0x8000, 0x33333333));
  Write_File("dp.bin", dp);
  Write_File("vmm.bin", Vmm6_File(0x20000, {5, 5, 5, 5}));
  std::snprintf(gHubRec[1].FwPath, sizeof gHubRec[1].FwPath, "hub1.bin");
  std::snprintf(gHubRec[2].FwPath, sizeof gHubRec[2].FwPath, "hub2.bin");
  std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "pd.bin");
  std::snprintf(gDpRec[1].FwPath, sizeof gDpRec[1].FwPath, "dp.bin");
  std::snprintf(gVmm6Rec[1].FwPath, sizeof gVmm6Rec[1].FwPath, "vmm.bin");
  struct Case {
    uint8_t mask;
    std::vector<uint32_t> versions;
  } cases[] = {
      {0x01, {0x1111}},
      {0x02, {0x2222}},
      {0x05, {0x1111, 0x33333333}},
      {0x18, {0x44444444, 0x05050505}},
      {0x1F, {0x1111, 0x2222, 0x33333333, 0x44444444, 0x05050505}},
      {0xFF, {0x1111, 0x2222, 0x33333333, 0x44444444, 0x05050505}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Fmt("mask 0x%02X", c.mask));
    ImageInfoZone zone{};
    // The cases show the bits: 0x01 hub 1, 0x02 hub 2, 0x04 PD, 0x08 DP, 0x10 VMM6; bits above
    // 0x1F change nothing.
    EXPECT_EQ(Build_Image_Info_Zone(&zone, c.mask, 0x40000), 1);
    Bytes z(zone.Bytes, zone.Bytes + sizeof zone.Bytes);
    EXPECT_EQ(z, Expected_Zone(Project_Field("QNT_Image_Basic."), 0x40000, Bcd_Date(), c.versions));
  }

  // No device: the zone is left as given, only the checksum is set.
  ImageInfoZone zone{};
  // With no device the zone is not cleared: this byte must survive.
  zone.Bytes[0x10] = 0x12;
  gOut.clear();
  EXPECT_EQ(Build_Image_Info_Zone(&zone, 0x00, 0x40000), 1);
  Bytes want(0x1000, 0);
  want[0x10] = 0x12;
  // 0x12 at even offset 0x10 is the high byte of word 0x1200; its inverse 0xEDFF is stored high
  // byte first.
  want[0xFFE] = 0xED;
  want[0xFFF] = 0xFF;
  EXPECT_EQ(Bytes(zone.Bytes, zone.Bytes + 0x1000), want);
  EXPECT_EQ(gOut, "");
}

Bytes Asic_Input(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 5 + 11);
  return b;
}

TEST_F(ImageBuilder, Crc16File) {
  struct Case {
    unsigned kb;
    size_t input;
  } cases[] = {{4, 4096}, {4, 6000}, {8, 5000}, {255, 0x40000}, {256, 0x1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Fmt("%uK", c.kb) + Fmt(" from %u bytes", unsigned(c.input)));
    gOut.clear();
    fs::remove("ASIC_SPI_CRC.bin");
    Bytes in = Asic_Input(c.input);
    Write_File("ASIC_SPI.bin", in);
    EXPECT_EQ(Create_CRC16_File(c.kb), 1);
    EXPECT_EQ(gOut, Fmt("Create_CRC16_at_%dK_Only.\n", c.kb) + Fmt("    ASIC_TotalByte = 0x%X\n", unsigned(c.input)) +
                        "Generate ASIC_SPI_CRC_PD.Bin OK.\n");
    const size_t n = c.kb * 1024;
    Bytes want(n, 0xFF);
    // The input is cut to the target size or padded with 0xFF: 6000 bytes into 4K are cut, 5000
    // bytes into 8K are padded.
    std::copy(in.begin(), in.begin() + std::min(n, in.size()), want.begin());
    uint16_t crc = Crc16_Usb(want.data(), n - 2);
    // The CRC covers all but the last two bytes and is stored low byte first, as in Pd_File.
    want[n - 2] = static_cast<uint8_t>(crc);
    want[n - 1] = static_cast<uint8_t>(crc >> 8);
    EXPECT_TRUE(Read_File("ASIC_SPI_CRC.bin") == want);
    EXPECT_TRUE(Read_File("ASIC_SPI.bin") == in);
  }
}

TEST_F(ImageBuilder, Crc16FileRefusals) {
  struct Case {
    const char* what;
    unsigned kb;
    size_t input;  // 0: no input file
    std::string out;
  } cases[] = {
      {"size below 4K", 3, 4096, "Create_CRC16_at_3K_Only.\nProtection : Target_Size_Small.\n"},
      {"size 0", 0, 4096, "Create_CRC16_at_0K_Only.\nProtection : Target_Size_Small.\n"},
      {"size beyond the buffer", 257, 4096, "Create_CRC16_at_257K_Only.\nProtection : Target_Size_Large.\n"},
      {"input missing", 4, 0, "Create_CRC16_at_4K_Only.\nProtection : ASIC_SPI.bin_Open_Fail.\n"},
      {"input too small", 4, 2000,
       "Create_CRC16_at_4K_Only.\n    ASIC_TotalByte = 0x7D0\nProtection : FW_Size_1K_Error.\n"},
      {"input too large", 4, 0x40001,
       "Create_CRC16_at_4K_Only.\n    ASIC_TotalByte = 0x40001\nProtection : FW_Size_256K_Error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gOut.clear();
    for (const auto& name : Files_Here()) fs::remove(name);
    // Input size 0 means no input file is written.
    if (c.input) Write_File("ASIC_SPI.bin", Asic_Input(c.input));
    std::set<std::string> before = Files_Here();
    EXPECT_EQ(Create_CRC16_File(c.kb), 0);
    EXPECT_EQ(gOut, c.out);
    EXPECT_EQ(Files_Here(), before);
  }

  // An output that cannot be created is a failure, and named by the size asked for.
  gOut.clear();
  Write_File("ASIC_SPI.bin", Asic_Input(4096));
  // The error message names the output with the requested size, while the folder in the way has
  // the plain name.
  fs::create_directory("ASIC_SPI_CRC.bin");
  EXPECT_EQ(Create_CRC16_File(4), 0);
  EXPECT_EQ(gOut, "Create_CRC16_at_4K_Only.\n    ASIC_TotalByte = 0x1000\nProtection : ASIC_SPI_CRC_4K.bin_Open_Fail.\n");
}

}  // namespace
