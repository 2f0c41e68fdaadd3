// The jobs on the flash behind the second SPI port of chip 0x0107: version read, backup, update
// and dump work on the second flash only, and register 0x2BFD is back at 0 after every job.
#include "flows/second_spi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/settings.h"
#include "flash_flow_fixture.h"
#include "flows/dp_update.h"
#include "flows/pd_backup.h"
#include "flows/vmm6_update.h"
#include "hub_image.h"
#include "pd_sim_fixture.h"
#include "powercut_stride.h"
#include "protocol/register_map.h"
#include "win32/win_clock.h"

namespace {

constexpr uint32_t kFlash2Size = 0x80000;
const uint8_t kV2[4] = {0x0E, 0x02, 0x07, 0x00};


class SecondSpiTest : public ::testing::Test {
 protected:
  FlowSim S;
  std::vector<uint8_t> flash1_;

  void SetUp() override { Start("ResetTime=0\n"); }
  void TearDown() override { S.Stop(); }
  void Start(const std::string& extra, uint32_t flash2Size = kFlash2Size) {
    S.Folder = std::make_unique<TempFolder>();
    char text[300];
    snprintf(text, sizeof text,
             "[Device1]\nChip=0x0107\nVid=0x%04X\nPid=0x5A01\nMode=rom\nFlashSize=0x80000\nFlash2=second.bin\n"
             "Flash2Size=0x%X\n",
             MakerVendorId, flash2Size);
    S.Open(text + extra, "");
    gPdRec[1].ProjectId = 0x01070000;
    S.Flash() = Pattern_Bytes(0x80000, 1);
    flash1_ = S.Flash();
    Flash2() = Pattern_Bytes(flash2Size, 2);
  }
  std::vector<uint8_t>& Flash2() { return S.Dev->Flash_Bytes(1); }
  void Fresh() {
    S.Out.clear();
    S.Dev->Clear_Log();
  }
  // The port selections the job wrote, in order.
  std::vector<uint8_t> Selections() const {
    std::vector<uint8_t> out;
    for (const sim::LogEntry& e : S.Dev->Log())
      if (e.Kind == sim::RequestKind::WriteReg && e.Setup.Index == (REG_SPI_PORT_SELECT >> 8) &&
          (e.Setup.Value >> 8) == (REG_SPI_PORT_SELECT & 0xFF))
        out.push_back(e.Data[0]);
    return out;
  }
  void Expect_Back_On_First_Port() {
    EXPECT_EQ(S.Dev->Reg(REG_SPI_PORT_SELECT), 0);
    EXPECT_EQ(S.Flash(), flash1_);
  }
  void Put_Pd_Image(uint32_t at, const std::vector<uint8_t>& image) {
    std::copy(image.begin(), image.end(), Flash2().begin() + at);
  }
};

TEST_F(SecondSpiTest, VersionOfThePdFirmwareOnTheSecondFlash) {
  Put_Pd_Image(0x20000, Make_Image(0xC800, kV2, MakerVendorId, 3));
  Fresh();
  bool found = false;
  EXPECT_EQ(Second_SPI_GetVer(S.Handle(), CM_TARGET_PD, &found), 0x0E020700u) << S.Out;
  EXPECT_TRUE(found);
  EXPECT_TRUE(S.Out.starts_with("2nd_SPI_GetVer_Exe\n    Select_QMPDB_2nd_SPI\n")) << S.Out;
  EXPECT_TRUE(S.Out.ends_with("    Select_1st_SPI\n")) << S.Out;
  EXPECT_EQ(Selections(), (std::vector<uint8_t>{1, 0}));
  Expect_Back_On_First_Port();
}

TEST_F(SecondSpiTest, VersionOfAHubOnTheSecondFlash) {
  for (uint8_t target : {CM_TARGET_HUB1, CM_TARGET_HUB2}) {
    SCOPED_TRACE(int(target));
    Put_Bytes(Flash2(), 0, Hub_Header(0x90, 0x00, 0x4000, kHubFwLength, 0xFF));
    Put_Bytes(Flash2(), 0x4000, Hub_Firmware(0x90, 0x0321, 0x1A2B, 0x3C4D, 5));
    Fresh();
    EXPECT_EQ(Second_SPI_GetVer(S.Handle(), target), 0x0321u) << S.Out;
    EXPECT_EQ(gHubRec[target].FwVersion, 0x0321u);
    Expect_Back_On_First_Port();
  }
  // 2ndSPIForHub turns any target of the version read into hub 1.
  SecondSPIForHub = 1;
  gHubRec[1].FwVersion = 0;
  EXPECT_EQ(Second_SPI_GetVer(S.Handle(), 0x40), 0x0321u);
}

TEST_F(SecondSpiTest, RefusalsAndTheirLines) {
  struct Case {
    const char* name;
    uint32_t projectId;
    uint8_t target;
    bool failSelect;
    std::string lines;
    std::vector<uint8_t> selections;
  } cases[] = {
      {"other chip", 0x01030000, CM_TARGET_PD, false, "2nd_SPI_GetVer_Exe\n    Not_QMPDB_Chip!\n", {}},
      {"DP target", 0x01070000, 0x40, false,
       "2nd_SPI_GetVer_Exe\n    Select_QMPDB_2nd_SPI\nError: UnSupported_2nd_SPI_Target.\n    Select_1st_SPI\n", {1, 0}},
      {"select fails", 0x01070000, CM_TARGET_PD, true,
       "2nd_SPI_GetVer_Exe\n    Select_QMPDB_2nd_SPI\nWrite-Reg 0x2BFD  Fail\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gPdRec[1].ProjectId = c.projectId;
    Fresh();
    if (c.failSelect) S.Dev->Add_Request_Fault({sim::RequestKind::WriteReg, 1, sim::Outcome::Stall});
    EXPECT_EQ(Second_SPI_GetVer(S.Handle(), c.target), 0u);
    EXPECT_EQ(S.Out, c.lines);
    if (!c.failSelect) {
      EXPECT_EQ(Selections(), c.selections);
    }
    Expect_Back_On_First_Port();
  }
  // With 2ndSPIForPD the same DP target reads the PD version.
  gPdRec[1].ProjectId = 0x01070000;
  SecondSPIForPD = 1;
  Put_Pd_Image(0x20000, Make_Image(0xC800, kV2, MakerVendorId, 3));
  EXPECT_EQ(Second_SPI_GetVer(S.Handle(), 0x40), 0x0E020700u);
}

// PD record 2 without a Pid backs up a 32 KB firmware; the shared chips' backups, which belong
// to the first flash, do not run, so their files keep what they held.
TEST_F(SecondSpiTest, BackupOfTheSecondFlash) {
  PDVMM6ShareSPI = 1;
  PDDPShareSPI = 1;
  S.Folder->Write(VMM6_BACKUP_FILE, "vmm6 of the first flash");
  S.Folder->Write(DP_BACKUP_FILE, "dp of the first flash");
  gPdRec[2].FoundPid = 0x4242;
  Fresh();
  EXPECT_EQ(Second_SPI_BackUp(S.Handle(), CM_TARGET_PD, 0), 1) << S.Out;
  EXPECT_TRUE(S.Out.starts_with("2nd_SPI_BackUp_Exe\n    Select_QMPDB_2nd_SPI\n\nPD[2]_FW_Backup_Start...\n"));
  // Back on the first port before the files are placed and the banner is printed.
  EXPECT_TRUE(Timeless(S.Out).ends_with(
      "\r                    \r    Select_1st_SPI\n    Use_Time = Tm Ts\n\n===========================\n"
      "=    PD_FW_Backup_PASS.   =\n===========================\n"))
      << S.Out;
  const std::string all = S.Folder->Read(PD_BACKUP_ALL_FILE);
  EXPECT_EQ(all, std::string(Flash2().begin() + 0x20000, Flash2().begin() + 0x40000));
  EXPECT_EQ(S.Folder->Read(PD_BACKUP_FILE), all.substr(0, 0x8000));
  EXPECT_EQ(gPdRec[2].FoundPid, 0x4242);
  EXPECT_EQ(S.Folder->Read(VMM6_BACKUP_FILE), "vmm6 of the first flash");
  EXPECT_EQ(S.Folder->Read(DP_BACKUP_FILE), "dp of the first flash");
  Expect_Back_On_First_Port();

  // With its Pid the size follows the table.
  gPdRec[2].Pid = 0x0107;
  EXPECT_EQ(Second_SPI_BackUp(S.Handle(), CM_TARGET_PD, 0), 1);
  EXPECT_EQ(S.Folder->Read(PD_BACKUP_FILE).size(), 0xC800u);
  EXPECT_EQ(Second_SPI_BackUp(S.Handle(), CM_TARGET_HUB1, 0), 0);
  Expect_Back_On_First_Port();
}

TEST_F(SecondSpiTest, UpdateWritesTheSecondFlashOnly) {
  PDDPShareSPI = 1;
  PDVMM6ShareSPI = 1;
  SecondSPIUpdateOnly = 0x10;
  const std::vector<uint8_t> image = Make_Image(0xC800, kV2, MakerVendorId, 4);
  S.Use_File("pd2.bin", image, gPdRec[2].FwPath);
  Fresh();
  EXPECT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 1) << S.Out;
  EXPECT_TRUE(Flash_Holds(Flash2(), 0x20000, image));
  EXPECT_TRUE(Flash_Holds(Flash2(), 0x30000, image));
  EXPECT_EQ(S.Out.find("DP_FW_Update_Start"), std::string::npos);
  EXPECT_EQ(S.Out.find("VMM6"), std::string::npos);
  // Back on the first port before the banner says how it went.
  EXPECT_TRUE(Timeless(S.Out).ends_with("    Select_1st_SPI\n    Use_Time = Tm Ts\n\n===========================\n"
                                        "=    PD_FW_Update_PASS.   =\n===========================\n"))
      << S.Out;
  Expect_Back_On_First_Port();
}

// An update whose switch back to the first port fails is no update that went well: no PASS
// banner (it used to print it and then the failure), while a device the update resets comes
// back on the first port by itself.
TEST_F(SecondSpiTest, UpdateWithAFailedSwitchBackShowsNoPass) {
  SecondSPIUpdateOnly = 0x10;
  const std::vector<uint8_t> image = Make_Image(0xC800, kV2, MakerVendorId, 4);
  S.Use_File("pd2.bin", image, gPdRec[2].FwPath);
  const std::vector<uint8_t> before = Flash2();
  Fresh();
  ASSERT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 1) << S.Out;
  const uint32_t switchBack = static_cast<uint32_t>(S.Dev->Request_Count(sim::RequestKind::WriteReg));
  Flash2() = before;
  Fresh();
  S.Dev->Add_Request_Fault({sim::RequestKind::WriteReg, switchBack, sim::Outcome::Stall});
  EXPECT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 0);
  EXPECT_TRUE(Timeless(S.Out).ends_with("    Select_1st_SPI\nWrite-Reg 0x2BFD  Fail\n    Switch_1st_SPI_Fail.\n"
                                        "    Use_Time = Tm Ts\n\n===========================\n"
                                        "=    PD_FW_Update_FAIL.   =\n===========================\n"))
      << S.Out;
  EXPECT_EQ(S.Out.find("PASS"), std::string::npos);
  EXPECT_EQ(Selections(), (std::vector<uint8_t>{1, 0}));  // the switch back is tried once
}

