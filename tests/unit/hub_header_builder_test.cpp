// The hub header builder on hub images built here: the three headers field by field against a
// CRC-8 of our own, the refusals that leave the buffer as it was, the copy-length warning box.
#include "files/hub_header_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/print.h"
#include "base/settings.h"
#include "flows/process_state.h"
#include "protocol/hub_header.h"
#include "flash_flow_fixture.h"
#include "hub_image.h"
#include "signing_bench.h"
#include "target/hub_version.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-8, polynomial 0x07, start 0, written out bit by bit apart from the library's.
uint8_t Reference_Crc8(const uint8_t* p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 7) ^ (p[i] >> bit)) & 1;
      crc = static_cast<uint8_t>(crc << 1);
      if (top) crc ^= 0x07;
    }
  }
  return crc;
}

bool Header_Valid(const uint8_t* h) { return h[0] != 0 && Reference_Crc8(h, 31) == h[31]; }

// A hub image of `size` bytes: header 1 with the chip code and firmware length, 0xFF from 0x1000
// on (the space the builder fills), firmware bytes after 0x2000.
Bytes Hub_Image(uint8_t code, uint16_t fwLength, size_t size = 0x4000) {
  Bytes image(size, 0xFF);
  for (size_t i = 0; i < 32; ++i) image[i] = static_cast<uint8_t>(0x30 + i);
  image[0] = 0x05;
  image[1] = code;
  image[4] = 0x20;  // firmware 1 at 0x002000
  image[5] = 0x00;
  image[6] = static_cast<uint8_t>(fwLength >> 8);
  image[7] = static_cast<uint8_t>(fwLength);
  image[12] = 0x00;
  image[13] = 0x00;
  image[28] = 0x5C;
  image[29] = 0xFF;
  image[31] = Reference_Crc8(image.data(), 31);
  for (size_t i = 0x2000; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7);
  return image;
}

class HubHeaderBuilder : public ::testing::Test {
 protected:
  std::string out;
  static void Capture(void* c, const char* t, size_t n) { static_cast<std::string*>(c)->append(t, n); }
  void SetUp() override {
    Reset_Process_State();
    Print_Set_Sink(&Capture, &out);
  }
  void TearDown() override { Reset_Process_State(); }
};

const std::string kLeast8000 =
    "        -----------------------------------\n"
    "        - Hub_CopyLength_Must_Over_0x8000 -\n"
    "        -----------------------------------\n";
struct ChipCase {
  uint8_t Code;
  uint8_t Fw2High;
  const char* Line;
};

