// Same-ID mode on several identical simulated devices, each with its own flash: the sweeps, the
// count by USB address, and one update after another.
#include "target/same_id_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "flows/run_flow.h"
#include "pd_image.h"
#include "powercut_stride.h"
#include "protocol/build_constants.h"
#include "flash_flow_fixture.h"
#include "sim_bench.h"
#include "temp_folder.h"

namespace {

constexpr uint32_t kCopy1 = 0x20000, kCopy2 = 0x28000;
constexpr uint16_t kFwPid = 0x0101, kRomPid = 0x0103;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SameIdMode : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // `count` identical devices (the customer's vendor ID in both modes), the keys of `each` for
  // all of them and of extra[i] for device i (`mode` empty: extra[i] gives it); a device of another maker after the first when
  // `stranger`. SameIDFWMode is `wanted`, the progress counts over all of them.
  void Start(size_t count, uint8_t wanted, const std::string& mode, const std::string& each = "",
             const std::vector<std::string>& extra = {}, bool stranger = false) {
    Stop();
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      char device[200];
      std::snprintf(device, sizeof device,
                    "[Device%zu]\nChip=0x0103\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\n%s%s%s"
                    "FlashSize=0x80000\n",
                    i + 1, CustomerVendorId, kFwPid, CustomerVendorId, kRomPid, mode.empty() ? "" : "Mode=",
                    mode.c_str(), mode.empty() ? "" : "\n");
      text += device + each + (i < extra.size() ? extra[i] : "");
      if (i == 0 && stranger) text += "[Other]\nVid=0x1234\nPid=0x5678\n";
    }
    bench_.Open(text, "");
    Close_USB_Device(bench_.Usb);
    for (size_t i = 0; i < bench_.Sim->Count(); ++i) {
      sim::Device& d = bench_.Sim->At(i);
      if (d.Config().Vid != CustomerVendorId) continue;
      devices_.push_back(&d);
      d.Flash_Bytes(0) = Noise_Bytes(0x80000, static_cast<uint32_t>(i + 1));
      before_.push_back(d.Flash_Bytes(0));
      d.Clear_Log();
    }
    gPdRec[1].Vid = CustomerVendorId;
    gPdRec[1].Pid = kFwPid;
    gPdRec[1].RomVid = CustomerVendorId;
    gPdRec[1].RomPid = kRomPid;
    DeviceNum = 1;
    SameIDFWMode = wanted;
    ProgressSink.Total = wanted * 100u;
    ProgressSink.Outputs = 2;
    Use_File(true);
    bench_.Out.clear();
  }
  void Use_File(bool unlockFlag) {
    PdImageRecipe recipe;
    recipe.Version[2] = 0x44;
    recipe.UnlockFlag = unlockFlag;
    image_ = Make_PD_Image(recipe);
    ASSERT_TRUE(Write_File(folder_.File("fw.bin"), image_));
    std::snprintf(gPdRec[1].FwPath, sizeof gPdRec[1].FwPath, "%s", folder_.File("fw.bin").c_str());
  }
  void Stop() {
    Close_USB_Device(device_);
    bench_.Close();
    devices_.clear();
    before_.clear();
  }
  RunResult Run() { return Run_Flow(device_, 0, RunFlowOptions{}); }

  bool Updated(size_t i) const {
    const std::vector<uint8_t>& f = devices_[i]->Flash_Bytes(0);
    return Flash_Holds(f, kCopy1, image_) && Flash_Holds(f, kCopy2, image_);
  }
  bool Untouched(size_t i) const { return devices_[i]->Flash_Bytes(0) == before_[i]; }
  uint32_t Writes(size_t i) const {
    return devices_[i]->Request_Count(sim::RequestKind::SpiSectorErase) +
           devices_[i]->Request_Count(sim::RequestKind::SpiPageProgram);
  }

  TempFolder folder_{false};
  SimBench bench_;
  UsbDevice device_;
  std::vector<sim::Device*> devices_;
  std::vector<std::vector<uint8_t>> before_;
  std::vector<uint8_t> image_;
};