// The second flash is size checked like the first: one of 64 KB cannot keep two 50 KB copies
// apart, and since it reads like two equal copies on 128 KB the update erases one sector of
// copy 1 to tell, finds copy 2 gone with it, writes the sector back and stops, the flash as it
// was; on 128 KB both copies are written. The device is back on the first port.
TEST_F(SecondSpiTest, UpdateRefusesASecondFlashTooSmall) {
  for (uint32_t flash2 : {0x10000u, 0x20000u}) {
    SCOPED_TRACE(flash2);
    S.Stop();
    Start("ResetTime=0\n", flash2);
    SecondSPIUpdateOnly = 0x10;
    const std::vector<uint8_t> image = Make_Image(0xC800, kV2, MakerVendorId, 4);
    S.Use_File("pd2.bin", image, gPdRec[2].FwPath);
    const std::vector<uint8_t> before = Flash2();
    Fresh();
    if (flash2 == 0x20000) {
      EXPECT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 1) << S.Out;
      EXPECT_TRUE(Flash_Holds(Flash2(), 0, image));
      EXPECT_TRUE(Flash_Holds(Flash2(), 0x10000, image));
    } else {
      EXPECT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 0);
      const std::string out = Timeless(S.Out);
      EXPECT_TRUE(out.starts_with("2nd_SPI_Update_Exe\n    Select_QMPDB_2nd_SPI\n\nPD[2]_FW_Update_Start...\n"
                                  "    Write_2nd_SPI, No_Check.\n    Checking_Current_2wh_Data\n"
                                  "    Check device firmware ...\n\r    Writing...100%"))
          << out;
      EXPECT_TRUE(out.ends_with("\rProtection : Flash_Size_Incefficient_128KB.\n    Use_Time = Tm Ts\n\n"
                                "===========================\n=    PD_FW_Update_FAIL.   =\n"
                                "===========================\n    Select_1st_SPI\n"))
          << out;
      EXPECT_TRUE(Flash2() == before);
    }
    Expect_Back_On_First_Port();
  }
}

