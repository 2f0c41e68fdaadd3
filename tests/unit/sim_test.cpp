// The device simulator: its file, registers, request decoding, SPI NOR flash, SPI master,
// faults, power and flash files, driven through Device::Control as any host would.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "protocol/signed_image_format.h"
#include "protocol/register_map.h"
#include "reference_ecdsa.h"
#include "sim_backend.h"
#include "sim_security.h"
#include "simulator.h"
#include "protocol/spi_command_table.h"
#include "protocol/vendor_requests.h"
#include "win32/win_clock.h"

namespace fs = std::filesystem;
using sim::Device;
using sim::Outcome;

namespace {

// One firmware-mode device with distinct firmware and ROM product IDs and a 256 KiB flash
// (0x40000). Later tests rely on that size for address wrapping and on RomPid 0x0103 after a
// switch to ROM code.
const char* kOneDevice =
    "[Device1]\n"
    "Chip=0x0108\n"
    "Vid=0x3A17\n"
    "Pid=0x0108\n"
    "RomVid=0x3A17\n"
    "RomPid=0x0103\n"
    "FlashSize=0x40000\n";

// Plays the host by building setup packets and handing them straight to Device::Control, with no
// USB stack in between. It holds a reference, so the Device must outlive every Host made from it.
struct Host {
  Device& dev;