TEST_F(SameIdMode, EveryDeviceUpdated) {
  struct Case {
    size_t devices;
    std::string mode;
    bool stranger;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {2, "firmware", false, {}},
      {3, "firmware", true, {}},
      {4, "firmware", false, {}},
      {3, "rom", false, {}},
      // The first comes back from its reset while the second holds the next address.
      {2, "", false, {"Mode=firmware\n", "Mode=rom\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.devices << " devices in " << c.mode);
    Start(c.devices, static_cast<uint8_t>(c.devices), c.mode, "", c.extra, c.stranger);
    const RunResult r = Run();
    EXPECT_EQ(r.Value, 1u) << bench_.Out;
    EXPECT_EQ(r.Kind, ResultPassFail);
    for (size_t i = 0; i < c.devices; ++i) EXPECT_TRUE(Updated(i)) << "device " << i + 1;
    // One attempt was enough; the count went over the same devices as the reset sweep.
    EXPECT_EQ(Occurrences(bench_.Out, "Same_IDFW_Reset_All\n"), 1u);
    EXPECT_EQ(Occurrences(bench_.Out, "Same_IDFW_Check_Rom\n"), 1u);
    EXPECT_EQ(Occurrences(bench_.Out, "    Not_Our_billboard_1\n"), c.stranger ? 1u + c.devices : 0u);
    EXPECT_EQ(Occurrences(bench_.Out, "=    PD_FW_Update_PASS.   =\n"), c.devices);
    // The progress runs over all of them, up to 100 at the end.
    EXPECT_TRUE(bench_.Out.find("Progress = 100\n") == bench_.Out.rfind("Progress = "));
    EXPECT_EQ(Occurrences(bench_.Out, "Progress = 100\n"), 1u) << bench_.Out;
    // Each device was found again under its own address, which the host gave it on its return.
    for (size_t i = 0; i < c.devices; ++i) {
      EXPECT_EQ(gSameIdAddresses[i], devices_[i]->Address());
      for (size_t j = 0; j < i; ++j) EXPECT_NE(gSameIdAddresses[i], gSameIdAddresses[j]);
    }
    EXPECT_EQ(USBSetAddress, 0u);  // as before the mode
    EXPECT_FALSE(device_.IsOpen);
  }
}

// Not as many devices in ROM code as configured: five attempts, then the mismatch.
TEST_F(SameIdMode, WrongNumberOfDevices) {
  struct Case {
    size_t devices;
    uint8_t wanted;
  };
  for (const Case& c : {Case{3, 2}, Case{1, 2}, Case{2, 4}}) {
    SCOPED_TRACE(testing::Message() << c.devices << " devices for " << int(c.wanted));
    Start(c.devices, c.wanted, "firmware");
    const uint64_t start = Clock_Now_Us();
    EXPECT_EQ(Run().Value, 0u);
    EXPECT_GE(Clock_Now_Us() - start, 15000000u);  // five waits of 3000 ms
    EXPECT_EQ(Occurrences(bench_.Out, "Same_IDFW_Check_Rom\n"), 5u);
    EXPECT_TRUE(bench_.Out.ends_with("Device_Number_Mismatch\n")) << bench_.Out;
    for (size_t i = 0; i < c.devices; ++i) {
      EXPECT_TRUE(Untouched(i));
      EXPECT_EQ(devices_[i]->Run_Mode(), sim::Mode::Rom);  // all were sent there
    }
  }
}

// A failed update ends the mode: the devices before it keep their new firmware, the ones after
// it are not touched and stay in ROM code.
TEST_F(SameIdMode, FailedUpdateStopsTheOthers) {
  for (size_t failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing + 1);
    std::vector<std::string> extra(3);
    extra[failing] = "FailRequest=spi_page_program,3\n";
    Start(3, 3, "firmware", "", extra);
    EXPECT_EQ(Run().Value, 0u);
    for (size_t i = 0; i < 3; ++i) {
      if (i < failing) {
        EXPECT_TRUE(Updated(i)) << i;
      }
      if (i > failing) {
        EXPECT_EQ(Writes(i), 0u) << i;
        EXPECT_EQ(devices_[i]->Run_Mode(), sim::Mode::Rom);
      }
    }
    EXPECT_FALSE(Updated(failing));
    EXPECT_EQ(Occurrences(bench_.Out, "=    PD_FW_Update_FAIL.   =\n"), 1u);
    EXPECT_EQ(USBSetAddress, 0u);
  }
}

// Devices that run their firmware and lock their reset: the sweep's switch to ROM code and each
// update get the exchange; no lock step follows an update.
TEST_F(SameIdMode, UnlockExchangeOnEveryDevice) {
  std::snprintf(UnlockKeyFile, sizeof UnlockKeyFile, "%s/test_unlock.key", KESTRIVON_TEST_DATA);
  const std::string unlock = std::string("UnlockClient=1\nLockedRefuses=reset\nUnlockKeyFile=") + KESTRIVON_TEST_DATA +
                             "/test_unlock.key\n";
  Start(2, 2, "firmware", unlock);
  std::snprintf(UnlockKeyFile, sizeof UnlockKeyFile, "%s/test_unlock.key", KESTRIVON_TEST_DATA);
  NeedMathChallenge = 1;
  EXPECT_EQ(Run().Value, 1u) << bench_.Out;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(Updated(i));
    EXPECT_NE(devices_[i]->Unlock_Counter(), 0u);  // unlocked, never locked again
    // The exchange before the reset request, and again before the first flash write.
    int reset = -1, exchange = -1, write = -1, i2 = 0;
    for (const sim::LogEntry& e : devices_[i]->Log()) {
      if (e.Kind == sim::RequestKind::SelectRom && reset < 0) reset = i2;
      if (e.Kind == sim::RequestKind::MathChlgExam && reset >= 0 && exchange < 0) exchange = i2;
      if (e.Kind == sim::RequestKind::SpiSectorErase && write < 0) write = i2;
      ++i2;
    }
    EXPECT_GT(reset, 0);
    EXPECT_GT(exchange, reset);
    EXPECT_GT(write, exchange);
  }
}

