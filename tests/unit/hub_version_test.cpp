// The hub firmware version read from a hub image in a simulated flash: the headers, the backup
// header, the firmware areas with their CRC-32, the version rule per chip code, the selectors,
// and headers that point outside what the reader may read.
#include "target/hub_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/checksum.h"
#include "base/settings.h"
#include "flash_flow_fixture.h"
#include "hub_image.h"
#include "protocol/hub_header.h"

namespace {

constexpr uint32_t kFw1 = 0x2000;
constexpr uint32_t kFw2 = 0x10000;

class HubVersionTest : public ::testing::Test {
 protected:
  FlowSim S;
  void SetUp() override {
    S.Start(0x40000);
    S.Flash().assign(0x40000, 0xFF);
  }
  void TearDown() override { S.Stop(); }

  // Both headers, the backup of header 1, both firmware areas (version 0x0101 and 0x0202).
  void Two_Images(uint8_t code = 0x18) {
    const std::vector<uint8_t> h1 = Hub_Header(code, 0x00, kFw1, kHubFwLength, 0x80);
    Put_Bytes(S.Flash(), 0x0000, h1);
    Put_Bytes(S.Flash(), 0x1800, h1);
    Put_Bytes(S.Flash(), 0x1000, Hub_Header(code, 0x10, kFw2, kHubFwLength, 0xFF));
    Put_Bytes(S.Flash(), kFw1, Hub_Firmware(code, 0x0101, 0x1111, 0x2222, 1));
    Put_Bytes(S.Flash(), kFw2, Hub_Firmware(code, 0x0202, 0x3333, 0x4444, 2));
  }
  uint32_t Read(uint8_t n, uint8_t selector, bool verbose = false) {
    S.Out.clear();
    S.Dev->Clear_Log();
    gHubRec[n].FwVersion = 0xDEAD;
    Get_Hub_SPI_Version(S.Handle(), n, selector, verbose);
    return gHubRec[n].FwVersion;
  }
};

// Firmware 2 first; the nibble of the header that named the firmware is added.
TEST_F(HubVersionTest, SelectorsPickTheFirmware) {
  Two_Images();
  struct Case {
    uint8_t selector;
    uint32_t version;
    uint16_t vid, pid;
    std::string line;
  } cases[] = {{0, 0x0203, 0x3333, 0x4444, "    Get_Hub_1_SPI_FW2_Version = 0203\n"},
               {1, 0x0101, 0x1111, 0x2222, "    Get_Hub_1_SPI_FW1_Version = 0101\n"},
               {2, 0x0203, 0x3333, 0x4444, "    Get_Hub_1_SPI_FW2_Version = 0203\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(Read(1, c.selector), c.version);
    char start[64];
    snprintf(start, sizeof start, "\n    Hub1_Get_SPI%d_Version_Start...\n", c.selector);
    EXPECT_EQ(S.Out, start + c.line);
    EXPECT_EQ(gHubRec[1].FoundVid, c.vid);
    EXPECT_EQ(gHubRec[1].FoundPid, c.pid);
    EXPECT_EQ(S.Writes(), 0u);
  }
}

// The worked example: pointer 0x1234 at 0x6018, version 0x0056 at 0x1241, nibble 3.
TEST_F(HubVersionTest, VersionRuleOfEachChipCode) {
  struct Case {
    uint8_t code;
    uint8_t nibble;
    uint32_t version;
  } cases[] = {{0x18, 0x30, 0x0059}, {0x95, 0x00, 0x0056}, {0x38, 0x3F, 0x0059},
               {0x45, 0xF0, 0x0065}, {0x90, 0x10, 0x0057}, {0x66, 0x20, 0x0058}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    S.Flash().assign(0x40000, 0xFF);
    Put_Bytes(S.Flash(), 0, Hub_Header(c.code, c.nibble, kFw1, kHubFwLength, 0xFF));
    Put_Bytes(S.Flash(), kFw1, Hub_Firmware(c.code, 0x0056, 0xABCD, 0x1234, c.code));
    EXPECT_EQ(Read(1, 0), c.version) << S.Out;
    EXPECT_EQ(gHubRec[1].FoundVid, 0xABCD);
    EXPECT_EQ(gHubRec[1].FoundPid, 0x1234);
  }
  // A code known to the file reader only.
  S.Flash().assign(0x40000, 0xFF);
  Put_Bytes(S.Flash(), 0, Hub_Header(0x88, 0, kFw1, kHubFwLength, 0xFF));
  Put_Bytes(S.Flash(), kFw1, Hub_Firmware(0x66, 0x0056, 0, 0, 9));
  EXPECT_EQ(Read(1, 0), 0u);
  EXPECT_EQ(S.Out, "\n    Hub1_Get_SPI0_Version_Start...\nProtection : Not_Support_Flash_Type.\n");
}

TEST_F(HubVersionTest, HeaderOneFromItsBackup) {
  Two_Images();
  S.Flash()[0x0007] ^= 0x01;  // header 1 fails its CRC-8
  EXPECT_EQ(Read(1, 1), 0x0101u);
  EXPECT_EQ(S.Out, "\n    Hub1_Get_SPI1_Version_Start...\n    Get_Hub_1_SPI_FW1_Version = 0101\n");
  EXPECT_EQ(S.Addresses(sim::RequestKind::SpiRead)[1], 0x1800u);

  S.Flash()[0x1807] ^= 0x01;
  EXPECT_EQ(Read(1, 1), 0u);
  EXPECT_EQ(S.Out, "\n    Hub1_Get_SPI1_Version_Start...\nHD1_Not_Found\n");

  // A zero signature is no header, whatever its CRC-8.
  S.Flash().assign(0x40000, 0xFF);
  std::vector<uint8_t> h = Hub_Header(0x18, 0, kFw1, kHubFwLength, 0xFF);
  h[0] = 0;
  h[31] = GetCrc8(h.data(), 31, false);
  Put_Bytes(S.Flash(), 0, h);
  Put_Bytes(S.Flash(), 0x1800, h);
  EXPECT_EQ(Read(1, 0), 0u);
  EXPECT_EQ(S.Out, "\n    Hub1_Get_SPI0_Version_Start...\nHD1_Not_Found\n");
}

TEST_F(HubVersionTest, NoHeaderTwo) {
  Put_Bytes(S.Flash(), 0, Hub_Header(0x18, 0, kFw1, kHubFwLength, 0xFF));
  Put_Bytes(S.Flash(), kFw1, Hub_Firmware(0x18, 0x0101, 0, 0, 1));
  EXPECT_EQ(Read(1, 2), 0u);
  EXPECT_EQ(S.Out, "\n    Hub1_Get_SPI2_Version_Start...\n");
  EXPECT_EQ(Read(1, 0), 0x0101u);
  // Only header 1 and firmware 1 were read.
  const std::vector<uint32_t> reads = S.Addresses(sim::RequestKind::SpiRead);
  EXPECT_EQ(reads.size(), 1 + kHubFwLength / 32);
  EXPECT_EQ(reads[1], kFw1);
}

TEST_F(HubVersionTest, FirmwareTwoWithABadCrcFallsBack) {
  Two_Images();
  S.Flash()[kFw2 + 0x100] ^= 0x80;
  EXPECT_EQ(Read(1, 0), 0x0101u);
  EXPECT_NE(S.Out.find("    Get_Hub_1_SPI_FW1_Version = 0101\n"), std::string::npos) << S.Out;
  EXPECT_EQ(Read(1, 2), 0u);
  EXPECT_EQ(S.Out.find("Get_Hub"), std::string::npos) << S.Out;
}

TEST_F(HubVersionTest, SecondHubSharingTheFlash) {
  Hub1Hub2ShareSPI = 1;
  const std::vector<uint8_t> h = Hub_Header(0x38, 0x00, kFw2, kHubFwLength, 0xFF);
  Put_Bytes(S.Flash(), 0x20, h);
  Put_Bytes(S.Flash(), 0x1820, h);
  Put_Bytes(S.Flash(), kFw2, Hub_Firmware(0x38, 0x0707, 0, 0, 3));
  S.Flash()[0x20 + 5] ^= 0x01;  // only the backup holds
  EXPECT_EQ(Read(2, 0), 0x0707u);
  const std::vector<uint32_t> reads = S.Addresses(sim::RequestKind::SpiRead);
  EXPECT_EQ(reads[0], 0x20u);
  EXPECT_EQ(reads[1], 0x1820u);
}

// Lengths and pointers that lead outside the area: version 0, nothing read past it.
TEST_F(HubVersionTest, OutOfBoundsHeadersGiveZero) {
  struct Case {
    const char* name;
    uint8_t code;
    uint32_t length;
    uint32_t pointer;
  } cases[] = {
      {"length above 256 KB", 0x18, 0x40004, 0x1234},
      {"version past the area", 0x18, kHubFwLength, 0x7FF8},           // + 0x0D
      {"IDs before the area", 0x66, kHubFwLength, 0x1FFFC + 1},        // - 0x1FFFC
      {"pointer below the area", 0x66, kHubFwLength, 0x1FFFC - 0x10},  // wraps round
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S.Flash().assign(0x40000, 0xFF);
    Put_Bytes(S.Flash(), 0, Hub_Header(c.code, 0, 0x1000, c.length, 0xFF));
    std::vector<uint8_t> fw = Hub_Firmware(c.code, 0x0101, 0, 0, 4);
    if (c.code == 0x18) {
      fw[0x6018] = static_cast<uint8_t>(c.pointer >> 8);
      fw[0x6019] = static_cast<uint8_t>(c.pointer);
    } else {
      for (int i = 0; i < 3; ++i) fw[0x1F80 + i] = static_cast<uint8_t>(c.pointer >> (8 * i));
    }
    const uint32_t crc = GetCrc32(fw.data(), kHubFwLength - 4);
    for (int i = 0; i < 4; ++i) fw[kHubFwLength - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    Put_Bytes(S.Flash(), 0x1000, fw);
    EXPECT_EQ(Read(1, 1), 0u);
    EXPECT_EQ(S.Out, "\n    Hub1_Get_SPI1_Version_Start...\nProtection : SPI_Check_Read_Fail.\n");
    for (uint32_t address : S.Addresses(sim::RequestKind::SpiRead)) EXPECT_LT(address, 0x1000 + kHubFwLength);
  }
}

TEST_F(HubVersionTest, ReadFailures) {
  Two_Images();
  S.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 1, sim::Outcome::Stall});
  EXPECT_EQ(Read(1, 0), 0u);
  EXPECT_EQ(S.Out, "\n    Hub1_Get_SPI0_Version_Start...\nRead_Data_FAIL\n    SPI_Read_Failed\n");
  // Header 1, header 2, then the tenth piece of firmware 2.
  S.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 3 + 9, sim::Outcome::Stall});
  EXPECT_EQ(Read(1, 0), 0u);
  EXPECT_EQ(S.Out, "\n    Hub1_Get_SPI0_Version_Start...\nRead_Data_FAIL\nProtection : SPI_Check_Read_Fail.\n");
}