  // wLength is taken from the data size, and empty data passes a null pointer. The byte count the
  // device reports is thrown away, so callers see only the Outcome.
  Outcome Out(uint8_t req, uint16_t value, uint16_t index, std::vector<uint8_t> data = {}) {
    usb::SetupPacket s{REQ_TYPE_VENDOR_OUT, req, value, index, static_cast<uint16_t>(data.size())};
    uint32_t got = 0;
    return dev.Control(s, data.empty() ? nullptr : data.data(), &got);
  }
  // The buffer is pre-filled with 0xEE, so bytes the device never wrote would show up. It is then
  // cut to the count the device reports, which leaves it empty after a stall.
  Outcome In(uint8_t req, uint16_t value, uint16_t index, uint16_t length, std::vector<uint8_t>* out) {
    usb::SetupPacket s{REQ_TYPE_VENDOR_IN, req, value, index, length};
    out->assign(length, 0xEE);
    uint32_t got = 0;
    Outcome o = dev.Control(s, out->data(), &got);
    out->resize(got);
    return o;
  }
  // The register address is split between wValue and wIndex, with the sub-command in wValue's low
  // byte. For register 0x1234 the log shows wValue 0x3401 and wIndex 0x0012. Any outcome other
  // than Ok, or an empty reply, gives -1, so callers can compare against byte values directly.
  int ReadReg(uint16_t reg) {
    std::vector<uint8_t> v;
    if (In(REQ_COMMAND, Req_Split_Value(reg, CMD_READ_REG), Req_Split_Index(reg), 1, &v) != Outcome::Ok)
      return -1;
    return v.empty() ? -1 : v[0];
  }
  // Uses the same split as ReadReg with one data byte. Register 0x00F5 written with 0xC0 logs as
  // wValue 0xF502, wIndex 0x0000, data C0.
  Outcome WriteReg(uint16_t reg, uint8_t value) {
    return Out(REQ_COMMAND, Req_Split_Value(reg, CMD_WRITE_REG), Req_Split_Index(reg), {value});
  }
  // Sends a bare SPI opcode in wValue with no data. Opcode 0x06, used throughout, sets the
  // write-enable latch that programs, erases and status writes require.
  Outcome Cmd(uint8_t opcode) { return Out(REQ_SPI_COMMAND, opcode, 0); }
  // Opcode 0x05 reads status register 1, and SPI_OP_READ_STATUS2 reads register 2. A non-Ok
  // outcome gives -1.
  int Status(uint8_t opcode = 0x05) {
    std::vector<uint8_t> v;
    if (In(REQ_SPI_READ_STATUS, opcode, 0, 1, &v) != Outcome::Ok) return -1;
    return v[0];
  }
  // Reads with opcode 0x03 and a 24-bit address split like a register. 0x123456 goes out as wValue
  // 0x5603 and wIndex 0x1234. The outcome is ignored, so a stalled read comes back as an empty
  // vector.
  std::vector<uint8_t> Read(uint32_t address, uint16_t n) {
    std::vector<uint8_t> v;
    In(REQ_SPI_READ, Req_Split_Value(address, 0x03), Req_Split_Index(address), n, &v);
    return v;
  }
  // Page program, opcode 0x02. The device takes at most 64 bytes per request and wraps them inside
  // the 256-byte page.
  Outcome Program(uint32_t address, std::vector<uint8_t> data) {
    return Out(REQ_SPI_PAGE_PROGRAM, Req_Split_Value(address, 0x02), Req_Split_Index(address), data);
  }
  // Opcode 0x20 erases the whole 4 KB sector that holds the address.
  Outcome Erase(uint32_t address) {
    return Out(REQ_SPI_SECTOR_ERASE, Req_Split_Value(address, 0x20), Req_Split_Index(address));
  }
  // The new value goes in wValue's high byte and the write opcode in its low byte. The default
  // opcode 0x01 writes status register 1.
  Outcome WriteStatus(uint8_t value, uint8_t opcode = 0x01) {
    return Out(REQ_SPI_WRITE_STATUS, static_cast<uint16_t>(value << 8 | opcode), 0);
  }
  // Waits out whatever the flash is doing, as the host's polls would.
  void Settle() { Sleep(30000); }
};

// Each test runs on the virtual clock in a directory of its own that holds its flash and log
// files.
class SimTest : public ::testing::Test {
 protected:
  // With the virtual clock, Sleep, request costs and the flash's busy times all advance one
  // counter. Tests can step that counter to the microsecond instead of waiting.
  void SetUp() override {
    Clock_Set_Virtual(true);
    // The gtest random seed and the test name make the directory unique per test and run.
    // remove_all clears whatever an earlier run with the same seed left behind.
    dir_ = fs::temp_directory_path() /
           ("kestrivon_sim_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Removes the flash files and logs that the simulator wrote or saved at its destruction.
  void TearDown() override { fs::remove_all(dir_); }

  // Relative flash and log file names resolve against dir_. On a parse error the message is
  // reported through EXPECT, and a null pointer is returned, so callers either ASSERT on it or
  // fail at the dereference.
  std::unique_ptr<sim::Simulator> Load(const std::string& text) {
    std::string error;
    auto s = sim::Simulator::Load_Text(text, dir_.string(), &error);
    EXPECT_TRUE(s) << error;
    return s;
  }
  // Reads the whole file as bytes. A file that does not exist gives an empty vector.
  std::vector<uint8_t> File(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Writes the bytes, replacing any earlier file of that name.
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Set afresh in SetUp. Every file the simulator opens in a test lives under it.
  fs::path dir_;
};

// ---- the simulator file ----------------------------------------------------------------------

TEST_F(SimTest, FileKeysBuildTheDevicesInOrder) {
  // ';' starts a comment, both on its own line and after a value. Sections are devices in file
  // order, and keys the second section leaves out take their defaults.
  auto s = Load(
      "; bench setup\n"
      "[Device1]\n"
      "Chip=0x0103      ; chip model\n"
      "Vid=0x3A17\nPid=0x0103\nRomVid=0x3A17\nRomPid=0x0100\n"
      "Mode=rom\nAddress=0x15\nLocation=Port_#0004.Hub_#0002\nBcdDevice=0x0210\n"
      "Flash=dev1.bin\nFlashSize=0x80000\nFlash2Size=0x10000\n"
      "\n[Device2]\nVid=0x1234\nPid=0x5678\nOpenable=0\nDriver=other\nInstance=ABC123\n");
  // Two sections give two devices, At(0) and At(1), in the order they appear.
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Count(), 2u);
  Device& a = s->At(0);
  // Mode=rom makes the device start in ROM code, so its current PID is RomPid and not Pid.
  EXPECT_EQ(a.Run_Mode(), sim::Mode::Rom);
  EXPECT_EQ(a.Current_Pid(), 0x0100);
  EXPECT_EQ(a.Address(), 0x15);
  EXPECT_EQ(a.Location(), "Port_#0004.Hub_#0002");
  EXPECT_EQ(a.Flash_Bytes(0).size(), 0x80000u);
  EXPECT_EQ(a.Flash_Bytes(1).size(), 0x10000u);
  EXPECT_EQ(File("dev1.bin").size(), 0x80000u);  // created blank at start
  EXPECT_EQ(File("dev1.bin")[0x7FFFF], 0xFF);
  Device& b = s->At(1);
  EXPECT_EQ(b.Config().RomVid, 0x1234);  // ROM IDs default to the firmware IDs
  EXPECT_FALSE(b.Config().Openable);
  EXPECT_FALSE(b.Config().WinUsb);
  EXPECT_FALSE(b.Has_Flash(1));
  // The second section has no Location key, and this is the location it is expected to get.
  EXPECT_EQ(b.Location(), "Port_#0002.Hub_#0001");
  // The path is built from the lowercase VID and PID and the Instance, followed by the standard
  // Windows USB device interface GUID. The instance ID uses uppercase.
  EXPECT_EQ(b.Interface_Path(), u"\\\\?\\usb#vid_1234&pid_5678#ABC123#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  EXPECT_EQ(b.Instance_Id(), u"USB\\VID_1234&PID_5678\\ABC123");
}

// Every message starts with the line where the problem is found. A section-wide check reports the
// line that ends the section, meaning the next header or the last line. Keys match without regard
// to case, so "vid" after "Vid" counts as given twice.
TEST_F(SimTest, FileErrorsNameTheLine) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"Vid=1\n", "line 1: key outside a device section"},
      {"[D]\nVid=0x3A17\nPid=1\nColour=red\n", "line 4: unknown key Colour"},
      {"[D]\nVid=0x13A17\n", "line 2: Vid: not a number up to 65535"},
      {"[D]\nVid=1\nvid=2\n", "line 3: key vid given twice"},
      {"[D]\nVid=1\n[E]\nVid=1\nPid=1\n", "line 3: [D] needs Vid and Pid"},
      {"[D]\nVid=1\nPid=1\nMode=boot\n", "line 4: Mode: firmware or rom"},
      {"[D]\nVid=1\nPid=1\nAddress=0\n", "line 4: Address: 1 to 127"},
      {"[D]\nVid=1\nPid=1\nFailRequest=spi_read,0\n", "line 4: FailRequest: n counts from 1 (spi_read,0)"},
      {"[D]\nVid=1\nPid=1\nFailRequest=spi_reed,2\n", "line 4: FailRequest: kind,n[,stall|timeout|gone|stop] (spi_reed,2)"},
      {"[D]\nVid=1\nPid=1\nFailRequest=spi_read,2,later\n", "line 4: FailRequest: stall, timeout, gone or stop (spi_read,2,later)"},
      {"[D]\nVid=1\nPid=1\nInstance=a#b\n", "line 4: Instance: no '#', '\\', '/' or blanks"},
      {"[D]\nVid=1\nPid=1\nPortPath=1-2..1\n", "line 4: PortPath: <bus>-<port>[.<port>...], numbers 1 to 9999, at most 7 ports"},
      {"[D]\nVid=1\nPid=1\nPortPath=1\n", "line 4: PortPath: <bus>-<port>[.<port>...], numbers 1 to 9999, at most 7 ports"},
      {"[D]\nVid=1\nPid=1\nPortPath=1-1.2.3.4.5.6.7.8\n", "line 4: PortPath: <bus>-<port>[.<port>...], numbers 1 to 9999, at most 7 ports"},
      {"[D]\nVid=1\nPid=1\nCorruptRead=0x10,0\n", "line 4: CorruptRead: the mask must not be 0"},
      {"[D\n", "line 1: bad section line"},
      {"[D]\nVid=1\nPid=1\nFlashSize=0x90\n", "line 4: FlashSize: a power of two from 4 KiB to 16 MiB"},
      {"[D]\nVid=1\nPid=1\nFlash2Size=0x3000\n", "line 4: Flash2Size: a power of two from 4 KiB to 16 MiB"},
      {"[D]\nVid=1\nPid=1\nPlugged=0\nPlugAfter=0\n", "line 5: PlugAfter: seconds from 1 to 86400"},
      {"[D]\nVid=1\nPid=1\nUnplugAfter=86401\n", "line 4: UnplugAfter: not a number up to 86400"},
      {"[D]\nVid=1\nPid=1\nPlugAfter=5\n[E]\nVid=2\nPid=2\n",
       "line 5: [D] PlugAfter needs the device unplugged by then (Plugged=0, or an earlier UnplugAfter)"},
      {"[D]\nVid=1\nPid=1\nUnplugAfter=5\nPlugAfter=3\n",
       "line 5: [D] PlugAfter needs the device unplugged by then (Plugged=0, or an earlier UnplugAfter)"},
      {"[D]\nVid=1\nPid=1\nPlugged=0\nUnplugAfter=5\n",
       "line 5: [D] UnplugAfter needs the device plugged in by then (Plugged=1, or an earlier PlugAfter)"},
      {"[D]\nVid=1\nPid=1\nPlugged=0\nPlugAfter=4\nUnplugAfter=4\n",
       "line 6: [D] PlugAfter and UnplugAfter at the same second"},
      // Only a device that runs the exchange is locked: the line of LockedRefuses, wherever the
      // section ends and whether UnlockClient is missing or 0.
      {"[D]\nVid=1\nLockedRefuses=reset\nPid=1\n[E]\nVid=2\nPid=2\n", "line 3: LockedRefuses needs UnlockClient"},
      {"[D]\nVid=1\nPid=1\nLockedRefuses=erase\nUnlockClient=0\n", "line 4: LockedRefuses needs UnlockClient"},
  };
  // Calls the parser directly with an empty base directory, since none of these texts gets as far
  // as opening a file.
  for (const Case& c : cases) {
    std::vector<sim::DeviceConfig> out;
    std::string error;
    EXPECT_FALSE(sim::Parse_Sim_Text(c.text, "", &out, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// A device of the file plugged in and unplugged at its times on the clock, with nobody asking
// anything (the simulator's timer), in time order whatever the order of the keys.
TEST_F(SimTest, TimedPlugAndUnplugFollowTheClock) {
  // Each case lists its changes in time order, while the keys in its text may appear in another
  // order.
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::pair<uint64_t, bool>> changes;  // second, arrived
  } cases[] = {
      {"arrives, then leaves", "Plugged=0\nPlugAfter=2\nUnplugAfter=5\n", {{2, true}, {5, false}}},
      {"leaves, then comes back", "PlugAfter=3\nUnplugAfter=1\n", {{1, false}, {3, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex lock;
    std::vector<std::pair<uint64_t, bool>> seen;
    // The expected seconds are counted from the clock's start, so the virtual clock is set again
    // for each case.
    Clock_Set_Virtual(true);
    auto s = Load("[D]\nVid=1\nPid=1\n" + c.keys);
    ASSERT_TRUE(s);
    Device& d = s->At(0);
    // The device starts in the state opposite to its first change.
    const bool startsPlugged = !c.changes.front().second;
    EXPECT_EQ(d.Present(), startsPlugged);
    // The listener runs on the simulator's timer thread, so `seen` is only touched under the
    // mutex.
    d.Add_Presence_Listener([&](Device&, bool arrived) {
      std::lock_guard<std::mutex> g(lock);
      seen.emplace_back(Clock_Now_Us() / 1000000, arrived);
    });
    auto seen_count = [&]() {
      std::lock_guard<std::mutex> g(lock);
      return seen.size();
    };
    uint64_t second = 0;
    // For "arrives, then leaves" the first pass sleeps 1999 ms, checks, then sleeps 1 ms to reach
    // 2 s. The second pass sleeps 2999 ms to stop just short of 5 s.
    for (size_t i = 0; i < c.changes.size(); ++i) {
      // Just before its time nothing changes.
      Sleep(static_cast<DWORD>((c.changes[i].first - second) * 1000 - 1));
      // Real time for the timer thread to act, so that a change made too early would be caught
      // before the check.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(seen_count(), i);
      // This millisecond brings the virtual clock exactly to the due second.
      Sleep(1);
      second = c.changes[i].first;
      // The bound only keeps a missing change from hanging the test.
      for (int wait = 0; wait < 2500 && seen_count() == i; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(seen_count(), i + 1);
      EXPECT_EQ(d.Present(), c.changes[i].second);
    }
    // Compares the whole sequence, including the second each change was seen, against the list.
    EXPECT_EQ(seen, c.changes);
  }
}

// Changes due at the same moment, of several devices, all take place at the first look after
// it: a program that looks then sees every one.
TEST_F(SimTest, ChangesDueTogetherAllTakePlaceAtOneLook) {
  // Three devices are each due to change at second 2, A and C arriving and B leaving.
  auto s = Load("[A]\nVid=1\nPid=1\nPlugged=0\nPlugAfter=2\n[B]\nVid=2\nPid=2\nUnplugAfter=2\n"
                "[C]\nVid=3\nPid=3\nPlugged=0\nPlugAfter=2\n");
  ASSERT_TRUE(s);
  // Held here, the lock keeps the simulator's timer from looking in between.
  std::lock_guard<std::recursive_mutex> held(s->Lock());
  // The clock reaches the due moment while the timer is kept out, so nothing has run yet.
  Sleep(2000);
  // A single call runs every event that is due, for all three devices.
  s->Run_Due_Events();
  EXPECT_TRUE(s->At(0).Present());
  EXPECT_FALSE(s->At(1).Present());
  EXPECT_TRUE(s->At(2).Present());
}

// Three files are written first: one shorter than its flash, one that sets the flash size, and one
// larger than the flash it is given.
TEST_F(SimTest, FlashFileSizeRules) {
  Put("small.bin", {0x11, 0x22});
  Put("exact.bin", std::vector<uint8_t>(0x8000, 0x5A));
  // At 0x2000 bytes this file is twice the FlashSize of 0x1000 that the C section gives it.
  Put("big.bin", std::vector<uint8_t>(0x2000, 0));
  auto s = Load("[A]\nVid=1\nPid=1\nFlash=small.bin\nFlashSize=0x1000\n"
                "[B]\nVid=1\nPid=2\nFlash=exact.bin\n");
  ASSERT_TRUE(s);
  std::vector<uint8_t>& a = s->At(0).Flash_Bytes();
  EXPECT_EQ(a.size(), 0x1000u);
  EXPECT_EQ(a[0], 0x11);
  EXPECT_EQ(a[2], 0xFF);  // a short file is the start of the flash, the rest blank
  // The short file is grown on disk to the full flash size, padded blank.
  EXPECT_EQ(File("small.bin").size(), 0x1000u);
  EXPECT_EQ(s->At(1).Flash_Bytes().size(), 0x8000u);  // no FlashSize: the file's size

  std::string error;
  EXPECT_FALSE(sim::Simulator::Load_Text("[C]\nVid=1\nPid=1\nFlash=big.bin\nFlashSize=0x1000\n", dir_.string(), &error));
  EXPECT_NE(error.find("is larger than the flash"), std::string::npos) << error;
  EXPECT_EQ(File("big.bin").size(), 0x2000u);  // untouched
  // 0x3000 is not a power of two, so this fails before any file is involved.
  EXPECT_FALSE(sim::Simulator::Load_Text("[C]\nVid=1\nPid=1\nFlashSize=0x3000\n", "", &error));
  EXPECT_NE(error.find("power of two"), std::string::npos) << error;
}

// The request log goes to its file at every save, whole and in the log's own text.
TEST_F(SimTest, RequestLogFileTakesTheLogAtEachSave) {
  // RequestLog names a file under the base directory that receives the request log.
  auto s = Load("[A]\nVid=1\nPid=1\nFlashSize=0x1000\nRequestLog=requests.log\n");
  ASSERT_TRUE(s);
  Host h{s->At(0)};
  // With no Chip key the chip-mode register reads 0x70.
  EXPECT_EQ(h.ReadReg(REG_CHIP_MODE), 0x70);
  EXPECT_EQ(h.Cmd(0x06), Outcome::Ok);
  ASSERT_TRUE(s->Save());
  const std::vector<uint8_t> first = File("requests.log");
  // Each line holds the request name, bmRequestType, bRequest, wValue, wIndex and wLength in hex.
  // Data follows after "<" for bytes sent to the host and after ">" for bytes received.
  const std::string expected = "read_reg C0 E0 1801 0000 0001 < 70\nspi_command 40 D4 0006 0000 0000\n";
  EXPECT_EQ(std::string(first.begin(), first.end()), expected);
  EXPECT_EQ(h.Cmd(0x04), Outcome::Ok);
  // Destroying the simulator saves again, and the file then holds the whole log, both earlier
  // lines and the new one.
  s.reset();
  const std::vector<uint8_t> last = File("requests.log");
  EXPECT_EQ(std::string(last.begin(), last.end()), expected + "spi_command 40 D4 0004 0000 0000\n");
}

// ---- registers and requests ------------------------------------------------------------------

TEST_F(SimTest, ChipModeAndIdentificationRegisters) {
  // Each chip value sets the chip-mode byte and the three extended identification registers. A
  // ChipMode key overrides the chip's own mode byte.
  struct Case {
    const char* keys;
    int mode, hi, lo, ver;
  } cases[] = {
      {"Chip=0x0100", 0x00, 0, 0, 0},        {"Chip=0x0102", 0x10, 0, 0, 0},
      {"Chip=0x0103", 0x70, 0, 0, 0},        {"Chip=0x0107", 0xC0, 0, 0, 0},
      {"Chip=0x0108\nChipVersion=0x12", 0xFF, 0x35, 0x96, 0x12},
      {"Chip=0x0109", 0xFF, 0x36, 0x01, 0},  {"Chip=0x010A", 0xFF, 0x01, 0x0A, 0},
      {"Chip=0x0103\nChipMode=0x81", 0x81, 0, 0, 0},
  };
  // A fresh simulator for each case, so the registers of one chip never leak into the next.
  for (const Case& c : cases) {
    auto s = Load(std::string("[D]\nVid=1\nPid=1\n") + c.keys + "\n");
    Host h{s->At(0)};
    EXPECT_EQ(h.ReadReg(REG_CHIP_MODE), c.mode) << c.keys;
    EXPECT_EQ(h.ReadReg(REG_EXT_ID_HIGH), c.hi) << c.keys;
    EXPECT_EQ(h.ReadReg(REG_EXT_ID_LOW), c.lo) << c.keys;
    EXPECT_EQ(h.ReadReg(REG_EXT_ID_VERSION), c.ver) << c.keys;
  }
}

// F runs firmware at address 9, and R runs ROM code at its default address.
TEST_F(SimTest, RunStateAddressAndReadOnlyRegisters) {
  auto s = Load("[F]\nVid=1\nPid=1\nAddress=9\n[R]\nVid=1\nPid=2\nMode=rom\n");
  Host fw{s->At(0)}, rom{s->At(1)};
  EXPECT_EQ(fw.ReadReg(REG_RUN_STATE), 0x80);
  EXPECT_EQ(rom.ReadReg(REG_RUN_STATE), 0x00);
  EXPECT_EQ(fw.ReadReg(REG_USB_ADDRESS), 9);
  EXPECT_EQ(rom.ReadReg(REG_USB_ADDRESS), 3);  // default: 1 + position
  // Bit 7 tells the code that runs; the host cannot change it, nor the identity registers.
  EXPECT_EQ(rom.WriteReg(REG_RUN_STATE, 0x81), Outcome::Ok);
  // Bit 7 is ignored on write while the low bits are kept: 0x81 written in ROM code reads back as
  // 0x01.
  EXPECT_EQ(rom.ReadReg(REG_RUN_STATE), 0x01);
  EXPECT_EQ(fw.WriteReg(REG_RUN_STATE, 0x00), Outcome::Ok);
  // In firmware, writing 0 leaves bit 7 set, so the register still reads 0x80.
  EXPECT_EQ(fw.ReadReg(REG_RUN_STATE), 0x80);
  // These writes are accepted, since their outcome is not checked, but the values stay as they
  // were.
  for (uint16_t reg : {REG_CHIP_MODE, REG_USB_ADDRESS, REG_EXT_ID_HIGH}) {
    int before = fw.ReadReg(reg);
    fw.WriteReg(reg, 0x5A);
    EXPECT_EQ(fw.ReadReg(reg), before) << reg;
  }
  // An ordinary register keeps what is written; its split is low byte in wValue's high byte.
  EXPECT_EQ(fw.Out(REQ_COMMAND, 0x3402, 0x0012, {0xA5}), Outcome::Ok);
  EXPECT_EQ(s->At(0).Reg(0x1234), 0xA5);
  EXPECT_EQ(fw.ReadReg(0x1234), 0xA5);
}

// The register address's high byte, 0x0A, goes in wIndex. An ascending block fills upward from the
// address, and a descending one fills downward, so 0x0A10 takes 7 and 0x0A0F takes 8.
TEST_F(SimTest, BlockRequestsAscendAndDescend) {
  auto s = Load(kOneDevice);
  Device& d = s->At(0);
  Host h{d};
  ASSERT_EQ(h.Out(REQ_COMMAND, Req_Split_Value(0x0A00, CMD_WRITE_BLOCK), 0x0A, {1, 2, 3}), Outcome::Ok);
  EXPECT_EQ(d.Reg(0x0A00), 1);
  EXPECT_EQ(d.Reg(0x0A02), 3);
  ASSERT_EQ(h.Out(REQ_COMMAND, Req_Split_Value(0x0A10, CMD_WRITE_BLOCK_DESC), 0x0A, {7, 8}), Outcome::Ok);
  EXPECT_EQ(d.Reg(0x0A10), 7);
  EXPECT_EQ(d.Reg(0x0A0F), 8);
  std::vector<uint8_t> v;
  ASSERT_EQ(h.In(REQ_COMMAND, Req_Split_Value(0x0A00, CMD_READ_BLOCK), 0x0A, 3, &v), Outcome::Ok);
  EXPECT_EQ(v, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(h.In(REQ_COMMAND, Req_Split_Value(0x0A10, CMD_READ_BLOCK_DESC), 0x0A, 2, &v), Outcome::Ok);
  EXPECT_EQ(v, (std::vector<uint8_t>{7, 8}));
  // A zero-length block read succeeds and returns nothing.
  EXPECT_EQ(h.In(REQ_COMMAND, Req_Split_Value(0x0A00, CMD_READ_BLOCK), 0x0A, 0, &v), Outcome::Ok);
  EXPECT_TRUE(v.empty());
  // A 33-byte block stalls in both directions, while the 3- and 2-byte blocks above pass.
  EXPECT_EQ(h.In(REQ_COMMAND, Req_Split_Value(0x0A00, CMD_READ_BLOCK), 0x0A, 33, &v), Outcome::Stall);
  EXPECT_EQ(h.Out(REQ_COMMAND, Req_Split_Value(0x0A00, CMD_WRITE_BLOCK), 0x0A, std::vector<uint8_t>(33)),
            Outcome::Stall);
}

// Each case is a request the device does not serve, whether because of a wrong direction, an
// unknown code or an unknown sub-command.
TEST_F(SimTest, UnknownRequestsStall) {
  auto s = Load(kOneDevice);
  Device& d = s->At(0);
  struct Case {
    uint8_t type, req;
    uint16_t value, length;
  } cases[] = {
      {0xC0, 0x99, 0, 1},       // no such request
      {0x40, REQ_SPI_READ, 0x0003, 0},  // a read sent as OUT
      {0xC0, VDR_CMD_RESET_TO_ROM, 0, 0},  // a device command sent as IN
      {0xC0, REQ_COMMAND, 0x0010, 1},   // no such sub-command
      {0x40, REQ_COMMAND, 0x0107, 8},   // security commands carry no register
      {0xC0, REQ_PD_VERSION, 0x0002, 4},
      {0x21, 0x00, 0, 0},       // class request
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(c.length, 0);
    // got starts at 99 to prove that a stalling Control sets it to 0.
    uint32_t got = 99;
    usb::SetupPacket p{c.type, c.req, c.value, 0, c.length};
    EXPECT_EQ(d.Control(p, buf.data(), &got), Outcome::Stall) << int(c.type) << " " << int(c.req);
    EXPECT_EQ(got, 0u);
  }
  // Stalled requests are still logged, one entry per case. A request with no known name is logged
  // as "unknown".
  auto log = d.Log();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(sim::Log_Text(log[0]), "unknown C0 99 0000 0000 0001 STALL");
}

TEST_F(SimTest, RequestLogCompactText) {
  auto s = Load(kOneDevice);
  Device& d = s->At(0);
  Host h{d};
  // 0x123456 & 0x3FFFF is 0x23456. The read of 0x123456 below lands on this byte because addresses
  // wrap at the 256 KiB size.
  d.Flash_Bytes()[0x123456 & 0x3FFFF] = 0x42;
  // Log entries carry the virtual time, so the first one is stamped 7000 µs.
  Sleep(7);
  h.ReadReg(0x1234);
  h.WriteReg(0x00F5, 0xC0);
  h.Read(0x123456, 2);
  h.Cmd(0x06);
  uint8_t desc[18];
  uint32_t got = 0;
  // A standard GET_DESCRIPTOR request for the device descriptor is answered and logged with its
  // reply bytes, like the vendor requests.
  d.Control({0x80, 0x06, 0x0100, 0, 18}, desc, &got);
  EXPECT_EQ(d.Log_Text(),
            "read_reg C0 E0 3401 0012 0001 < 00\n"
            "write_reg 40 E0 F502 0000 0001 > C0\n"
            "spi_read C0 C4 5603 1234 0002 < 42 FF\n"
            "spi_command 40 D4 0006 0000 0000\n"
            "get_descriptor 80 06 0100 0000 0012 < 12 01 01 02 11 00 00 40 17 3A 08 01 00 01 01 02 00 01\n");
  EXPECT_EQ(d.Log()[0].TimeUs, 7000u);
  d.Clear_Log();
  EXPECT_EQ(d.Log_Text(), "");
}

// ---- the SPI NOR flash -------------------------------------------------------------------------

TEST_F(SimTest, NorProgramClearsBitsEraseSetsFF) {
  // Each program or erase is preceded by a write enable, because the latch clears once the
  // operation ends.
  auto s = Load(kOneDevice);
  Host h{s->At(0)};
  std::vector<uint8_t>& f = s->At(0).Flash_Bytes();
  h.Cmd(0x06);
  ASSERT_EQ(h.Program(0x1000, {0xF0, 0x0F, 0x55}), Outcome::Ok);
  h.Settle();
  h.Cmd(0x06);
  // Programming ANDs into the flash: 0xF0 then 0x3C leaves 0x30, and 0xFF leaves 0x0F and 0x55 as
  // they were.
  h.Program(0x1000, {0x3C, 0xFF, 0xFF});  // programming again only clears bits
  h.Settle();
  EXPECT_EQ(h.Read(0x1000, 4), (std::vector<uint8_t>{0x30, 0x0F, 0x55, 0xFF}));
  // The latch was cleared by the previous program, so this request is accepted and ignored.
  h.Program(0x1003, {0x00});  // no write enable: nothing happens
  h.Settle();
  EXPECT_EQ(f[0x1003], 0xFF);
  // The bytes just below and just above the sector are zeroed to show that the erase stays inside
  // 0x1000 to 0x1FFF.
  f[0x0FFF] = 0x00;
  f[0x2000] = 0x00;
  h.Cmd(0x06);
  ASSERT_EQ(h.Erase(0x1ABC), Outcome::Ok);  // the 4 KB sector around the address
  h.Settle();
  EXPECT_EQ(std::count(f.begin() + 0x1000, f.begin() + 0x2000, 0xFF), 0x1000);
  EXPECT_EQ(f[0x0FFF], 0x00);
  EXPECT_EQ(f[0x2000], 0x00);
}

TEST_F(SimTest, AddressesWrapAtTheSizeAndPagesWrapInside) {
  auto s = Load(kOneDevice);  // 256 KB
  Host h{s->At(0)};
  std::vector<uint8_t>& f = s->At(0).Flash_Bytes();
  f[0x00000] = 0x12;
  f[0x3FFFF] = 0x34;
  // A read that runs past 0x3FFFF continues at 0.
  EXPECT_EQ(h.Read(0x3FFFF, 2), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(h.Read(0x40000, 1), (std::vector<uint8_t>{0x12}));  // the mirror the size check finds
  // 0x60000 mod 0x40000 is 0x20000.
  EXPECT_EQ(h.Read(0x60000, 1), h.Read(0x20000, 1));
  h.Cmd(0x06);
  // Four bytes starting at 0x100FE fill 0x100FE and 0x100FF, then wrap to 0x10000 and 0x10001 in
  // the same page. 0x10100 stays blank.
  h.Program(0x100FE, {1, 2, 3, 4});
  h.Settle();
  EXPECT_EQ(f[0x100FE], 1);
  EXPECT_EQ(f[0x100FF], 2);
  EXPECT_EQ(f[0x10000], 3);  // back to the start of the 256-byte page
  EXPECT_EQ(f[0x10100], 0xFF);
  EXPECT_EQ(h.Program(0, std::vector<uint8_t>(65, 0)), Outcome::Stall);  // at most 64 a request
}

TEST_F(SimTest, BusyAndWriteEnableInStatusInVirtualTime) {
  auto s = Load(kOneDevice);
  Host h{s->At(0)};
  // Fresh flash has no latch and no busy bit set.
  EXPECT_EQ(h.Status(), 0x00);
  h.Cmd(0x06);
  EXPECT_EQ(h.Status(), SPI_STATUS_WEL);
  h.Cmd(SPI_OP_WRITE_DISABLE);
  EXPECT_EQ(h.Status(), 0x00);

  // Each case starts one flash operation and gives how long the status stays busy afterwards.
  struct Case {
    const char* what;
    uint64_t busy_us;
    std::function<void()> start;
  } cases[] = {
      {"page program", sim::FLASH_PAGE_PROGRAM_US, [&] { h.Program(0, {0}); }},
      {"sector erase", sim::FLASH_SECTOR_ERASE_US, [&] { h.Erase(0); }},
      {"write status", sim::FLASH_WRITE_STATUS_US, [&] { h.WriteStatus(0x00); }},
      {"chip erase", sim::FLASH_CHIP_ERASE_BASE_US + sim::FLASH_CHIP_ERASE_PER_MB_US / 4,
       [&] { h.Out(REQ_SPI_CHIP_ERASE, 0xC7, 0); }},
  };
  for (const Case& c : cases) {
    h.Cmd(0x06);
    // Taken before the request, so the busy time also covers the microseconds the request itself
    // costs.
    uint64_t start = Clock_Now_Us();
    c.start();
    EXPECT_EQ(h.Status(), SPI_STATUS_BUSY | SPI_STATUS_WEL) << c.what;
    EXPECT_EQ(h.Read(0, 1), (std::vector<uint8_t>{0xFF})) << c.what;  // busy: not listening
    // Brings the clock to one microsecond before the end: start plus busy, less the time already
    // spent, less 1.
    Clock_Charge_Us(start + c.busy_us - Clock_Now_Us() - 1);
    EXPECT_EQ(h.Status() & SPI_STATUS_BUSY, SPI_STATUS_BUSY) << c.what;
    // That last microsecond ends the operation, and the write-enable latch goes with it.
    Clock_Charge_Us(1);
    EXPECT_EQ(h.Status(), 0x00) << c.what;  // done, latch cleared
  }
  EXPECT_EQ(s->At(0).Flash_Bytes()[0], 0xFF);  // the chip erase came last
  // The host's pauses outlast the busy times.
  EXPECT_LT(sim::FLASH_PAGE_PROGRAM_US, 5000u);
  EXPECT_LT(sim::FLASH_SECTOR_ERASE_US, 500000u);
}

TEST_F(SimTest, ProtectBitsGuardTheirRange) {
  struct Case {
    uint8_t sr1, sr2;
    uint32_t address;
    bool blocked;
  } cases[] = {
      {0x1C, 0x00, 0x00000, true},   // BP=7: everything
      {0x04, 0x00, 0x3F000, true},   // BP=1: the top 1/64 (4 KB of 256 KB)
      {0x04, 0x00, 0x3E000, false},
      {0x18, 0x00, 0x20000, true},   // BP=6: the upper half
      {0x18, 0x00, 0x1F000, false},
      {0x38, 0x00, 0x00000, true},   // TB: the lower half instead
      {0x38, 0x00, 0x20000, false},
      {0x18, 0x40, 0x1F000, true},   // CMP inverts the range
      {0x18, 0x40, 0x20000, false},
      {0x00, 0x40, 0x10000, true},   // CMP with nothing guarded guards everything
  };
  for (const Case& c : cases) {
    // std::to_string gives decimal text, which the FlashStatus keys accept as they accept hex.
    auto s = Load(std::string(kOneDevice) + "FlashStatus1=" + std::to_string(c.sr1) +
                  "\nFlashStatus2=" + std::to_string(c.sr2) + "\n");
    Host h{s->At(0)};
    std::vector<uint8_t>& f = s->At(0).Flash_Bytes();
    SCOPED_TRACE(testing::Message() << "sr1 " << int(c.sr1) << " sr2 " << int(c.sr2) << " at " << c.address);
    h.Cmd(0x06);
    h.Program(c.address, {0x00});
    h.Settle();
    EXPECT_EQ(f[c.address], c.blocked ? 0xFF : 0x00);
    // One byte in the same sector is zeroed, so a refused erase shows as the 0 staying put.
    f[c.address + 0x10] = 0x00;
    h.Cmd(0x06);
    h.Erase(c.address + 0x10);
    h.Settle();
    EXPECT_EQ(f[c.address + 0x10], c.blocked ? 0x00 : 0xFF);
    // The latch is cleared whether the operation ran or was refused.
    EXPECT_EQ(h.Status() & SPI_STATUS_WEL, 0);
  }
}

TEST_F(SimTest, ProgramIntoGuardedRangeChangesNothing) {
  // With 0x1C the protect bits are all set, so the whole flash is guarded.
  auto s = Load(std::string(kOneDevice) + "FlashStatus1=0x1C\n");
  Host h{s->At(0)};
  std::vector<uint8_t>& f = s->At(0).Flash_Bytes();
  h.Cmd(0x06);
  h.Program(0x100, {0x00});
  h.Cmd(0x06);
  h.Out(REQ_SPI_CHIP_ERASE, 0xC7, 0);
  // Set after the chip erase request, so an erase that had gone ahead would have wiped this byte
  // by the time Settle returns.
  f[0x200] = 0x11;
  h.Settle();
  EXPECT_EQ(f[0x100], 0xFF);
  EXPECT_EQ(f[0x200], 0x11);
  // The refused operations leave only the protect bits set, with no busy bit and no latch.
  EXPECT_EQ(h.Status(), 0x1C);
  // Writing the status register to 0 lifts the guard; it needs a write enable (or 0x50) first.
  h.WriteStatus(0x00);
  h.Settle();
  EXPECT_EQ(h.Status(), 0x1C);
  // The volatile status-register write enable lets the status write through, as 0x06 would.
  h.Cmd(SPI_OP_VOLATILE_SR_WRITE_ENABLE);
  h.WriteStatus(0x00);
  h.Settle();
  EXPECT_EQ(h.Status(), 0x00);
  h.Cmd(0x06);
  h.Program(0x100, {0x00});
  h.Settle();
  EXPECT_EQ(f[0x100], 0x00);
}

TEST_F(SimTest, StatusRegisterTwo) {
  // FlashStatus2 presets status register 2, which is read back through its own opcode.
  auto s = Load(std::string(kOneDevice) + "FlashStatus2=0x42\n");
  Host h{s->At(0)};
  EXPECT_EQ(h.Status(SPI_OP_READ_STATUS2), 0x42);
  h.Cmd(0x06);
  h.WriteStatus(0x08, SPI_OP_WRITE_STATUS2);  // a lock bit
  h.Settle();
  EXPECT_EQ(h.Status(SPI_OP_READ_STATUS2), 0x08);
  h.Cmd(0x06);
  h.WriteStatus(0x00, SPI_OP_WRITE_STATUS2);  // lock bits are one-time: they stay
  h.Settle();
  EXPECT_EQ(h.Status(SPI_OP_READ_STATUS2), 0x08);
}

TEST_F(SimTest, SecondPortTakesSpiRequestsWhenSelected) {
  // D has a second flash on port 1 kept in two.bin, while E has none.
  auto s = Load("[D]\nVid=1\nPid=1\nFlashSize=0x1000\nFlash2=two.bin\nFlash2Size=0x2000\n[E]\nVid=1\nPid=2\n");
  Device& d = s->At(0);
  Host h{d};
  d.Flash_Bytes(0)[0] = 0x11;
  d.Flash_Bytes(1)[0] = 0x22;
  EXPECT_EQ(h.Read(0, 1)[0], 0x11);
  // From here on, SPI requests go to the flash on port 1.
  h.WriteReg(REG_SPI_PORT_SELECT, 1);
  EXPECT_EQ(h.Read(0, 1)[0], 0x22);
  h.Cmd(0x06);
  // The write enable and the program both reach the flash on port 1.
  h.Program(1, {0x33});
  h.Settle();
  h.WriteReg(REG_SPI_PORT_SELECT, 0);
  EXPECT_EQ(d.Flash_Bytes(1)[1], 0x33);
  EXPECT_EQ(d.Flash_Bytes(0)[1], 0xFF);
  // Destroying the simulator saves the second flash to its file.
  s.reset();
  EXPECT_EQ(File("two.bin")[1], 0x33);
  // Nothing on the second port: the data line reads high.
  auto t = Load("[D]\nVid=1\nPid=1\n");
  Host g{t->At(0)};
  g.WriteReg(REG_SPI_PORT_SELECT, 1);
  EXPECT_EQ(g.Read(0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

// The host's byte-by-byte read through the chip's own SPI master.
std::vector<uint8_t> Master_Read(Host& h, uint32_t address, int n) {
  // Sets the SPI master enable bit while keeping the register's other bits.
  h.WriteReg(REG_RUN_STATE, static_cast<uint8_t>(h.ReadReg(REG_RUN_STATE) | RUN_STATE_SPIM_ENABLE));
  h.WriteReg(REG_SPIM_MODE, SPIM_MODE_IDLE);
  // Idle first, then command mode. The four bytes that follow go out as the read command and its
  // address.
  h.WriteReg(REG_SPIM_MODE, SPIM_MODE_COMMAND);
  // Opcode 0x03, then the address high byte first: 0x14FFF0 is sent as 0x14, 0xFF, 0xF0.
  for (uint8_t b : {uint8_t{0x03}, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)}) {
    h.WriteReg(REG_SPIM_DATA, b);
    // Each byte is clocked by setting the start bit in a read-modify-write of the control
    // register.
    h.WriteReg(REG_SPIM_CTRL, static_cast<uint8_t>(h.ReadReg(REG_SPIM_CTRL) | SPIM_CTRL_START));
    // A cycle finishes within the register write, so busy is already clear when read back.
    EXPECT_EQ(h.ReadReg(REG_SPIM_STATUS) & SPIM_STATUS_BUSY, 0);
  }
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    // In data mode each start clocks one byte in from the flash, which is then read from the data
    // register.
    h.WriteReg(REG_SPIM_MODE, SPIM_MODE_DATA);
    h.WriteReg(REG_SPIM_CTRL, static_cast<uint8_t>(h.ReadReg(REG_SPIM_CTRL) | SPIM_CTRL_START));
    out.push_back(static_cast<uint8_t>(h.ReadReg(REG_SPIM_DATA)));
  }
  // Idle ends the transfer.
  h.WriteReg(REG_SPIM_MODE, SPIM_MODE_IDLE);
  return out;
}

TEST_F(SimTest, SpiMasterByteCyclesReadTheFlash) {
  // A 2 MiB flash, so the address 0x14FFF0 needs all 24 bits.
  auto s = Load("[D]\nVid=1\nPid=1\nFlashSize=0x200000\n");
  Device& d = s->At(0);
  Host h{d};
  d.Flash_Bytes()[0x14FFF0] = 0xAB;
  d.Flash_Bytes()[0x14FFF1] = 0xCD;
  d.Flash_Bytes()[0x14FFF2] = 0xEF;
  EXPECT_EQ(Master_Read(h, 0x14FFF0, 3), (std::vector<uint8_t>{0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(d.Reg(REG_SPIM_CTRL) & SPIM_CTRL_START, 0);  // the start bit clears itself
  // 0x81 is the firmware's 0x80 plus the enable bit that Master_Read set.
  EXPECT_EQ(h.ReadReg(REG_RUN_STATE), 0x81);
  // Without the master enabled no cycle runs: the data register keeps what was written.
  h.WriteReg(REG_RUN_STATE, 0x00);
  h.WriteReg(REG_SPIM_MODE, SPIM_MODE_COMMAND);
  h.WriteReg(REG_SPIM_DATA, 0x5A);
  h.WriteReg(REG_SPIM_MODE, SPIM_MODE_DATA);
  h.WriteReg(REG_SPIM_CTRL, SPIM_CTRL_START);
  EXPECT_EQ(h.ReadReg(REG_SPIM_DATA), 0x5A);
}

// ---- faults --------------------------------------------------------------------------------------

TEST_F(SimTest, NthRequestOfAKindFails) {
  // FailRequest takes space-separated kind,n[,outcome] entries. With no outcome given, the nth
  // request of that kind stalls.
  auto s = Load(std::string(kOneDevice) + "FailRequest=spi_read,2 read_reg,1,timeout\n");
  Device& d = s->At(0);
  Host h{d};
  uint64_t t0 = Clock_Now_Us();
  // A timeout costs TRANSFER_TIMEOUT_US of virtual time before it returns.
  EXPECT_EQ(h.ReadReg(0), -1);  // first register read times out
  EXPECT_GE(Clock_Now_Us() - t0, sim::TRANSFER_TIMEOUT_US);
  // Only the first read_reg was set to fail, so the second is answered.
  EXPECT_EQ(h.ReadReg(0), 0x00);
  std::vector<uint8_t> v;
  EXPECT_EQ(h.In(REQ_SPI_READ, 0x0003, 0, 4, &v), Outcome::Ok);
  // The second spi_read stalls, and the reply comes back empty.
  EXPECT_EQ(h.In(REQ_SPI_READ, 0x0003, 0, 4, &v), Outcome::Stall);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(h.In(REQ_SPI_READ, 0x0003, 0, 4, &v), Outcome::Ok);
  // From the API the count starts at the call.
  d.Add_Request_Fault({sim::RequestKind::SpiRead, 1, Outcome::Stall});
  // The fault added through the API hits the very next spi_read, the fourth. The count includes
  // the ones that failed.
  EXPECT_EQ(h.In(REQ_SPI_READ, 0x0003, 0, 4, &v), Outcome::Stall);
  EXPECT_EQ(d.Request_Count(sim::RequestKind::SpiRead), 4u);
  d.Add_Request_Fault({sim::RequestKind::WriteReg, 1, Outcome::Gone});
  // Gone makes the device leave the bus at that request.
  EXPECT_EQ(h.WriteReg(0x10, 1), Outcome::Gone);
  EXPECT_FALSE(d.Present());
  std::string text = d.Log_Text();
  EXPECT_NE(text.find("read_reg C0 E0 0001 0000 0001 TIMEOUT\n"), std::string::npos);
  EXPECT_NE(text.find("spi_read C0 C4 0003 0000 0004 STALL\n"), std::string::npos);
}

TEST_F(SimTest, StuckBusyNeverClears) {
  // StuckBusy keeps the busy bit set from the start, with no operation running.
  auto s = Load(std::string(kOneDevice) + "StuckBusy=1\n");
  Host h{s->At(0)};
  EXPECT_EQ(h.Status() & SPI_STATUS_BUSY, SPI_STATUS_BUSY);
  // 100 s of virtual time go by with the bit still set.
  Sleep(100000);
  EXPECT_EQ(h.Status() & SPI_STATUS_BUSY, SPI_STATUS_BUSY);
  // Clearing the flag takes effect at the next status read.
  s->At(0).Flash_At(0).Faults.StuckBusy = false;
  EXPECT_EQ(h.Status(), 0x00);
}

TEST_F(SimTest, UnerasedByteAndCorruptRead) {
  // UnerasedByte=address,value makes that byte hold the value after an erase.
  // CorruptRead=address,mask XORs the mask into what reads return.
  auto s = Load(std::string(kOneDevice) + "UnerasedByte=0x1005,0x7F\nCorruptRead=0x2001,0x80\n");
  Device& d = s->At(0);
  Host h{d};
  h.Cmd(0x06);
  h.Erase(0x1000);
  h.Settle();
  EXPECT_EQ(h.Read(0x1004, 3), (std::vector<uint8_t>{0xFF, 0x7F, 0xFF}));
  d.Flash_Bytes()[0x2001] = 0x12;
  // 0x12 ^ 0x80 = 0x92.
  EXPECT_EQ(h.Read(0x2000, 2), (std::vector<uint8_t>{0xFF, 0x92}));
  EXPECT_EQ(d.Flash_Bytes()[0x2001], 0x12);  // the flash itself holds the right byte
  // Without a value the byte keeps its old contents.
  d.Flash_At(0).Faults.UnerasedValue = -1;
  d.Flash_Bytes()[0x1005] = 0x3C;
  h.Cmd(0x06);
  h.Erase(0x1000);
  h.Settle();
  EXPECT_EQ(d.Flash_Bytes()[0x1005], 0x3C);
  // Clears the read corruption, so the stored byte reads as it is.
  d.Clear_Faults();
  EXPECT_EQ(h.Read(0x2001, 1)[0], 0x12);
}

TEST_F(SimTest, PowerCutLeavesHalfTheOperationAndTakesTheDeviceAway) {
  // PowerCutAt=3 cuts the third flash operation. The write enables are not counted, since
  // Flash_Operations reads 3 below after three of each.
  auto s = Load(std::string(kOneDevice) + "Flash=cut.bin\nPowerCutAt=3\n");
  Device& d = s->At(0);
  Host h{d};
  std::vector<int> events;
  d.Add_Presence_Listener([&](Device&, bool arrived) { events.push_back(arrived); });
  h.Cmd(0x06);
  EXPECT_EQ(h.Erase(0x0000), Outcome::Ok);  // operation 1
  h.Settle();
  h.Cmd(0x06);
  EXPECT_EQ(h.Program(0x0000, std::vector<uint8_t>(64, 0x00)), Outcome::Ok);  // 2
  h.Settle();
  h.Cmd(0x06);
  // The third operation is cut partway, and the request returns Gone.
  EXPECT_EQ(h.Program(0x0040, std::vector<uint8_t>(64, 0x00)), Outcome::Gone);  // 3: cut
  EXPECT_FALSE(d.Present());
  EXPECT_EQ(d.Flash_Operations(), 3u);
  EXPECT_EQ(h.ReadReg(0), -1);
  EXPECT_EQ(d.Log().back().Result, Outcome::Gone);
  std::vector<uint8_t> file = File("cut.bin");
  // The first program zeroed 0x00 to 0x3F and the cut one zeroed 32 of its 64 bytes, to 0x5F. The
  // cut also saved the file.
  EXPECT_EQ(std::count(file.begin(), file.begin() + 0x60, 0x00), 0x60);  // 64 + half of 64
  EXPECT_EQ(file[0x60], 0xFF);
  // One departure was seen and no arrival.
  EXPECT_EQ(events, (std::vector<int>{0}));

  // Power_On brings the device back with an arrival. It runs firmware, and its latch and busy bit
  // are clear.
  d.Power_On();
  EXPECT_TRUE(d.Present());
  EXPECT_EQ(events, (std::vector<int>{0, 1}));
  EXPECT_EQ(h.ReadReg(REG_RUN_STATE), 0x80);
  EXPECT_EQ(h.Status(), 0x00);
  EXPECT_EQ(h.Read(0x5F, 2), (std::vector<uint8_t>{0x00, 0xFF}));
  // A cut counted from the API call, here in an erase: half the sector is erased.
  std::vector<uint8_t>& f = d.Flash_Bytes();
  std::fill(f.begin() + 0x1000, f.begin() + 0x2000, 0x00);
  // Counted from this call, so the next operation, this erase, is cut.
  d.Set_Power_Cut_At(1);
  h.Cmd(0x06);
  EXPECT_EQ(h.Erase(0x1000), Outcome::Gone);
  // The first half of the sector, 0x1000 to 0x17FF, is erased, and the rest keeps its zeros.
  EXPECT_EQ(f[0x17FF], 0xFF);
  EXPECT_EQ(f[0x1800], 0x00);
  // The file saved at the cut holds the same half-erased sector.
  EXPECT_EQ(File("cut.bin")[0x1800], 0x00);
}

// Switching to ROM code takes the device off the bus and brings it back with RomPid, a new
// address, a new path and a new generation.
TEST_F(SimTest, ReenumerationChangesIdsAddressAndPath) {
  auto s = Load(kOneDevice);
  Device& d = s->At(0);
  std::vector<std::u16string> seen;
  d.Add_Presence_Listener([&](Device& dev, bool arrived) {
    seen.push_back((arrived ? u"+" : u"-") + dev.Interface_Path());
  });
  std::u16string fw = d.Interface_Path();
  uint32_t gen = d.Generation();
  d.Reenumerate(sim::Mode::Rom);
  EXPECT_EQ(d.Current_Pid(), 0x0103);
  // The device had the default address 2, so it comes back with 3, the next on its bus.
  EXPECT_EQ(d.Address(), 3);
  EXPECT_EQ(Host{d}.ReadReg(REG_USB_ADDRESS), 3);
  EXPECT_EQ(Host{d}.ReadReg(REG_RUN_STATE), 0x00);
  EXPECT_NE(d.Generation(), gen);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], u"-" + fw);
  EXPECT_EQ(seen[1], u"+" + d.Interface_Path());
  EXPECT_NE(fw, d.Interface_Path());
}

// A device back on the bus gets the address its host would give: the one after the last given
// on that bus, skipping the addresses the others hold; each bus counts on its own.
TEST_F(SimTest, ReenumerationTakesTheNextFreeAddressOfItsBus) {
  // A, B and C share a bus with addresses 2, 3 and 5. D is on another hub, at 5 from its position.
  // E sits alone on a third hub at 127.
  auto s = Load("[A]\nVid=1\nPid=1\n[B]\nVid=1\nPid=1\n[C]\nVid=1\nPid=1\nAddress=5\n"
                "[D]\nVid=1\nPid=1\nLocation=Port_#0001.Hub_#0002\n[E]\nVid=1\nPid=1\nAddress=127\n"
                "Location=Port_#0002.Hub_#0003\n");
  Device &a = s->At(0), &b = s->At(1), &c = s->At(2), &d = s->At(3), &e = s->At(4);
  ASSERT_EQ(a.Address(), 2);
  ASSERT_EQ(b.Address(), 3);
  struct Step {
    Device* device;
    uint8_t address;  // afterwards
  };
  const Step steps[] = {
      {&a, 6},  // after C's 5, the last the bus gave
      {&b, 7},
      {&c, 8},
      {&a, 9},
      {&d, 6},  // bus 2 gave 5 to D (its position) and counts from there
      {&e, 2},  // 127 wraps to 2: 1 is the root hub's
      {&e, 3},
  };
  for (const Step& step : steps) {
    step.device->Reenumerate(sim::Mode::Rom);
    EXPECT_EQ(step.device->Address(), step.address) << step.device->Config().Name;
    EXPECT_EQ(Host{*step.device}.ReadReg(REG_USB_ADDRESS), step.address);
  }
  // The bus's next address is taken: the device skips it.
  auto t = Load("[A]\nVid=1\nPid=1\nAddress=2\n[B]\nVid=1\nPid=1\nAddress=4\n[C]\nVid=1\nPid=1\nAddress=3\n");
  // On this bus the last address given was C's 3. The next, 4, is held by B, so A gets 5.
  t->At(0).Reenumerate(sim::Mode::Rom);
  EXPECT_EQ(t->At(0).Address(), 5);
}

TEST_F(SimTest, FlashWrittenBackWhenClosedAndWhenTheSimulatorGoes) {
  Put("dev.bin", std::vector<uint8_t>(0x1000, 0xA5));
  // With no FlashSize the flash takes the file's 0x1000 bytes. The pointer is shared because the
  // backend below holds the simulator too.
  std::shared_ptr<sim::Simulator> s = Load("[D]\nVid=0x3A17\nPid=0x0108\nFlash=dev.bin\n");
  Device& d = s->At(0);
  EXPECT_EQ(d.Flash_Bytes()[0x10], 0xA5);
  // A USB backend over the simulator: Open, then Claim, then control transfers, as a host program
  // would use one.
  auto backend = Sim_Make_Backend(s);
  int conn = 0;
  uint32_t err = 0;
  ASSERT_TRUE(backend->Open(d.Interface_Path(), &conn, &err));
  ASSERT_TRUE(backend->Claim(conn, &err));
  uint32_t got = 0;
  usb::SetupPacket wren{REQ_TYPE_VENDOR_OUT, REQ_SPI_COMMAND, 0x06, 0, 0};
  ASSERT_TRUE(backend->ControlTransfer(conn, wren, nullptr, &got, &err));
  uint8_t data[2] = {0x01, 0x00};
  usb::SetupPacket pp{REQ_TYPE_VENDOR_OUT, REQ_SPI_PAGE_PROGRAM, Req_Split_Value(0x10, 0x02), 0, 2};
  ASSERT_TRUE(backend->ControlTransfer(conn, pp, data, &got, &err));
  // Flash changes stay in memory until the connection closes.
  EXPECT_EQ(File("dev.bin")[0x10], 0xA5);  // not yet
  backend->Close(conn);
  EXPECT_EQ(File("dev.bin")[0x10], 0x01);
  EXPECT_EQ(File("dev.bin")[0x11], 0x00);
  d.Flash_Bytes()[0x20] = 0x00;
  // The byte was changed directly rather than through a request, so the flash is marked dirty by
  // hand for the final save.
  d.Flash_At(0).Dirty = true;
  backend.reset();
  // The simulator goes last, and its destruction writes the dirty flash.
  s.reset();
  EXPECT_EQ(File("dev.bin")[0x20], 0x00);
  EXPECT_EQ(File("dev.bin").size(), 0x1000u);
}

// ---- the simulator's own bounds ----------------------------------------------------------------

const char* kEngineDevice = "[Device1]\nChip=0x0107\nVid=0x3A17\nPid=0x5001\nFlashSize=0x1000\n";

// CMD_SHA256_EXE hashes at most the flash: a range of up to 4 GB ends after as many bytes as the
// flash holds, read from its start address on, wrapping.
TEST_F(SimTest, ShaRangeEndsAtTheFlashSize) {
  auto s = Load(kEngineDevice);
  Device& d = s->At(0);
  std::vector<uint8_t>& flash = d.Flash_Bytes();
  // The pattern varies from byte to byte and from page to page, so a range that is off by any
  // amount gives a different digest.
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  // The expected message wraps modulo the flash size, as the device's reads do.
  auto part = [&](uint32_t from, uint32_t length) {
    std::vector<uint8_t> m;
    for (uint32_t i = 0; i < length; ++i) m.push_back(flash[(from + i) % flash.size()]);
    return m;
  };
  const struct {
    uint32_t Start, End;
    std::vector<uint8_t> Message;
  } cases[] = {
      {0x800, 0x900, part(0x800, 0x100)},
      {0x900, 0x800, {}},
      {0, 0x1000, flash},
      {0, 0x1001, flash},
      {0x10, 0xFFFFFFFF, part(0x10, 0x1000)},
      {0, 0xFFFFFFFF, flash},
  };
  Host h{d};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Start);
    SCOPED_TRACE(c.End);
    std::vector<uint8_t> range(8);
    // The start goes in the first four bytes and the end in the next four, written by the test's
    // Ecdsa_Put32.
    Ecdsa_Put32(range.data(), c.Start);
    Ecdsa_Put32(range.data() + 4, c.End);
    ASSERT_EQ(h.Out(REQ_COMMAND, CMD_SHA256_EXE, 0, range), Outcome::Ok);
    Number digest{};
    // The digest sits in 32 consecutive registers starting at REG_SHA_DIGEST.
    for (int i = 0; i < 32; ++i) digest[i] = d.Reg(static_cast<uint16_t>(REG_SHA_DIGEST + i));
    EXPECT_EQ(digest, Reference_Sha256(c.Message));
  }
}

// A signature address below 0x40 puts the header before the flash: both the verification and
// the zone check find the block outside the flash. From 0x40 on the header lies in it (a blank
// flash then fails on the key and on the digest).
TEST_F(SimTest, SignatureAddressBelowItsHeaderIsOutsideTheFlash) {
  const struct {
    uint32_t Signature;
    uint8_t Verify, Zone;
  } cases[] = {
      {0x00, sim::VERIFY_ERROR_RANGE, SCY_STATE_FINISHED | sim::SCY_ERROR_RANGE},
      {0x3F, sim::VERIFY_ERROR_RANGE, SCY_STATE_FINISHED | sim::SCY_ERROR_RANGE},
      {0x40, sim::VERIFY_ERROR_KEY, SCY_STATE_FINISHED | sim::SCY_ERROR_DIGEST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Signature);
    // ScyCheckTime sets how long the zone check runs, and the 2 s Sleep below lets it finish.
    auto s = Load(std::string(kEngineDevice) + "ScyCheckTime=1\n");
    Host h{s->At(0)};
    std::vector<uint8_t> block(SCY_PARAM_BLOCK_LENGTH, 0);
    // The data range 0x200 to 0x300 lies inside the 4 KiB flash, so only the signature address
    // decides the range result.
    Ecdsa_Put32(block.data() + SCY_PARAM_DATA_START, 0x200);
    Ecdsa_Put32(block.data() + SCY_PARAM_DATA_END, 0x300);
    Ecdsa_Put32(block.data() + SCY_PARAM_SIGNATURE_ADDRESS, c.Signature);
    ASSERT_EQ(h.Out(REQ_COMMAND, CMD_ECDSA_VERIFY, 0, block), Outcome::Ok);
    // The same parameter block goes to the verification and then to the zone update.
    ASSERT_EQ(h.Out(REQ_COMMAND, CMD_SCY_UPDATE, 0, block), Outcome::Ok);
    Sleep(2000);
    EXPECT_EQ(h.ReadReg(REG_HW_VERIFY_RESULT), c.Verify);
    EXPECT_EQ(h.ReadReg(REG_SCY_UPDATE_STATE), c.Zone);
  }
}

// Two programs on one simulator file: while one holds the device (its interface claimed), the
// other finds it busy, as a claimed USB interface is; once it is free, the other takes it with
// what the first left in the flash file, and neither write is lost.
TEST_F(SimTest, DeviceHeldByOneProgramIsBusyForAnother) {
  // Both simulators below are loaded from the same text and therefore share dev.bin.
  Put("dev.bin", std::vector<uint8_t>(0x1000, 0xA5));
  const std::string text = "[D]\nVid=0x3A17\nPid=0x0108\nFlash=dev.bin\n";
  std::shared_ptr<sim::Simulator> first = Load(text), second = Load(text);
  auto a = Sim_Make_Backend(first), b = Sim_Make_Backend(second);
  const std::u16string path = first->At(0).Interface_Path();
  int ca = 0, cb = 0;
  uint32_t err = 0;
  auto program = [](usb::Backend& backend, int conn, uint32_t address, uint8_t value) {
    uint32_t got = 0, e = 0;
    usb::SetupPacket wren{REQ_TYPE_VENDOR_OUT, REQ_SPI_COMMAND, 0x06, 0, 0};
    usb::SetupPacket pp{REQ_TYPE_VENDOR_OUT, REQ_SPI_PAGE_PROGRAM, Req_Split_Value(address, 0x02),
                        Req_Split_Index(address), 1};
    return backend.ControlTransfer(conn, wren, nullptr, &got, &e) && backend.ControlTransfer(conn, pp, &value, &got, &e);
  };
  ASSERT_TRUE(a->Open(path, &ca, &err));
  ASSERT_TRUE(a->Claim(ca, &err));
  // Claiming the interface is what holds the device.
  EXPECT_TRUE(first->At(0).Held());
  ASSERT_TRUE(b->Open(path, &cb, &err));
  // Opening succeeds while the device is held, but claiming it fails with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(b->Claim(cb, &err));
  EXPECT_EQ(err, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(second->At(0).Held());
  // A third program that locks the file as the simulator does finds it taken as well.
  {
    const int fd = open((dir_ / "dev.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
  ASSERT_TRUE(program(*a, ca, 0x10, 0x01));
  // The power cut also writes the flash file, which must still be locked afterwards.
  first->At(0).Power_Cut();  // saves while held: the lock stays on the file now in place
  first->At(0).Power_On();
  {
    const int fd = open((dir_ / "dev.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
  EXPECT_FALSE(b->Claim(cb, &err));
  // Closing the first program's connection writes its flash and frees the device.
  a->Close(ca);
  EXPECT_EQ(File("dev.bin")[0x10], 0x01);

  // Claiming reads the file again, so the second program sees the first one's write.
  ASSERT_TRUE(b->Claim(cb, &err));
  EXPECT_EQ(second->At(0).Flash_Bytes()[0x10], 0x01);  // read again: the first program wrote it
  ASSERT_TRUE(a->Open(path, &ca, &err));
  // Now it is the first program that is refused.
  EXPECT_FALSE(a->Claim(ca, &err));
  ASSERT_TRUE(program(*b, cb, 0x11, 0x24));
  b->Close(cb);
  a->Close(ca);
  EXPECT_EQ(File("dev.bin")[0x10], 0x01);
  EXPECT_EQ(File("dev.bin")[0x11], 0x24);
  // The backends go before their simulators, and both writes are still in the file afterwards.
  a.reset();
  b.reset();
  first.reset();
  second.reset();
  EXPECT_EQ(File("dev.bin")[0x10], 0x01);
  EXPECT_EQ(File("dev.bin")[0x11], 0x24);
}

// A 0x0108 chip accepts these commands with zeroed replies and logs each one under its own name
// instead of stalling.
TEST_F(SimTest, CommandsOfLaterEnginesAreTakenQuietly) {
  auto s = Load(kOneDevice);
  Host h{s->At(0)};
  std::vector<uint8_t> v;
  EXPECT_EQ(h.Out(REQ_COMMAND, CMD_SHA256_SET, 0, std::vector<uint8_t>(8)), Outcome::Ok);
  EXPECT_EQ(h.In(REQ_COMMAND, CMD_MATH_CHLG_READ, 0, 2, &v), Outcome::Ok);
  EXPECT_EQ(h.In(REQ_TASK_STATUS, 0, 0, 3, &v), Outcome::Ok);
  EXPECT_EQ(v, (std::vector<uint8_t>{0, 0, 0}));
  // The reset command is accepted with no data.
  EXPECT_EQ(h.Out(VDR_CMD_RESET, 0, 0), Outcome::Ok);
  EXPECT_EQ(s->At(0).Log_Text(),
            "sha256_set 40 E0 0007 0000 0008 > 00 00 00 00 00 00 00 00\n"
            "math_chlg_read C0 E0 000D 0000 0002 < 00 00\n"
            "task_status C0 C5 0000 0000 0003 < 00 00 00\n"
            "reset 40 B0 0000 0000 0000\n");
}

}  // namespace