TEST_F(SameIdMode, FileWithoutTheUnlockFlag) {
  Start(2, 2, "rom", std::string("UnlockClient=1\nUnlockKeyFile=") + KESTRIVON_TEST_DATA + "/test_unlock.key\n");
  std::snprintf(UnlockKeyFile, sizeof UnlockKeyFile, "%s/test_unlock.key", KESTRIVON_TEST_DATA);
  NeedMathChallenge = 1;
  Use_File(false);
  EXPECT_EQ(Run().Value, 0u);
  char refusal[80];
  std::snprintf(refusal, sizeof refusal, "\t Not_Math-Challenge-Bin_Or_VID_sid_0_%X\n", CustomerVendorId);
  EXPECT_NE(bench_.Out.find(refusal), std::string::npos) << bench_.Out;
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(Untouched(i));
  EXPECT_EQ(devices_[0]->Unlock_Counter(), 0u);  // the lock step followed the refusal
  EXPECT_EQ(devices_[1]->Request_Count(sim::RequestKind::MathChlgRead), 0u);
}

// Two devices under one address cannot be told apart: refused before any update.
TEST_F(SameIdMode, RepeatedAddressRefused) {
  Start(2, 2, "rom", "Address=9\n");
  EXPECT_EQ(Run().Value, 0u);
  EXPECT_TRUE(bench_.Out.ends_with("Same_IDFW_Check_Rom\n" + std::string("    Found Target Device: \n") +
                                   "    Get_USB_Set_Address = 0x09\n    Found Target Device: \n"
                                   "    Get_USB_Set_Address = 0x09\n    DeviceNotFound\nDevice_Number_Mismatch\n"))
      << bench_.Out;
  EXPECT_EQ(Writes(0) + Writes(1), 0u);
}

// A device gone between the count and its turn ends the mode; the next one is not updated.
TEST_F(SameIdMode, DeviceGoneBeforeItsTurn) {
  // Its third descriptor read is the search for its address, after the two sweeps.
  Start(3, 3, "rom", "", {"", "FailRequest=get_descriptor,3,gone\n", ""});
  EXPECT_EQ(Run().Value, 0u);
  EXPECT_TRUE(Updated(0));
  EXPECT_TRUE(Untouched(1));
  EXPECT_EQ(Writes(2), 0u);
  EXPECT_TRUE(Untouched(2));
  EXPECT_EQ(USBSetAddress, 0u);
  EXPECT_FALSE(device_.IsOpen);
}