// Updates in a row on a blank 128 KB second flash, two equal copies filling it after the first:
// each passes and leaves both copies new; the same image again is left as it is.
TEST_F(SecondSpiTest, UpdatesInARowOnA128KSecondFlash) {
  S.Stop();
  Start("ResetTime=0\n", 0x20000);
  SecondSPIUpdateOnly = 0x10;
  std::fill(Flash2().begin(), Flash2().end(), 0xFF);
  for (uint32_t seed : {4u, 5u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    const std::vector<uint8_t> image = Make_Image(0xC800, kV2, MakerVendorId, seed);
    S.Use_File("pd2.bin", image, gPdRec[2].FwPath);
    const std::vector<uint8_t> before = Flash2();
    const uint32_t erases = S.Dev->Request_Count(sim::RequestKind::SpiSectorErase);
    Fresh();
    EXPECT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 1) << S.Out;
    std::vector<uint8_t> want(0x20000, 0xFF);
    std::copy(image.begin(), image.end(), want.begin());
    std::copy(image.begin(), image.end(), want.begin() + 0x10000);
    EXPECT_TRUE(Flash2() == want);
    if (before == want) {
      EXPECT_EQ(Timeless(S.Out),
                "2nd_SPI_Update_Exe\n    Select_QMPDB_2nd_SPI\n\nPD[2]_FW_Update_Start...\n"
                "    Write_2nd_SPI, No_Check.\n    Checking_Current_2wh_Data\n    Check device firmware ...\n"
                "    Both_FW_Same_As_Bin, No_Write.\n    Select_1st_SPI\n"
                "    Use_Time = Tm Ts\n\n===========================\n=    PD_FW_Update_PASS.   =\n"
                "===========================\n");
      EXPECT_EQ(S.Dev->Request_Count(sim::RequestKind::SpiSectorErase), erases);
    }
    Expect_Back_On_First_Port();
  }
}

