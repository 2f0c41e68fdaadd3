/*
 * Builds each benchmark flow on a fresh in-process simulator described by device text, points the
 * USB backend at it, lays out flash and the global records the flow reads, then times the flow on
 * the virtual clock. Bench's constructor resets process state, so every flow sets gPdRec, gDpRec,
 * gVmm6Rec, gSignTable and the mode globals only after constructing its Bench. Bench::Time counts
 * the logged requests and adds Bench_Floor_Us of each device's log to get the floor.
 * Bench_Write_Bridge_Layout writes the files of the PD 64 KB update that the console program runs.
 */
#include "bench_flows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/print.h"
#include "base/settings.h"
#include "flows/dp_update.h"
#include "flows/pd_backup.h"
#include "flows/pd_update.h"
#include "flows/process_state.h"
#include "flows/run_flow.h"
#include "flows/vmm6_update.h"
#include "flows/whole_image.h"
#include "pd_image.h"
#include "protocol/build_constants.h"
#include "protocol/flash_map.h"
#include "protocol/register_map.h"
#include "security/ecdsa_image.h"
#include "sim_backend.h"
#include "simulator.h"
#include "transport/usb_device.h"
#include "usb/usb_backend.h"
#include "win32/win_clock.h"

namespace {

// Each constant is one pause that Bench_Floor_Us charges for a request kind; kSameIdCountWaitUs is
// passed to Time as a fixed wait instead.
constexpr uint64_t kRequestWaitUs = 1000;
constexpr uint64_t kPageProgramPauseUs = 5000;
constexpr uint64_t kStatusWritePauseUs = 100000;
constexpr uint64_t kEraseWaitPauseUs = 500000;
constexpr uint64_t kWaitPauseUs = 5000;
constexpr uint64_t kGpio8SettleUs = 3000000;
constexpr uint64_t kRomSwitchWaitUs = 3000000;
constexpr uint64_t kChipEraseSleepUs = 8000000;
constexpr uint64_t kSameIdCountWaitUs = 3000000;
// A GPIO5-8 register write counts as the GPIO8 low step only with the enable bit set and the level
// bit clear: 0x80 counts, 0x88 and 0x08 do not.
constexpr uint8_t kGpio8LevelBit = 0x08;
constexpr uint8_t kGpio8EnableBit = 0x80;

// A print sink that drops every message, so the flows print nothing while they are timed.
void Discard(void*, const char*, size_t) {}

// Creates one temporary folder per process on the first call and registers its removal at exit;
// the process exits with 1 if the folder cannot be made.
std::string Folder() {
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/kestrivon-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::exit(1);
    folder = pattern;
    // The error_code overload keeps a failed removal at exit from throwing.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
  }
  return folder;
}

// Devices of one simulator file, the first opened; the flows' files in a folder of their own.
struct Bench {
  // Shared with the backend built from it, so the simulator outlives the Bench while the backend
  // still holds it.
  std::shared_ptr<sim::Simulator> Sim;
  // Points into Sim's first device and stays valid only as long as Sim does.
  sim::Device* Dev = nullptr;
  UsbDevice Usb{};

  explicit Bench(const std::string& text) {
    // Backups and dumps go to the working folder: the benchmark's own.
    if (chdir(Folder().c_str()) != 0) std::exit(1);
    // Clears the globals of any earlier flow; records set before this line would be lost.
    Reset_Process_State();
    Print_Set_Sink(Discard, nullptr);
    std::string error;
    Sim = sim::Simulator::Load_Text(text, "", &error);
    if (!Sim) {
      std::fprintf(stderr, "kestrivon-bench: %s\n", error.c_str());
      std::exit(1);
    }
    Dev = &Sim->At(0);
    usb::Set_Backend(Sim_Make_Backend(Sim));
    // Opens device 0 before timing starts, so the open is not part of the measured run.
    Open_USB_Device(0, Usb, nullptr);
  }
  // One device in ROM code with the maker's IDs.
  Bench(uint16_t chip, uint32_t flashSize) : Bench(Device_Text(1, chip, flashSize, MakerVendorId, 0x5A01, 0x5A00, "rom")) {}
  // Closes the device while the simulator backend is still set, then drops the backend and resets
  // the globals for the next flow.
  ~Bench() {
    Close_USB_Device(Usb);
    usb::Set_Backend(nullptr);
    Reset_Process_State();
  }

