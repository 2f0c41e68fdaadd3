/*
 * Tests the firmware file readers: the PD and DP version readers, the formal-version search, the
 * PD flag word, and the hub and VMM6 version readers. Each case builds an image in memory with
 * Fw_Image, With_Marker or Put, writes it under a relative name, points a chip record's FwPath at
 * it and calls the reader. It then compares the returned value, the record fields and the captured
 * printed text byte for byte. Fresh resets the shared process state and sends all printing into
 * gOut, so each case starts from start values with empty output; TearDown resets again so nothing
 * leaks into later tests.
 */
#include "files/fw_file_version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/build_constants.h"
#include "base/print.h"
#include "flows/process_state.h"
#include "base/settings.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Collects every byte printed since the last clear; Capture appends raw text as the print sink and
// ignores its context pointer.
std::string gOut;
void Capture(void*, const char* text, size_t length) { gOut.append(text, length); }

// Start values everywhere, output captured.
void Fresh() {
  Reset_Process_State();
  gOut.clear();
  Print_Set_Sink(Capture, nullptr);
}

// An ASSERT failing inside this void helper returns only from the helper, not from the calling
// test.
void Write_File(const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // An empty vector gives a zero-length file; fwrite is skipped rather than asked for zero bytes.
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

// Grows the buffer with zeros when the write runs past its end, e.g. Put on a 0x1003-byte buffer
// at 0x1003 with seven bytes leaves it 0x100A long.
void Put(std::vector<uint8_t>& b, size_t at, std::initializer_list<uint8_t> bytes) {
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
  for (uint8_t x : bytes) b[at++] = x;
}

// A PD or DP image of the given size with its header filled in.
std::vector<uint8_t> Fw_Image(size_t size, std::initializer_list<uint8_t> version, uint16_t vid, uint16_t pid,
                              uint16_t vid2) {
  // Header layout: byte 0 is 0x02, the four version bytes go most significant first at 0x1003 (so
  // {1,2,3,4} reads as 0x01020304), VID and PID are little-endian at 0x1007 and 0x1009, and the
  // second VID is at 0x100D; VID 0x1234 is stored as 34 12.
  std::vector<uint8_t> b(size, 0);
  b[0] = 0x02;
  Put(b, 0x1003, version);
  Put(b, 0x1007, {uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid), uint8_t(pid >> 8)});
  Put(b, 0x100D, {uint8_t(vid2), uint8_t(vid2 >> 8)});
  return b;
}

// snprintf cuts the path to the size of FwPath and always ends it with a NUL.
void Set_Path(ChipRecord& rec, const char* path) { std::snprintf(rec.FwPath, sizeof rec.FwPath, "%s", path); }

const std::string kBar = "=========================================\n";

// Fixture for every TEST_F here; dir_ gives each test its own folder.
class FileVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    Fresh();
  }
  void TearDown() override {
    Reset_Process_State();
  }
  TempFolder dir_;  // the working folder of the test
};

// PD and DP readers take the same steps on their own tables and texts.
struct Reader {
  const char* name;
  uint32_t (*read)(uint8_t);
  ChipRecord* table;
  const char* tag;
};
const Reader kReaders[] = {{"PD", Get_PD_Bin_Version, gPdRec, "PD"}, {"DP", Get_DP_Bin_Version, gDpRec, "DP"}};

// Expected VID line: both VIDs as four upper-case hex digits, first then second.
std::string Vid_Line(const char* tag, uint16_t v1, uint16_t v2) {
  char s[64];
  std::snprintf(s, sizeof s, "    %s_Bin_VID = %04X/%04X\n", tag, v1, v2);
  return s;
}

std::string Version_Banner(const char* tag, int n, const char* dotted) {
  char s[80];
  std::snprintf(s, sizeof s, "=    %s[%d] Bin Version is %s   =\n", tag, n, dotted);
  return kBar + s + kBar;
}