// Expert mode updates only the chips sharing the first flash, which the second one has not:
// refused before any request, so nothing is written on either flash and nothing passes.
TEST_F(SecondSpiTest, ExpertModeUpdateIsRefused) {
  struct Case {
    const char* name;
    uint8_t* setting;
  } cases[] = {{"PDDPShareSPI", &PDDPShareSPI}, {"HubPDShareSPI", &HubPDShareSPI}, {"PDVMM6ShareSPI", &PDVMM6ShareSPI}};
  SecondSPIUpdateOnly = 0x10;
  S.Use_File("pd2.bin", Make_Image(0xC800, kV2, MakerVendorId, 4), gPdRec[2].FwPath);
  const std::vector<uint8_t> flash2 = Flash2();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *c.setting = 2;
    Fresh();
    EXPECT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 0);
    EXPECT_EQ(S.Out, "2nd_SPI_Update_Exe\nProtection : 2nd_SPI_Expert_Mode_Not_Support.\n");
    EXPECT_EQ(S.Dev->Log_Text(), "");
    EXPECT_EQ(Flash2(), flash2);
    Expect_Back_On_First_Port();
    *c.setting = 0;
  }
}

// The switch back happens after a failure too, and a failed switch back fails the job.
TEST_F(SecondSpiTest, SwitchBackAfterFailures) {
  snprintf(gPdRec[2].FwPath, sizeof gPdRec[2].FwPath, "missing.bin");
  Fresh();
  EXPECT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 0);
  EXPECT_EQ(Selections(), (std::vector<uint8_t>{1, 0}));
  Expect_Back_On_First_Port();

  Fresh();
  S.Dev->Add_Request_Fault({sim::RequestKind::WriteReg, 2, sim::Outcome::Stall});
  Put_Pd_Image(0x20000, Make_Image(0xC800, kV2, MakerVendorId, 3));
  // The version was read on the second port, but a job left there reads nothing.
  bool found = true;
  EXPECT_EQ(Second_SPI_GetVer(S.Handle(), CM_TARGET_PD, &found), 0u);
  EXPECT_FALSE(found);
  EXPECT_EQ(gPdRec[1].FwVersion, 0x0E020700u);
  EXPECT_TRUE(S.Out.ends_with("    Select_1st_SPI\nWrite-Reg 0x2BFD  Fail\n    Switch_1st_SPI_Fail.\n")) << S.Out;
}