  // Each section is named [DeviceN]. Concatenating several sections describes several devices, as
  // Same_Id does. The ROM VID is always the same as the firmware VID, and text longer than 255
  // characters would be cut.
  static std::string Device_Text(int number, uint16_t chip, uint32_t flashSize, uint16_t vid, uint16_t pid,
                                 uint16_t romPid, const char* mode) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "[Device%d]\nChip=0x%04X\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=%s\n"
                  "FlashSize=0x%X\nResetTime=0\n",
                  number, chip, vid, pid, vid, romPid, mode, flashSize);
    return text;
  }

  // Runs the flow once from here; the logs hold its requests alone. `fixedUs`: the flow's waits
  // that no request marks.
  template <typename Flow>
  BenchResult Time(const char* name, Flow flow, uint64_t fixedUs = 0) {
    BenchResult r;
    r.Name = name;
    // The setup's own requests, such as the open, are cleared so the counts and the floor cover
    // only this flow.
    for (size_t i = 0; i < Sim->Count(); ++i) Sim->At(i).Clear_Log();
    // On the virtual clock, waits advance the clock instead of sleeping, so VirtualUs holds the
    // simulated time and WallSeconds the real cost.
    Clock_Set_Virtual(true);
    const auto start = std::chrono::steady_clock::now();
    const uint64_t virtualStart = Clock_Now_Us();
    // A flow passes only when it returns exactly 1.
    r.Passed = flow(Usb) == 1;
    r.EndUs = Clock_Now_Us();
    r.VirtualUs = r.EndUs - virtualStart;
    r.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.FloorUs = fixedUs;
    for (size_t i = 0; i < Sim->Count(); ++i) {
      const sim::Device& d = Sim->At(i);
      const std::vector<sim::LogEntry> log = d.Log();
      // Dropped entries still count as requests, but the floor cannot charge their pauses, so
      // LogComplete turns false.
      r.Requests += d.Log_Dropped();
      for (const sim::LogEntry& e : log) r.Requests += e.Kind == sim::RequestKind::GetDescriptor ? 0 : 1;
      r.LogComplete = r.LogComplete && d.Log_Dropped() == 0;
      r.FloorUs += Bench_Floor_Us(log);
    }
    return r;
  }
};

// Writes the file into the bench folder and returns its path; the process exits if the write
// fails.
std::string Put(const char* name, const std::vector<uint8_t>& bytes) {
  const std::string path = Folder() + "/" + name;
  if (!Write_File(path, bytes)) std::exit(1);
  return path;
}

// Only the minor version byte tells images apart: Pd_Update flashes minor 1 and offers minor 2.
std::vector<uint8_t> Image(uint32_t size, uint8_t type, uint8_t minor) {
  PdImageRecipe recipe;
  recipe.Size = size;
  recipe.TypeByte = type;
  recipe.Version[2] = minor;
  recipe.Vid = MakerVendorId;
  return Make_PD_Image(recipe);
}

// A 32 KB image gets type 0x09 and chip 0x0103; every other size gets 0xB1 and 0x0108.
uint8_t Pd_Type(uint32_t size) { return size == FLASH_PD_32K_IMAGE_SIZE ? 0x09 : 0xB1; }
uint16_t Pd_Chip(uint32_t size) { return size == FLASH_PD_32K_IMAGE_SIZE ? 0x0103 : 0x0108; }

// Both copies hold the old firmware, as on a device in the field.
BenchResult Pd_Update(const BenchFlow& flow) {
  Bench b(Pd_Chip(flow.Size), 0x40000);
  const std::vector<uint8_t> old = Image(flow.Size, Pd_Type(flow.Size), 1);
  // The second copy's address depends on the image size.
  const uint32_t copy2 = flow.Size == FLASH_PD_32K_IMAGE_SIZE ? FLASH_PD_COPY2_ADDR_32K : FLASH_PD_COPY2_ADDR;
  std::vector<uint8_t>& flash = b.Dev->Flash_Bytes(0);
  std::copy(old.begin(), old.end(), flash.begin() + FLASH_PD_COPY1_ADDR);
  std::copy(old.begin(), old.end(), flash.begin() + copy2);
  // The chip number goes in the upper 16 bits, e.g. 0x0103 gives 0x01030000.
  gPdRec[1].ProjectId = static_cast<uint32_t>(Pd_Chip(flow.Size)) << 16;
  gPdRec[1].Vid = MakerVendorId;
  std::snprintf(gPdRec[1].FwPath, kPathLength, "%s", Put("pd.bin", Image(flow.Size, Pd_Type(flow.Size), 2)).c_str());
  return b.Time(flow.Name, [](UsbDevice& u) { return PD_FW_Update(u.WinUsbHandle, 1, 0); });
}