TEST_F(FileVersion, VidRuleDecidesWhetherTheHeaderIsTaken) {
  struct Case {
    const char* what;
    uint16_t v1, v2, configured;
    bool accepted;
  } cases[] = {
      {"first VID is the configured one", 0x1234, 0x5678, 0x1234, true},
      {"second VID is the configured one", 0x5678, 0x1234, 0x1234, true},
      {"first VID is the maker's", MakerVendorId, 0x5678, 0x1234, true},
      {"second VID is the maker's", 0x5678, MakerVendorId, 0x1234, true},
      {"both VIDs equal", 0x4444, 0x4444, 0x1234, true},
      {"all-zero header whatever the settings", 0x0000, 0x0000, 0x1234, true},
      {"all differ", 0x1111, 0x2222, 0x1234, false},
  };
  // Each of the seven cases runs for both readers with DbgMsg off and on, 28 runs in all.
  for (const Reader& r : kReaders)
    for (const Case& c : cases)
      for (uint8_t dbg : {0, 1}) {
        SCOPED_TRACE(std::string(r.name) + ": " + c.what + (dbg ? " (DbgMsg)" : ""));
        Fresh();
        DbgMsg = dbg;
        r.table[1].Vid = c.configured;
        // Sentinels that show whether a refused file left the found fields untouched.
        r.table[1].FoundVid = 0xAAAA;
        r.table[1].FoundPid = 0xBBBB;
        r.table[1].BinVersion = 0xDEADBEEF;
        // The PID 0x0ABC lets the test check that an accepted header copies the PID as well as the
        // first VID.
        Write_File("fw.bin", Fw_Image(0x8000, {0x01, 0x02, 0x03, 0x04}, c.v1, 0x0ABC, c.v2));
        Set_Path(r.table[1], "fw.bin");
        uint32_t got = r.read(1);
        std::string vid = Vid_Line(r.tag, c.v1, c.v2);
        if (c.accepted) {
          EXPECT_EQ(got, 0x01020304u);
          EXPECT_EQ(r.table[1].FoundVid, c.v1);
          EXPECT_EQ(r.table[1].FoundPid, 0x0ABC);
          EXPECT_EQ(gOut, (dbg ? vid : "") + Version_Banner(r.tag, 1, "01.02.03.04"));
        } else {
          EXPECT_EQ(got, 0u);
          EXPECT_EQ(r.table[1].FoundVid, 0xAAAA);
          EXPECT_EQ(r.table[1].FoundPid, 0xBBBB);
          // A refused header prints its VID line even with DbgMsg off; with DbgMsg on the same
          // line appears twice.
          EXPECT_EQ(gOut, dbg ? vid + vid : vid);
        }
        // BinVersion stores what the reader returns in both paths, so a refusal leaves 0, not the
        // sentinel.
        EXPECT_EQ(r.table[1].BinVersion, got);
      }
}

TEST_F(FileVersion, MissingAndShortFilesReadAsZeros) {
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.name);
    // Missing: a header of zeros passes (both VIDs equal) and gives version 0.
    Fresh();
    r.table[1].Vid = 0x1234;
    Set_Path(r.table[1], "absent.bin");
    EXPECT_EQ(r.read(1), 0u);
    EXPECT_EQ(r.table[1].FoundVid, 0);
    EXPECT_EQ(gOut, Version_Banner(r.tag, 1, "00.00.00.00"));

    // The file ends inside the header: what was there counts, the rest is 0.
    gOut.clear();
    // The file stops at 0x1003 and Put extends it to 0x100A: version 09 08 07 06, VID 34 12 gives
    // 0x1234, the PID's low byte 0x78 with its missing high byte as 0 gives 0x0078, and the absent
    // second VID reads 0 but the first VID matches the configured one.
    std::vector<uint8_t> b(0x1003, 0);
    b[0] = 0x02;
    Put(b, 0x1003, {0x09, 0x08, 0x07, 0x06, 0x34, 0x12, 0x78});
    Write_File("short.bin", b);
    Set_Path(r.table[1], "short.bin");
    EXPECT_EQ(r.read(1), 0x09080706u);
    EXPECT_EQ(r.table[1].FoundVid, 0x1234);
    EXPECT_EQ(r.table[1].FoundPid, 0x0078);
    EXPECT_EQ(gOut, Version_Banner(r.tag, 1, "09.08.07.06"));
  }
}