// The reset at the end of the update puts the device back on the first port by itself.
TEST_F(SecondSpiTest, UpdateWithResetPasses) {
  S.Stop();
  Start("ResetTime=1000\n");
  ResetAfterUpdate = 1;
  SecondSPIUpdateOnly = 0x10;
  const std::vector<uint8_t> image = Make_Image(0xC800, kV2, MakerVendorId, 6);
  S.Use_File("pd2.bin", image, gPdRec[2].FwPath);
  Fresh();
  EXPECT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 1) << S.Out;
  EXPECT_EQ(S.Out.find("Switch_1st_SPI_Fail"), std::string::npos);
  EXPECT_EQ(S.Dev->Request_Count(sim::RequestKind::Reset), 1u);
  // The switch back found the device off the bus (it never got the request), which does not fail
  // the job.
  const std::vector<sim::LogEntry> log = S.Dev->Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Kind, sim::RequestKind::Reset);
  EXPECT_NE(S.Out.find("    Select_1st_SPI\nWrite-Reg 0x2BFD  Fail\n"), std::string::npos) << S.Out;
  EXPECT_TRUE(Flash_Holds(S.Dev->Flash_Bytes(1), 0x20000, image));
  // Back from the reset, the device is on its first port.
  Sleep(1000);
  ASSERT_TRUE(S.Dev->Present());
  EXPECT_EQ(S.Dev->Reg(REG_SPI_PORT_SELECT), 0);
}

TEST_F(SecondSpiTest, DumpOfTheSecondFlash) {
  Fresh();
  EXPECT_EQ(Second_SPI_Dump(S.Handle(), 4, 0), 1);
  EXPECT_TRUE(S.Out.starts_with("    Select_QMPDB_2nd_SPI\n\nPD[2]_Flash_Dump_4M_Bits_Start...\n")) << S.Out;
  EXPECT_TRUE(Timeless(S.Out).ends_with("    Write_to_File: PDFlash2Dump.bin\n    Select_1st_SPI\n    Use_Time = Tm Ts\n\n"
                                        "===========================\n=    PD_Flash2_Dump_OK.   =\n"
                                        "===========================\n"))
      << S.Out;
  EXPECT_EQ(S.Folder->Read(PD_FLASH2_DUMP_FILE), std::string(Flash2().begin(), Flash2().end()));
  Expect_Back_On_First_Port();
}