BenchResult Dp_Update(const BenchFlow& flow) {
  Bench b(0x0108, 0x80000);
  std::snprintf(gDpRec[1].FwPath, kPathLength, "%s", Put("dp.bin", Image(flow.Size, 0x00, 3)).c_str());
  return b.Time(flow.Name, [](UsbDevice& u) { return DP_FW_Update(u.WinUsbHandle, 0); });
}

// Bank 0 in use: bank 1 is written, then bank 0's flag cleared.
BenchResult Vmm6_Update(const BenchFlow& flow) {
  Bench b(0x0108, FLASH_SIZE_VMM6);
  std::vector<uint8_t>& flash = b.Dev->Flash_Bytes(0);
  // These two bytes at bank 0's flag offset mark bank 0 as the bank in use.
  flash[FLASH_VMM6_BANK0_ADDR + FLASH_VMM6_FLAG_OFFSET] = 0x5A;
  flash[FLASH_VMM6_BANK0_ADDR + FLASH_VMM6_FLAG_OFFSET + 1] = 0xA5;
  // The new image carries the same flag bytes, so the bank it is written to is marked once
  // written.
  std::vector<uint8_t> image(flow.Size, 0x3C);
  image[FLASH_VMM6_FLAG_OFFSET] = 0x5A;
  image[FLASH_VMM6_FLAG_OFFSET + 1] = 0xA5;
  std::snprintf(gVmm6Rec[1].FwPath, kPathLength, "%s", Put("vmm6.bin", image).c_str());
  return b.Time(flow.Name, [](UsbDevice& u) { return VMM6_Update_Backup(u.WinUsbHandle, 1, 0); });
}

// The whole-image download of `flow.Size` bytes onto a flash of that size (at least 256 KB).
BenchResult Whole_Image(const BenchFlow& flow) {
  // The flash is at least 0x40000 bytes: the 256 KB flow uses 0x40000, and the 1 MB flow uses
  // 0x100000.
  Bench b(0x0108, flow.Size < 0x40000 ? 0x40000 : flow.Size);
  std::snprintf(gPdRec[1].FwPath, kPathLength, "%s", Put("whole.bin", Image(flow.Size, 0xB1, 5)).c_str());
  BenchResult r = b.Time(flow.Name, [](UsbDevice& u) { return Download_Image(u.WinUsbHandle, 1, 1, 0); });
  // The write phase: from the first page program to the end, after the chip erase and its waits.
  const std::vector<sim::LogEntry> log = b.Dev->Log();
  // Takes the first page program in the log; with none, WritePhaseUs stays 0.
  for (const sim::LogEntry& e : log)
    if (e.Kind == sim::RequestKind::SpiPageProgram) {
      r.WritePhaseUs = r.EndUs - e.TimeUs;
      break;
    }
  return r;
}

// The backup of the PD area (copy 1 and 0x20000 to 0x3FFFF) into its two files.
BenchResult Backup(const BenchFlow& flow) {
  Bench b(0x0108, 0x40000);
  return b.Time(flow.Name, [](UsbDevice& u) { return PD_FW_Backup(u.WinUsbHandle, 1, 0); });
}

// The dump of `flow.Size` megabits from address 0.
BenchResult Dump(const BenchFlow& flow) {
  // One megabit is 0x20000 bytes, so 16 gives a 0x200000-byte (2 MB) flash.
  Bench b(0x0108, flow.Size * 0x20000);
  // Size is narrowed to 8 bits, so values above 255 wrap.
  const uint8_t megabits = static_cast<uint8_t>(flow.Size);
  return b.Time(flow.Name, [megabits](UsbDevice& u) { return PD_Flash_Dump(u.WinUsbHandle, 1, megabits, 0); });
}