// Record 2's file is judged by record 1's configured VID; record 2's own Vid is 0 here.
TEST_F(FileVersion, SecondRecordIsCheckedAgainstRecordOne) {
  gPdRec[1].Vid = 0x1234;
  gPdRec[2].Vid = 0x0000;  // the loader never fills it
  Write_File("pd2.bin", Fw_Image(0x8000, {0x11, 0x22, 0x33, 0x44}, 0x1234, 0x0103, 0x9999));
  Set_Path(gPdRec[2], "pd2.bin");
  EXPECT_EQ(Get_PD_Bin_Version(2), 0x11223344u);
  EXPECT_EQ(gPdRec[2].FoundVid, 0x1234);
  EXPECT_EQ(gPdRec[2].FoundPid, 0x0103);
  // Reading record 2 must leave record 1's fields at their reset values.
  EXPECT_EQ(gPdRec[1].BinVersion, 0u);
  EXPECT_EQ(gPdRec[1].FoundVid, 0);
  EXPECT_EQ(gOut, Version_Banner("PD", 2, "11.22.33.44"));

  // A file that only record 2's own VID would accept is refused.
  gOut.clear();
  // Record 2's own VID now matches the file's first VID, but record 1's 0x1234 matches neither, so
  // the file is refused and only one VID line prints with DbgMsg off.
  gPdRec[2].Vid = 0x9998;
  Write_File("pd2.bin", Fw_Image(0x8000, {0x11, 0x22, 0x33, 0x44}, 0x9998, 0x0103, 0x9997));
  EXPECT_EQ(Get_PD_Bin_Version(2), 0u);
  EXPECT_EQ(gOut, Vid_Line("PD", 0x9998, 0x9997));
}