// A second flash that stays busy answers every read with 0xFF: no backup or dump reads it, the
// earlier files stay, and the first port is selected again.
TEST_F(SecondSpiTest, BusySecondFlashIsNeverRead) {
  struct Case {
    const char* name;
    int (*job)(WINUSB_INTERFACE_HANDLE handle);
    const char* failLine;
  };
  const Case cases[] = {
      {"backup", [](WINUSB_INTERFACE_HANDLE h) { return Second_SPI_BackUp(h, CM_TARGET_PD, 0); },
       "=    PD_FW_Backup_FAIL.   =\n"},
      {"dump", [](WINUSB_INTERFACE_HANDLE h) { return Second_SPI_Dump(h, 4, 0); }, "=   PD_Flash2_Dump_FAIL.  =\n"},
      {"function test's dump", [](WINUSB_INTERFACE_HANDLE h) { return PD_Flash2_Dump(h, 1, 4, 0); },
       "=   PD_Flash2_Dump_FAIL.  =\n"},
  };
  for (const char* name : {PD_BACKUP_FILE, PD_BACKUP_ALL_FILE, PD_FLASH2_DUMP_FILE}) S.Folder->Write(name, "earlier");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    S.Dev->Flash_At(1).Faults.StuckBusy = true;
    EXPECT_EQ(c.job(S.Handle()), 0);
    S.Dev->Flash_At(1).Faults.StuckBusy = false;
    EXPECT_NE(S.Out.find("  Wait_Cnt = 200, Sts = 3\nProtection : SPI_Backup_Wait_Fail.\n"), std::string::npos) << S.Out;
    EXPECT_NE(S.Out.find(c.failLine), std::string::npos) << S.Out;
    const std::vector<sim::LogEntry> log = S.Dev->Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const sim::LogEntry& e) { return e.Kind == sim::RequestKind::SpiRead; }),
              0);
    for (const char* name : {PD_BACKUP_FILE, PD_BACKUP_ALL_FILE, PD_FLASH2_DUMP_FILE})
      EXPECT_EQ(S.Folder->Read(name), "earlier") << name;
    Expect_Back_On_First_Port();
  }
}

// The dump of the function test: every piece is read, one failed read fails it and keeps the
// earlier dump, and the first port is selected again.
TEST_F(SecondSpiTest, Flash2DumpReadsOnAfterAFailure) {
  Fresh();
  EXPECT_EQ(PD_Flash2_Dump(S.Handle(), 1, 4, 0), 1);
  EXPECT_EQ(S.Folder->Read(PD_FLASH2_DUMP_FILE), std::string(Flash2().begin(), Flash2().end()));
  Expect_Back_On_First_Port();

  Fresh();
  S.Folder->Write(PD_FLASH2_DUMP_FILE, "earlier dump");
  S.Dev->Add_Request_Fault({sim::RequestKind::SpiRead, 100, sim::Outcome::Stall});
  const uint32_t before = S.Dev->Request_Count(sim::RequestKind::SpiRead);
  EXPECT_EQ(PD_Flash2_Dump(S.Handle(), 1, 4, 0), 0);
  EXPECT_EQ(S.Dev->Request_Count(sim::RequestKind::SpiRead) - before, kFlash2Size / 32);
  EXPECT_EQ(S.Folder->Read(PD_FLASH2_DUMP_FILE), "earlier dump");
  EXPECT_TRUE(Timeless(S.Out).ends_with("\r                    \r    Use_Time = Tm Ts\n    Select_1st_SPI\n\n"
                                        "===========================\n=   PD_Flash2_Dump_FAIL.  =\n"
                                        "===========================\n"))
      << S.Out;
  Expect_Back_On_First_Port();
}

// Left on the second port, the device would take the flash requests of the next job to the other
// flash: a dump whose switch back failed fails, though it read everything, and keeps the earlier
// dump.
TEST_F(SecondSpiTest, Flash2DumpFailsWhenTheFirstPortIsNotSelectedAgain) {
  Fresh();
  S.Folder->Write(PD_FLASH2_DUMP_FILE, "earlier dump");
  S.Dev->Add_Request_Fault({sim::RequestKind::WriteReg, 2, sim::Outcome::Stall});  // the switch back
  EXPECT_EQ(PD_Flash2_Dump(S.Handle(), 1, 4, 0), 0);
  EXPECT_EQ(S.Folder->Read(PD_FLASH2_DUMP_FILE), "earlier dump");
  EXPECT_TRUE(Timeless(S.Out).ends_with("    Write_to_File: PDFlash2Dump.bin\n    Use_Time = Tm Ts\n"
                                        "    Select_1st_SPI\nWrite-Reg 0x2BFD  Fail\n\n"
                                        "===========================\n=   PD_Flash2_Dump_FAIL.  =\n"
                                        "===========================\n"))
      << S.Out;
  EXPECT_EQ(S.Dev->Reg(REG_SPI_PORT_SELECT), 1);
}