class HubHeaderChips : public HubHeaderBuilder, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(HubHeaderChips, AddsHeader2AndBackup) {
  const ChipCase& c = GetParam();
  const Bytes before = Hub_Image(c.Code, 0x7FF4);
  Bytes image = before;
  ASSERT_TRUE(Add_Hub_Header2(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(out, "        Add Hub_Header2_To_Buffer\n" + std::string(c.Line) + kLeast8000);

  const uint8_t* h1 = image.data();
  const uint8_t* h2 = image.data() + 0x1000;
  const uint8_t* backup = image.data() + 0x1800;
  // Header 1: only Header2Pos and the CRC change.
  for (int i = 0; i < 31; ++i)
    if (i != HUB_HDR_HEADER2_POS) {
      EXPECT_EQ(h1[i], before[i]) << "header 1 byte " << i;
    }
  EXPECT_EQ(h1[HUB_HDR_HEADER2_POS], 0x80);
  // Header 2: header 1 with the second firmware's address, no header after it.
  for (int i = 0; i < 31; ++i) {
    uint8_t want = h1[i];
    if (i == 4 || i == 5 || i == 28) want = 0x00;
    if (i == 12) want = c.Fw2High;
    if (i == 29) want = 0xFF;
    EXPECT_EQ(h2[i], want) << "header 2 byte " << i;
  }
  EXPECT_EQ(Hub_Header_Fw_Address(h2), static_cast<uint32_t>(c.Fw2High) << 16);
  EXPECT_EQ(Hub_Header_Fw_Length(h2), Hub_Header_Fw_Length(h1));
  EXPECT_TRUE(std::equal(h1, h1 + 32, backup));
  for (const uint8_t* h : {h1, h2, backup}) EXPECT_TRUE(Header_Valid(h));
  // Nothing else of the image moved.
  for (size_t i = 32; i < image.size(); ++i) {
    if ((i >= 0x1000 && i < 0x1020) || (i >= 0x1800 && i < 0x1820)) continue;
    ASSERT_EQ(image[i], before[i]) << "offset " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, HubHeaderChips,
                         ::testing::Values(ChipCase{0x66, 0x06, "        Hub_66, FW2_at_0x060000\n"},
                                           ChipCase{0x18, 0x01, ""}),
                         [](const ::testing::TestParamInfo<ChipCase>& i) {
                           return "Code" + std::to_string(i.param.Code);
                         });

TEST_F(HubHeaderBuilder, DebugDumpsEachHeader) {
  DbgMsg = 1;
  Bytes image = Hub_Image(0x18, 0x1000);
  ASSERT_TRUE(Add_Hub_Header2(image.data(), static_cast<uint32_t>(image.size())));
  auto dump = [](const uint8_t* h) { return Hex_Dump(h); };
  const Bytes old = Hub_Image(0x18, 0x1000);
  char crc[64];
  std::string want;
  std::snprintf(crc, sizeof crc, "    GetCrc8 = 0x%02X\n", old[31]);
  want += crc;
  want += "        Add Hub_Header2_To_Buffer\n        OLD_HD1[0000]" + dump(old.data());
  std::snprintf(crc, sizeof crc, "    GetCrc8 = 0x%02X\n", image[31]);
  want += crc + std::string("        NEW_HD1[0000]") + dump(image.data());
  std::snprintf(crc, sizeof crc, "    GetCrc8 = 0x%02X\n", image[0x1000 + 31]);
  want += crc + std::string("        NEW_HD2[1000]") + dump(image.data() + 0x1000);
  want += "        BUP_HD1[1800]" + dump(image.data() + 0x1800);
  want += "        -----------------------------------\n"
          "        - Hub_CopyLength_Must_Over_0x100C -\n"
          "        -----------------------------------\n";
  EXPECT_EQ(out, want);
}

struct RefusalCase {
  const char* Name;
  void (*Spoil)(Bytes&);
  uint32_t Length;  // 0: the whole buffer
  const char* Line;
};

const RefusalCase kRefusals[] = {
    {"PdFile", [](Bytes& b) { b[0] = 0x02; }, 0, "        Chk:Data[0]_Not_0x05, Not Hub.\n"},
    {"BadCrc", [](Bytes& b) { b[31] ^= 0x01; }, 0, "        Chk:Data[0x20-1]_Not_Crc8.\n"},
    {"NotBlankAt1000", [](Bytes& b) { b[0x1000] = 0x05; }, 0, "\t     Chk:Data[0x1000]_Is_05.\n"},
    {"NotBlankAt101F", [](Bytes& b) { b[0x101F] = 0x00; }, 0, "\t     Chk:Data[0x101F]_Is_00.\n"},
    {"BufferShort", [](Bytes&) {}, 0x181F, "        Chk:Data[0]_Not_0x05, Not Hub.\n"},
};

class HubHeaderRefusals : public HubHeaderBuilder, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HubHeaderRefusals, LeavesBufferUnchanged) {
  const RefusalCase& c = GetParam();
  Bytes image = Hub_Image(0x18, 0x7FF4);
  c.Spoil(image);
  const Bytes before = image;
  EXPECT_FALSE(Add_Hub_Header2(image.data(), c.Length ? c.Length : static_cast<uint32_t>(image.size())));
  EXPECT_EQ(out, c.Line);
  EXPECT_EQ(image, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, HubHeaderRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.Name); });

TEST_F(HubHeaderBuilder, ExactMinimumBufferIsTakenAndNothingBeyondIsTouched) {
  // The buffer ends right after the backup: a guard byte past it must stay.
  Bytes image = Hub_Image(0x18, 0x7FF4, 0x1821);
  image[0x1820] = 0xA7;
  ASSERT_TRUE(Add_Hub_Header2(image.data(), 0x1820));
  EXPECT_EQ(image[0x1820], 0xA7);
  EXPECT_TRUE(Header_Valid(image.data() + 0x1800));
}

TEST_F(HubHeaderBuilder, SecondRunFindsHeader2) {
  Bytes image = Hub_Image(0x66, 0x7FF4);
  ASSERT_TRUE(Add_Hub_Header2(image.data(), static_cast<uint32_t>(image.size())));
  const Bytes once = image;
  out.clear();
  EXPECT_FALSE(Add_Hub_Header2(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(out, "\t     Chk:Data[0x1000]_Is_05.\n");
  EXPECT_EQ(image, once);
}

TEST_F(HubHeaderBuilder, WarnsForEachShortCopyIntoAHubArea) {
  // L = 0x7FF4 + 12 = 0x8000.
  gCopyTable[0] = {0x50000, 0x10000, 0x7FFF};  // short: warns
  gCopyTable[1] = {0x50000, 0x10000, 0x8000};  // long enough
  gCopyTable[2] = {0x50000, 0x20000, 0x0100};  // not a hub area
  gCopyTable[3] = {0x50000, 0x2000, 0x0010};   // short: warns
  Bytes image = Hub_Image(0x18, 0x7FF4);
  const Bytes before = image;
  ASSERT_TRUE(Add_Hub_Header2(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(out, "        Add Hub_Header2_To_Buffer\n" + kLeast8000 + kHubCopyWarningBox + kHubCopyWarningBox);
  // The length rule reads bytes 6 and 7 only.
  Bytes big = Hub_Image(0x18, 0x7FF4);
  big[13] = 0x01;
  big[31] = Reference_Crc8(big.data(), 31);
  gCopyTable[3] = {};
  out.clear();
  ASSERT_TRUE(Add_Hub_Header2(big.data(), static_cast<uint32_t>(big.size())));
  EXPECT_EQ(out, "        Add Hub_Header2_To_Buffer\n" + kLeast8000 + kHubCopyWarningBox);
}

// The flash reader takes what the builder wrote: header 2 leads to the second firmware, and with
// header 1 spoiled its backup still leads to the first.
TEST(HubHeaderBuilderOnFlash, HubReaderFollowsTheBuiltHeaders) {
  FlowSim S;
  S.Start(0x40000);
  std::vector<uint8_t>& flash = S.Flash();
  flash.assign(0x40000, 0xFF);
  Put_Bytes(flash, 0, Hub_Header(0x18, 0x00, 0x2000, kHubFwLength, HUB_HDR_NO_HEADER2));
  Put_Bytes(flash, 0x2000, Hub_Firmware(0x18, 0x0101, 0x1111, 0x2222, 1));
  ASSERT_TRUE(Add_Hub_Header2(flash.data(), static_cast<uint32_t>(flash.size())));
  // What the copy entries would put at the second firmware's address.
  Put_Bytes(flash, 0x10000, Hub_Firmware(0x18, 0x0202, 0x3333, 0x4444, 2));
  Get_Hub_SPI_Version(S.Handle(), 1, 2, false);
  EXPECT_EQ(gHubRec[1].FwVersion, 0x0202u) << S.Out;
  Get_Hub_SPI_Version(S.Handle(), 1, 1, false);
  EXPECT_EQ(gHubRec[1].FwVersion, 0x0101u) << S.Out;
  flash[3] ^= 0x40;  // header 1 no longer matches its CRC-8
  S.Out.clear();
  Get_Hub_SPI_Version(S.Handle(), 1, 1, false);
  EXPECT_EQ(gHubRec[1].FwVersion, 0x0101u) << S.Out;
  EXPECT_EQ(S.Out.find("HD1_Not_Found"), std::string::npos);
  S.Stop();
}

}  // namespace