// Firmware 1 stands in for a header 2 that is missing or broken, never for one whose read failed:
// the hub may run firmware 2. Only the selector that asks for firmware 1 alone still gets it.
TEST_F(HubVersionTest, HeaderTwoThatWasNotReadIsNoVersion) {
  struct Case {
    uint8_t selector;
    uint32_t version;
    std::string tail;
  } cases[] = {{0, 0, "Read_Data_FAIL\n    SPI_Read_Failed\n"},
               {2, 0, "Read_Data_FAIL\n    SPI_Read_Failed\n"},
               {1, 0x0101, "Read_Data_FAIL\n    Get_Hub_1_SPI_FW1_Version = 0101\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    S.Stop();
    S.Start(0x40000);
    S.Flash().assign(0x40000, 0xFF);
    Two_Images();
    // Header 1 is the first read, header 2 the second.
    S.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 2, sim::Outcome::Stall});
    EXPECT_EQ(Read(1, c.selector), c.version);
    EXPECT_EQ(gHubRec[1].FwVersionFound, c.version ? 1 : 0);
    char start[64];
    snprintf(start, sizeof start, "\n    Hub1_Get_SPI%d_Version_Start...\n", c.selector);
    EXPECT_EQ(S.Out, start + c.tail);
  }
}

TEST_F(HubVersionTest, VerboseShowsTheHeaders) {
  Two_Images();
  Read(1, 1, true);
  const std::string out = S.Out;
  EXPECT_TRUE(out.starts_with("\n    Hub1_Get_SPI1_Version_Start...\n    SPI_0000 = 05,18,00,00,20,00,80,00-00,80,00,"))
      << out;
  EXPECT_NE(out.find("    HD2_Exist...\n"), std::string::npos);
  EXPECT_NE(out.find("    SPI_1000 = 05,18,10,00,00,00,80,00-00,FF,00,"), std::string::npos) << out;
  EXPECT_NE(out.find("    Read_Firmware1_Adr_Len = 0x2000, 0x8000\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("    Get_Hub_1_SPI_FW1_Version = 0101\n")) << out;
}

}  // namespace