TEST_F(SameIdMode, CableUpsideDownStopsTheSweep) {
  Start(3, 3, "firmware", "", {"", "Cable=0x0F\n", ""});
  EXPECT_EQ(Run().Value, 0u);
  EXPECT_TRUE(bench_.Out.ends_with("    Found Target Device: \n    Please flip the USB-C cable and retry again.\n"))
      << bench_.Out;
  EXPECT_EQ(gPdRec[1].FlipCable, 1u);
  EXPECT_EQ(devices_[0]->Run_Mode(), sim::Mode::Rom);
  EXPECT_EQ(devices_[1]->Run_Mode(), sim::Mode::Firmware);
  EXPECT_EQ(devices_[2]->Run_Mode(), sim::Mode::Firmware);  // the sweep stopped before it
  EXPECT_EQ(Occurrences(bench_.Out, "Same_IDFW_Check_Rom\n"), 0u);
}

TEST_F(SameIdMode, CountRefusesFirmwareAndAFifthDevice) {
  // The ROM-code IDs, but the firmware still runs.
  Start(2, 2, "firmware");
  gPdRec[1].RomPid = kFwPid;
  EXPECT_EQ(Same_IDFW_Check_Rom(device_, 1, 2), 0);
  EXPECT_TRUE(bench_.Out.ends_with("    Still_Find_FW_Mode_Device.\n")) << bench_.Out;
  EXPECT_FALSE(device_.IsOpen);

  Start(5, 4, "rom");
  EXPECT_EQ(Same_IDFW_Check_Rom(device_, 1, 4), 0);
  EXPECT_TRUE(bench_.Out.ends_with("    Get_USB_Set_Address = 0x06\n    Device_Cnt_Over.\n")) << bench_.Out;
  EXPECT_EQ(gSameIdAddresses[4], 6u);
}

// A power cut at an erase or page program of the second device (a sample of them) ends the mode
// with the first device updated and a valid copy, old or new, on the second, and on both nothing
// changed outside the copies; powered again, the same run updates both.
TEST_F(SameIdMode, PowerCutOnTheSecondDevice) {
  PdImageRecipe recipe;
  recipe.Version[2] = 0x33;
  const std::vector<uint8_t> oldImage = Make_PD_Image(recipe);
  const auto prepare = [&] {
    Start(2, 2, "rom");
    for (size_t i = 0; i < 2; ++i) {
      std::vector<uint8_t>& f = devices_[i]->Flash_Bytes(0);
      std::copy(oldImage.begin(), oldImage.end(), f.begin() + kCopy1);
      std::copy(oldImage.begin(), oldImage.end(), f.begin() + kCopy2);
    }
  };
  const auto validCopy = [&](const std::vector<uint8_t>& f) {
    for (uint32_t at : {kCopy1, kCopy2})
      if (Flash_Holds(f, at, oldImage) || Flash_Holds(f, at, image_)) return true;
    return false;
  };
  // The noise that Start put around the copies.
  const auto sameOutsideCopies = [&](size_t i) {
    return Same_Outside(before_[i], devices_[i]->Flash_Bytes(0), {{kCopy1, kCopy1 + 0x8000}, {kCopy2, kCopy2 + 0x8000}});
  };
  prepare();
  ASSERT_EQ(Run().Value, 1u) << bench_.Out;
  const uint32_t operations = devices_[1]->Flash_Operations();
  ASSERT_EQ(operations, 2u * (8 + 0x8000 / 64));
  uint32_t tried = 0;
  for (uint32_t n = 1; n <= operations; n += Powercut_Stride(4)) {
    SCOPED_TRACE(testing::Message() << "power cut at flash operation " << n << " of " << operations);
    ++tried;
    prepare();
    devices_[1]->Set_Power_Cut_At(n);
    ASSERT_EQ(Run().Value, 0u);
    ASSERT_TRUE(Updated(0));
    ASSERT_FALSE(devices_[1]->Present());
    devices_[1]->Set_Power_Cut_At(0);
    devices_[1]->Power_On();
    ASSERT_TRUE(validCopy(devices_[1]->Flash_Bytes(0)));
    ASSERT_TRUE(sameOutsideCopies(0));
    ASSERT_TRUE(sameOutsideCopies(1));

    bench_.Out.clear();
    ASSERT_EQ(Run().Value, 1u) << bench_.Out;
    ASSERT_TRUE(Updated(0));
    ASSERT_TRUE(Updated(1));
    ASSERT_TRUE(sameOutsideCopies(1));
  }
  printf("same-ID mode, second of two devices: %u of %u cut points tried, all survived\n", tried, operations);
}

}  // namespace