// The expected lines show the refused index printed in hex: 16 becomes 10 and 255 becomes FF.
TEST_F(FileVersion, OutOfRangeIndexesAreRefused) {
  struct Case {
    const char* what;
    uint32_t (*read)(uint8_t);
    uint8_t index;
    const char* line;
  } cases[] = {
      {"PD 0", Get_PD_Bin_Version, 0, "Illegal Parameter 0\n"},
      {"PD 5", Get_PD_Bin_Version, 5, "Illegal Parameter 5\n"},
      {"DP 0", Get_DP_Bin_Version, 0, "Illegal Parameter 0\n"},
      {"DP 3", Get_DP_Bin_Version, 3, "Illegal Parameter 3\n"},
      {"hub 0", Get_Hub_Bin_Version, 0, "Illegal Parameter 0\n"},
      {"hub 5", Get_Hub_Bin_Version, 5, "Illegal Parameter 5\n"},
      {"hub 16", Get_Hub_Bin_Version, 16, "Illegal Parameter 10\n"},
      {"hub 255", Get_Hub_Bin_Version, 255, "Illegal Parameter FF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gOut.clear();
    EXPECT_EQ(c.read(c.index), 0u);
    EXPECT_EQ(gOut, c.line);
  }
  gOut.clear();
  // A refused flag read must leave a valid record's BinFlag alone.
  gPdRec[1].BinFlag = 7;
  Get_PD_Bin_Flag(0);
  Get_PD_Bin_Flag(5);
  EXPECT_EQ(gOut, "Illegal Parameter 0\nIllegal Parameter 5\n");
  EXPECT_EQ(gPdRec[1].BinFlag, 7u);
}

// Puts the four formal-version bytes at versionAt with the four marker bytes right after them, on
// an image whose VIDs and PID are all zero.
std::vector<uint8_t> With_Marker(size_t size, size_t versionAt, std::initializer_list<uint8_t> formal) {
  std::vector<uint8_t> b = Fw_Image(size, {0x01, 0x00, 0x00, 0x00}, 0, 0, 0);
  Put(b, versionAt, formal);
  Put(b, versionAt + 4, {0x66, 0x6D, 0xAB, 0x56});
  return b;
}

// The version may begin anywhere from 0x1000 to 0x1037 or from 0x4000 to 0x4037; at 0x1037 its
// marker ends at 0x103E, and one place later the match is missed.
TEST_F(FileVersion, FormalVersionWindows) {
  const std::string found = "=     Formal Version is 0A.0B.0C.0D     =\n" + kBar;
  struct Case {
    const char* what;
    size_t versionAt;
    bool found;
  } cases[] = {
      {"first byte of the first window", 0x1000, true},
      {"last place of the first window", 0x1037, true},
      {"one past the first window", 0x1038, false},
      {"first byte of the second window", 0x4000, true},
      {"last place of the second window", 0x4037, true},
      {"one past the second window", 0x4038, false},
      {"between the windows", 0x2000, false},
  };
  DisplayFormalVer = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gOut.clear();
    // Record 3 with a sentinel value: a miss must leave BinFormalVersion unchanged and print
    // nothing.
    gPdRec[3].BinFormalVersion = 0x55;
    Write_File("fw.bin", With_Marker(0x8000, c.versionAt, {0x0A, 0x0B, 0x0C, 0x0D}));
    Set_Path(gPdRec[3], "fw.bin");
    Get_Bin_Formal_Version(FORMAL_CHIP_PD, 3);
    EXPECT_EQ(gPdRec[3].BinFormalVersion, c.found ? 0x0A0B0C0Du : 0x55u);
    EXPECT_EQ(gOut, c.found ? found : "");
  }

  // The first window wins over the second, and the first match within a window.
  gOut.clear();
  std::vector<uint8_t> b = With_Marker(0x8000, 0x4000, {0x0E, 0x0E, 0x0E, 0x0E});
  // Two matches inside the first window, at 0x1010 and 0x1018, plus one at 0x4000; the one at
  // 0x1010 must win.
  Put(b, 0x1010, {0x0A, 0x0B, 0x0C, 0x0D, 0x66, 0x6D, 0xAB, 0x56, 0x01, 0x01, 0x01, 0x01, 0x66, 0x6D, 0xAB, 0x56});
  Write_File("fw.bin", b);
  Get_Bin_Formal_Version(FORMAL_CHIP_PD, 3);
  EXPECT_EQ(gPdRec[3].BinFormalVersion, 0x0A0B0C0Du);
  EXPECT_EQ(gOut, found);
}

TEST_F(FileVersion, FormalVersionRefusals) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;  // empty: no file
    const char* line;
  } cases[] = {
      {"missing file", {}, "Protection : FW_Open_Fail.\n"},
      {"128 KB + 1", With_Marker(0x20001, 0x1000, {1, 2, 3, 4}), "Protection : FW_Size_128K_Over.\n"},
      {"first byte not 0x02", [] { auto b = With_Marker(0x8000, 0x1000, {1, 2, 3, 4}); b[0] = 0x05; return b; }(),
       "Protection : FW_Data[0]_Error.\n"},
      {"a single zero byte", std::vector<uint8_t>(1, 0), "Protection : FW_Data[0]_Error.\n"},
  };
  DisplayFormalVer = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gOut.clear();
    // Removed first so the missing-file case cannot find an earlier case's file.
    std::remove("fw.bin");
    if (!c.file.empty()) Write_File("fw.bin", c.file);
    Set_Path(gPdRec[1], "fw.bin");
    // Sentinel: every refusal must leave the stored formal version as it was.
    gPdRec[1].BinFormalVersion = 0x77;
    Get_Bin_Formal_Version(FORMAL_CHIP_PD, 1);
    EXPECT_EQ(gPdRec[1].BinFormalVersion, 0x77u);
    EXPECT_EQ(gOut, c.line);
  }

  // Exactly 128 KB is still read.
  gOut.clear();
  // The path still names fw.bin from the loop; a file of exactly 0x20000 bytes is accepted.
  Write_File("fw.bin", With_Marker(0x20000, 0x1000, {1, 2, 3, 4}));
  Get_Bin_Formal_Version(FORMAL_CHIP_PD, 1);
  EXPECT_EQ(gPdRec[1].BinFormalVersion, 0x01020304u);
}