// Same-ID mode: `flow.Size` identical devices that run their firmware are sent to ROM code, counted
// once and updated one after another by the run flow.
BenchResult Same_Id(const BenchFlow& flow) {
  constexpr uint16_t kPid = 0x0101, kRomPid = 0x0103;
  std::string text;
  // Devices 1 to Size, all with the same customer IDs and all running firmware.
  for (uint32_t i = 1; i <= flow.Size; ++i)
    text += Bench::Device_Text(static_cast<int>(i), 0x0103, 0x80000, CustomerVendorId, kPid, kRomPid, "firmware");
  Bench b(text);
  // The device the constructor opened is closed, so Run_Flow starts with none open.
  Close_USB_Device(b.Usb);
  gPdRec[1].Vid = CustomerVendorId;
  gPdRec[1].Pid = kPid;
  gPdRec[1].RomVid = CustomerVendorId;
  gPdRec[1].RomPid = kRomPid;
  DeviceNum = 1;
  SameIDFWMode = static_cast<uint8_t>(flow.Size);
  // 100 progress units per device: 4 devices give 400.
  ProgressSink.Total = flow.Size * 100;
  std::snprintf(gPdRec[1].FwPath, kPathLength, "%s",
                Put("same_id.bin", Image(FLASH_PD_32K_IMAGE_SIZE, 0x09, 4)).c_str());
  // The same-ID count wait has no request that marks it, so it enters the floor as the fixed wait.
  return b.Time(flow.Name, [](UsbDevice& u) { return static_cast<int>(Run_Flow(u, 0, RunFlowOptions{}).Value); },
                kSameIdCountWaitUs);
}

// The signed image of a PD 64 KB image and a DP 64 KB image on the chip with the engine: the
// SHA-256 of the 128 KB data area block by block, the signature, the public key, the
// verification and the header's key digest, all on the engine; the test key file as the key.
BenchResult Signed_Image(const BenchFlow& flow) {
  Bench b(Bench::Device_Text(1, 0x0107, 0x80000, MakerVendorId, 0x5001, 0x5000, "firmware"));
  gPdRec[1].ProjectId = 0x01070300;
  const std::string key = Folder() + "/signing.key";
  std::ifstream from(KESTRIVON_TEST_DATA "/test_signing.key", std::ios::binary);
  // Copies the test key into the bench folder so its mode can be set there.
  std::ofstream(key, std::ios::binary | std::ios::trunc) << from.rdbuf();
  // Only a file of the owner's may hold a key.
  if (chmod(key.c_str(), 0600) != 0) std::exit(1);
  std::snprintf(SigningKeyFile, kPathLength, "%s", key.c_str());
  std::snprintf(gSignTable[0].Path, kPathLength, "%s", Put("sign_pd.bin", Image(flow.Size, 0xB1, 6)).c_str());
  std::snprintf(gSignTable[1].Path, kPathLength, "%s", Put("sign_dp.bin", Image(flow.Size, 0x00, 6)).c_str());
  gSignTable[0].Version = 0x00010006;
  gSignTable[1].Version = 0x00020006;
  // Matches the two sign entries filled above.
  SignDeviceCnt = 2;
  return b.Time(flow.Name, [](UsbDevice& u) { return SCYIC_Create_ECDSA_Image_From_FW(u.WinUsbHandle, 1); });
}

uint16_t Register_Of(const sim::LogEntry& e) {
  // The register number is Index's low byte followed by Value's high byte: Index 0x002A with Value
  // 0x1600 gives 0x2A16.
  return static_cast<uint16_t>(e.Setup.Index << 8 | e.Setup.Value >> 8);
}

}  // namespace

const std::vector<BenchFlow>& Bench_Flows() {
  // main prints the flows in this order; Size is an image size, a megabit count or a device count,
  // depending on the flow.
  static const std::vector<BenchFlow> flows = {
      {"PD update 32 KB", Pd_Update, FLASH_PD_32K_IMAGE_SIZE},
      {"PD update 64 KB", Pd_Update, FLASH_PD_TWO_COPY_MAX},
      {"DP update 64 KB", Dp_Update, FLASH_DP_IMAGE_64K},
      {"DP update 128 KB", Dp_Update, FLASH_DP_IMAGE_MAX},
      {"VMM6 update", Vmm6_Update, FLASH_VMM6_BANK_SIZE},
      {"whole image 256 KB", Whole_Image, 0x40000},
      {"whole image 1 MB", Whole_Image, 0x100000},
      {"whole image 4 MB", Whole_Image, 0x400000},
      {"backup", Backup, 0},
      {"dump 16 Mbit", Dump, 16},
      {"same-ID, 4 devices", Same_Id, 4},
      {"signed image, 2 files", Signed_Image, FLASH_PD_TWO_COPY_MAX},
  };
  return flows;
}