// The backup and the dump of the second flash are back on the first port before they place a
// file or print a banner: a failed switch back fails them with no PASS or OK banner (they used
// to print it and then the failure), and the earlier files stay.
TEST_F(SecondSpiTest, FailedSwitchBackShowsNoPassAndKeepsTheEarlierFiles) {
  struct Case {
    const char* name;
    int (*job)(WINUSB_INTERFACE_HANDLE handle);
    std::string tail;
  };
  const std::string failedSwitch = "    Select_1st_SPI\nWrite-Reg 0x2BFD  Fail\n    Switch_1st_SPI_Fail.\n";
  const std::string end = "    Use_Time = Tm Ts\n\n===========================\n";
  const Case cases[] = {
      {"backup", [](WINUSB_INTERFACE_HANDLE h) { return Second_SPI_BackUp(h, CM_TARGET_PD, 0); },
       "\r                    \r" + failedSwitch + end + "=    PD_FW_Backup_FAIL.   =\n===========================\n"},
      {"dump", [](WINUSB_INTERFACE_HANDLE h) { return Second_SPI_Dump(h, 4, 0); },
       "\r                    \r    Write_to_File: PDFlash2Dump.bin\n" + failedSwitch + end +
           "=   PD_Flash2_Dump_FAIL.  =\n===========================\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {PD_BACKUP_FILE, PD_BACKUP_ALL_FILE, PD_FLASH2_DUMP_FILE}) S.Folder->Write(name, "earlier");
    Fresh();
    S.Dev->Add_Request_Fault({sim::RequestKind::WriteReg, 2, sim::Outcome::Stall});  // the switch back
    EXPECT_EQ(c.job(S.Handle()), 0);
    EXPECT_TRUE(Timeless(S.Out).ends_with(c.tail)) << S.Out;
    EXPECT_EQ(S.Out.find("PASS"), std::string::npos);
    EXPECT_EQ(S.Out.find("_OK."), std::string::npos);
    EXPECT_EQ(Selections(), (std::vector<uint8_t>{1, 0}));  // the switch back is tried once
    for (const char* name : {PD_BACKUP_FILE, PD_BACKUP_ALL_FILE, PD_FLASH2_DUMP_FILE})
      EXPECT_EQ(S.Folder->Read(name), "earlier") << name;
    EXPECT_EQ(S.Dev->Reg(REG_SPI_PORT_SELECT), 1);
    S.Dev->Set_Reg(REG_SPI_PORT_SELECT, 0);
  }
}

// Each request of the dumps and of the second flash's backup failing in turn (each kind, its first
// 40 and its last, stalled and with the device gone): a run that fails prints no PASS or OK
// banner and keeps every earlier file; a run that passes leaves the files of a run without the
// fault. A dump whose reads failed used to replace the earlier dump with the bytes read and 0xFF.
TEST_F(SecondSpiTest, NoFailedRequestReplacesAnEarlierFileOrPrintsAPass) {
  struct Job {
    const char* name;
    int (*run)(WINUSB_INTERFACE_HANDLE handle);
  };
  const Job jobs[] = {
      {"first flash's dump", [](WINUSB_INTERFACE_HANDLE h) { return PD_Flash_Dump(h, 1, 1, 0); }},
      {"second flash's dump", [](WINUSB_INTERFACE_HANDLE h) { return Second_SPI_Dump(h, 1, 0); }},
      {"function test's dump", [](WINUSB_INTERFACE_HANDLE h) { return PD_Flash2_Dump(h, 1, 1, 0); }},
      {"second flash's backup", [](WINUSB_INTERFACE_HANDLE h) { return Second_SPI_BackUp(h, CM_TARGET_PD, 0); }},
  };
  const std::vector<std::string> names = {PD_BACKUP_FILE, PD_BACKUP_ALL_FILE, "PDFlash1Dump.bin", PD_FLASH2_DUMP_FILE};
  // One run on a fresh device with the earlier files; the files afterwards.
  auto run = [&](const Job& job, const sim::RequestFault* fault, int* result) {
    S.Stop();
    Start("ResetTime=0\n");
    for (const std::string& name : names) S.Folder->Write(name, "earlier " + name);
    Fresh();
    if (fault) S.Dev->Add_Request_Fault(*fault);
    *result = job.run(S.Handle());
    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back(S.Folder->Read(name));
    return files;
  };
  uint32_t runs = 0;
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.name);
    int cleanResult = 0;
    const std::vector<std::string> clean = run(job, nullptr, &cleanResult);
    ASSERT_EQ(cleanResult, 1) << S.Out;
    std::map<sim::RequestKind, uint32_t> counts;
    for (const sim::LogEntry& e : S.Dev->Log()) ++counts[e.Kind];
    for (const auto& [kind, count] : counts) {
      std::vector<uint32_t> points;
      for (uint32_t n = 1; n <= std::min(count, 40u); n += Fault_Stride()) points.push_back(n);
      if (count > 40) points.push_back(count);
      for (uint32_t n : points) {
        for (sim::Outcome how : {sim::Outcome::Stall, sim::Outcome::Gone}) {
          const sim::RequestFault fault{kind, n, how};
          int result = -1;
          const std::vector<std::string> files = run(job, &fault, &result);
          ++runs;
          const std::string what = std::string(sim::Request_Kind_Name(kind)) + "," + std::to_string(n) + "," +
                                   sim::Outcome_Name(how) + "\n" + S.Out;
          if (result == 1) {
            EXPECT_EQ(files, clean) << what;
            EXPECT_EQ(S.Out.find("FAIL"), std::string::npos) << what;
            continue;
          }
          EXPECT_EQ(result, 0) << what;
          EXPECT_EQ(S.Out.find("PASS"), std::string::npos) << what;
          EXPECT_EQ(S.Out.find("_OK."), std::string::npos) << what;
          for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(files[i], "earlier " + names[i]) << names[i] << ": " << what;
        }
      }
    }
  }
  printf("dumps and second-flash backup: %u faulted runs\n", runs);
}