TEST_F(FileVersion, VersionReadersRunTheFormalSearch) {
  std::vector<uint8_t> pd = With_Marker(0x8000, 0x1020, {0x21, 0x22, 0x23, 0x24});
  Put(pd, 0x1003, {0x01, 0x02, 0x03, 0x04});
  Write_File("pd.bin", pd);
  // The DP marker sits one byte into the second window, in a 64 KB image.
  std::vector<uint8_t> dp1 = With_Marker(0x10000, 0x4001, {0x31, 0x32, 0x33, 0x34});
  Write_File("dp1.bin", dp1);
  Write_File("dp2.bin", Fw_Image(0x10000, {0x05, 0x06, 0x07, 0x08}, 0, 0, 0));
  Set_Path(gPdRec[1], "pd.bin");
  Set_Path(gDpRec[1], "dp1.bin");
  Set_Path(gDpRec[2], "dp2.bin");

  // Off by default: no formal line, no field.
  EXPECT_EQ(Get_PD_Bin_Version(1), 0x01020304u);
  EXPECT_EQ(gOut, Version_Banner("PD", 1, "01.02.03.04"));
  EXPECT_EQ(gPdRec[1].BinFormalVersion, 0u);

  DisplayFormalVer = 1;
  gOut.clear();
  EXPECT_EQ(Get_PD_Bin_Version(1), 0x01020304u);
  EXPECT_EQ(gOut, Version_Banner("PD", 1, "01.02.03.04") + "=     Formal Version is 21.22.23.24     =\n" + kBar);
  EXPECT_EQ(gPdRec[1].BinFormalVersion, 0x21222324u);

  // DP record 2's version, but the formal version of DP record 1's file, into DP record 1.
  gOut.clear();
  // Reading DP record 2 searches DP record 1's file and stores the result in record 1, so record
  // 2's field stays 0.
  EXPECT_EQ(Get_DP_Bin_Version(2), 0x05060708u);
  EXPECT_EQ(gOut, Version_Banner("DP", 2, "05.06.07.08") + "=     Formal Version is 31.32.33.34     =\n" + kBar);
  EXPECT_EQ(gDpRec[1].BinFormalVersion, 0x31323334u);
  EXPECT_EQ(gDpRec[2].BinFormalVersion, 0u);

  // A version of 0 skips the search.
  gOut.clear();
  // With version bytes of zero the search is skipped, so the value found earlier stays in the
  // field.
  Put(pd, 0x1003, {0, 0, 0, 0});
  Write_File("pd.bin", pd);
  EXPECT_EQ(Get_PD_Bin_Version(1), 0u);
  EXPECT_EQ(gOut, Version_Banner("PD", 1, "00.00.00.00"));
  EXPECT_EQ(gPdRec[1].BinFormalVersion, 0x21222324u);
}