uint64_t Bench_Floor_Us(const std::vector<sim::LogEntry>& log) {
  uint64_t floor = 0;
  // True while the last request other than a status read or descriptor read was an erase, so a
  // status-read run that follows an erase is charged the erase pause.
  bool afterErase = false;
  for (size_t i = 0; i < log.size(); ++i) {
    const sim::LogEntry& e = log[i];
    // Descriptor reads are the platform's own standard requests, not the library's vendor requests.
    if (e.Kind == sim::RequestKind::GetDescriptor) continue;
    floor += kRequestWaitUs;
    switch (e.Kind) {
      case sim::RequestKind::SpiPageProgram:
        floor += kPageProgramPauseUs;
        afterErase = false;
        break;
      case sim::RequestKind::SpiWriteStatus:
        floor += kStatusWritePauseUs;
        afterErase = false;
        break;
      case sim::RequestKind::Reset:
      case sim::RequestKind::ResetToRom:
        floor += kRomSwitchWaitUs;
        afterErase = false;
        break;
      case sim::RequestKind::SpiChipErase:
        floor += kChipEraseSleepUs;
        afterErase = true;
        break;
      case sim::RequestKind::SpiSectorErase:
        afterErase = true;
        break;
      case sim::RequestKind::SpiReadStatus:
        // A read is charged only when the next entry is also a status read, so the last read of a
        // run costs nothing extra: an erase followed by three reads adds 2 × 500 ms.
        if (i + 1 < log.size() && log[i + 1].Kind == sim::RequestKind::SpiReadStatus)
          floor += afterErase ? kEraseWaitPauseUs : kWaitPauseUs;
        break;
      case sim::RequestKind::WriteReg:
        if (Register_Of(e) == REG_GPIO5_8 && !e.Data.empty() && (e.Data[0] & kGpio8EnableBit) &&
            !(e.Data[0] & kGpio8LevelBit))
          floor += kGpio8SettleUs;
        afterErase = false;
        break;
      default:
        afterErase = false;
        break;
    }
  }
  return floor;
}

bool Bench_Write_Bridge_Layout(const std::string& folder, const std::string& logName) {
  const std::vector<uint8_t> old = Image(FLASH_PD_TWO_COPY_MAX, 0xB1, 1);
  // Unwritten flash reads as 0xFF; the old minor-1 image fills both copies, and fw.bin offers
  // minor 2.
  std::vector<uint8_t> flash(0x40000, 0xFF);
  std::copy(old.begin(), old.end(), flash.begin() + FLASH_PD_COPY1_ADDR);
  std::copy(old.begin(), old.end(), flash.begin() + FLASH_PD_COPY2_ADDR);
  char sim[400];
  std::snprintf(sim, sizeof sim,
                "[Device1]\nChip=0x0108\nVid=0x%04X\nPid=0x5A01\nRomVid=0x%04X\nRomPid=0x5A00\nMode=rom\n"
                "Flash=device1.bin\nFlashSize=0x40000\nResetTime=0\nRequestLog=%s\n",
                MakerVendorId, MakerVendorId, logName.c_str());
  char setting[300];
  std::snprintf(setting, sizeof setting,
                "[Config]\nDeviceNum=1\nPD1VID=%04X\nPD1PID=5A01\nPD1RomVID=%04X\nPD1RomPID=5A00\nPD1Bin=fw.bin\n",
                MakerVendorId, MakerVendorId);
  // The streams are not checked here; the reopening below checks that both files exist.
  std::ofstream(folder + "/sim.ini") << sim;
  std::ofstream(folder + "/Setting.ini") << setting;
  return Write_File(folder + "/device1.bin", flash) &&
         Write_File(folder + "/fw.bin", Image(FLASH_PD_TWO_COPY_MAX, 0xB1, 2)) &&
         std::ifstream(folder + "/sim.ini").good() && std::ifstream(folder + "/Setting.ini").good();
}