// A power cut at any erase or page program of the second-port update (a sample of them) leaves a
// valid copy on the second flash, old or new, and the first flash as it was; powered again, the
// device is on its first port and the same update succeeds.
TEST_F(SecondSpiTest, PowerCutsDuringTheUpdate) {
  SecondSPIUpdateOnly = 0x10;
  const uint8_t oldVersion[4] = {0x0E, 0x01, 0x00, 0x00};
  const std::vector<uint8_t> oldImage = Make_Image(0xC800, oldVersion, MakerVendorId, 8);
  const std::vector<uint8_t> newImage = Make_Image(0xC800, kV2, MakerVendorId, 9);
  Put_Pd_Image(0x20000, oldImage);
  Put_Pd_Image(0x30000, oldImage);
  const std::vector<uint8_t> base = Flash2();
  S.Use_File("pd2.bin", newImage, gPdRec[2].FwPath);
  const auto valid = [&](uint32_t at) {
    return Flash_Holds(Flash2(), at, oldImage) || Flash_Holds(Flash2(), at, newImage);
  };

  const uint32_t before = S.Dev->Flash_Operations();
  Fresh();
  ASSERT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 1) << S.Out;
  const uint32_t operations = S.Dev->Flash_Operations() - before;
  ASSERT_EQ(operations, 2u * (13 + 0xC800 / 64));
  uint32_t tried = 0;
  for (uint32_t n = 1; n <= operations; n += Powercut_Stride(3)) {
    SCOPED_TRACE(testing::Message() << "power cut at flash operation " << n << " of " << operations);
    ++tried;
    Flash2() = base;
    Fresh();
    S.Dev->Set_Power_Cut_At(n);
    ASSERT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 0);
    ASSERT_FALSE(S.Dev->Present());
    S.Dev->Set_Power_Cut_At(0);
    S.Dev->Power_On();
    S.Reopen();
    ASSERT_EQ(S.Dev->Reg(REG_SPI_PORT_SELECT), 0);
    ASSERT_EQ(S.Flash(), flash1_);
    ASSERT_TRUE(valid(0x20000) || valid(0x30000));

    Fresh();
    ASSERT_EQ(Second_SPI_Update(S.Handle(), CM_TARGET_PD, 0), 1) << S.Out;
    ASSERT_TRUE(Flash_Holds(Flash2(), 0x20000, newImage));
    ASSERT_TRUE(Flash_Holds(Flash2(), 0x30000, newImage));
    ASSERT_EQ(S.Flash(), flash1_);
  }
  printf("second-port update: %u of %u cut points tried, all survived\n", tried, operations);
}

}  // namespace