// The flag word is four bytes, most significant first, at 0x1003 + 24, followed at +28 by the tag
// FLAG in exact case; anything else gives 0 and the Not_Found line.
TEST_F(FileVersion, FlagWord) {
  struct Case {
    const char* what;
    std::initializer_list<uint8_t> tail;  // header bytes 24..31
    bool file;
    uint32_t flag;
    const char* line;
  } cases[] = {
      {"unlock flag", {0x80, 0x00, 0x00, 0x01, 'F', 'L', 'A', 'G'}, true, 0x80000001, "    PD_Bin_FLAG = 80000001\n"},
      {"no unlock flag", {0x00, 0x00, 0x12, 0x34, 'F', 'L', 'A', 'G'}, true, 0x00001234, "    PD_Bin_FLAG = 00001234\n"},
      {"tag misspelt", {0x80, 0x00, 0x00, 0x01, 'F', 'L', 'A', 'X'}, true, 0, "    PD_Bin_FLAG_Not_Found\n"},
      {"tag in lower case", {0x80, 0x00, 0x00, 0x01, 'f', 'l', 'a', 'g'}, true, 0, "    PD_Bin_FLAG_Not_Found\n"},
      {"file ends inside the tag", {0x80, 0x00, 0x00, 0x01, 'F', 'L', 'A'}, true, 0, "    PD_Bin_FLAG_Not_Found\n"},
      {"missing file", {}, false, 0, "    PD_Bin_FLAG_Not_Found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gOut.clear();
    std::remove("fw.bin");
    if (c.file) {
      // The file ends just before the tail, which Put then appends, so the short-tag case really
      // ends inside the tag.
      std::vector<uint8_t> b(0x1003 + 24, 0);
      b[0] = 0x02;
      Put(b, 0x1003 + 24, c.tail);
      Write_File("fw.bin", b);
    }
    Set_Path(gPdRec[2], "fw.bin");
    // Sentinel: every path must overwrite it, with 0 when no tag is found.
    gPdRec[2].BinFlag = 0xFFFFFFFF;
    Get_PD_Bin_Flag(2);
    EXPECT_EQ(gPdRec[2].BinFlag, c.flag);
    EXPECT_EQ(gOut, c.line);
  }
}

std::string Hub_Banner(int n, const char* v) {
  char s[64];
  std::snprintf(s, sizeof s, "=       Hub[%d] Bin Version is %s      =\n", n, v);
  return kBar + s + kBar;
}

TEST_F(FileVersion, HubFile) {
  // 64 KB hub image: byte 0 is 0x05, then the chip code and a third header byte.
  auto hub = [](uint8_t code, uint8_t byte2) {
    std::vector<uint8_t> b(0x10000, 0);
    Put(b, 0, {0x05, code, byte2});
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t version;
    const char* lead;
  } cases[] = {
      {"code 0x18: pointer at 0x8018, +0x200D, OR header bits",
       [&] { auto b = hub(0x18, 0x30); Put(b, 0x8018, {0x12, 0x34}); Put(b, 0x3241, {0x56, 0x00}); return b; }(), 0x0057, ""},
      {"code 0x95 like 0x18; OR, not add",
       [&] { auto b = hub(0x95, 0xF0); Put(b, 0x8018, {0x00, 0x10}); Put(b, 0x200D + 0x10, {0x0F, 0xA1}); return b; }(), 0xA10F, ""},
      {"code 0x38: pointer at 0x8000, +0x2004",
       [&] { auto b = hub(0x38, 0x00); Put(b, 0x8000, {0x01, 0x00}); Put(b, 0x2104, {0x34, 0x12}); return b; }(), 0x1234, ""},
      {"code 0x45", [&] { auto b = hub(0x45, 0x10); Put(b, 0x8000, {0x00, 0x00}); Put(b, 0x2004, {0x20, 0x01}); return b; }(),
       0x0121, ""},
      {"code 0x90", [&] { auto b = hub(0x90, 0x00); Put(b, 0x8000, {0x00, 0x08}); Put(b, 0x200C, {0x02, 0x07}); return b; }(),
       0x0702, ""},
      {"code 0x66: three bytes low first at 0x3F80, -0x1DFFC",
       [&] { auto b = hub(0x66, 0x00); Put(b, 0x3F80, {0x00, 0x10, 0x02, 0xEE}); Put(b, 0x3004, {0x78, 0x56}); return b; }(),
       0x5678, ""},
      {"code 0x88", [&] { auto b = hub(0x88, 0x20); Put(b, 0x3F80, {0x00, 0x00, 0x02}); Put(b, 0x2004, {0x01, 0x02}); return b; }(),
       0x0203, ""},
      {"code 0x98", [&] { auto b = hub(0x98, 0x00); Put(b, 0x3F80, {0x10, 0x00, 0x02}); Put(b, 0x2014, {0xCD, 0xAB}); return b; }(),
       0xABCD, ""},
      {"pointer behind the end of the file", [&] { auto b = hub(0x18, 0x30); Put(b, 0x8018, {0xFF, 0x00}); return b; }(), 0, ""},
      {"pointer below the start of the file (wraps)", [&] { auto b = hub(0x66, 0x30); return b; }(), 0, ""},
      {"not a hub image", [&] { auto b = hub(0x18, 0x30); b[0] = 0x04; return b; }(), 0, "    Hub Bin is 04 18\n"},
      {"unknown chip code", hub(0x19, 0x30), 0, "    Hub Bin is 05 19\n"},
      {"missing file", {}, 0, "    Hub Bin is 00 00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gOut.clear();
    std::remove("hub.bin");
    if (!c.file.empty()) Write_File("hub.bin", c.file);
    Set_Path(gHubRec[2], "hub.bin");
    // The sentinel is replaced by the returned value, 0 included.
    gHubRec[2].BinVersion = 0xFFFF;
    EXPECT_EQ(Get_Hub_Bin_Version(2), c.version);
    EXPECT_EQ(gHubRec[2].BinVersion, c.version);
    char v[8];
    std::snprintf(v, sizeof v, "%04X", c.version);
    EXPECT_EQ(gOut, c.lead + Hub_Banner(2, v));
  }
}

TEST_F(FileVersion, Vmm6File) {
  // The three major bytes sit at 0x4000 and the build byte at 0x200, packed into one word, e.g.
  // 1,2,3,4 as 0x01020304.
  std::vector<uint8_t> b(0x20000, 0);
  Put(b, 0x4000, {1, 2, 3});
  Put(b, 0x200, {4});
  Write_File("vmm.bin", b);
  Set_Path(gVmm6Rec[1], "vmm.bin");
  EXPECT_EQ(Get_VMM_Bin_Version(), 0x01020304u);
  EXPECT_EQ(gVmm6Rec[1].BinVersion, 0x01020304u);
  EXPECT_EQ(gOut, kBar + "=     VMM6 Bin Version:1.02.003 v04     =\n" + kBar);

  // Decimal, not hexadecimal.
  gOut.clear();
  // Printed in decimal with fixed widths: 12, 99, 200, 45 give 0x0C63C82D and 12.99.200 v45.
  Put(b, 0x4000, {12, 99, 200});
  Put(b, 0x200, {45});
  Write_File("vmm.bin", b);
  EXPECT_EQ(Get_VMM_Bin_Version(), 0x0C63C82Du);
  EXPECT_EQ(gOut, kBar + "=     VMM6 Bin Version:12.99.200 v45     =\n" + kBar);

  // The file ends before the version: nothing further is read, not even the byte at 0x200.
  gOut.clear();
  // With only 0x4000 still present, the later major bytes and the byte at 0x200 read as zero:
  // 0x0C000000.
  b.resize(0x4001);
  Write_File("vmm.bin", b);
  EXPECT_EQ(Get_VMM_Bin_Version(), 0x0C000000u);
  EXPECT_EQ(gOut, kBar + "=     VMM6 Bin Version:12.00.000 v00     =\n" + kBar);

  gOut.clear();
  // A missing file gives 0, still printed as a banner.
  Set_Path(gVmm6Rec[1], "absent.bin");
  EXPECT_EQ(Get_VMM_Bin_Version(), 0u);
  EXPECT_EQ(gOut, kBar + "=     VMM6 Bin Version:0.00.000 v00     =\n" + kBar);
}

}  // namespace
