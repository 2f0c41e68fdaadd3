#include "flows/second_spi.h"

#include "protocol/chip_catalogue.h"
#include "protocol/register_map.h"
#include "base/control_mode.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"
#include "target/device_version.h"
#include "target/hub_version.h"
#include "flows/pd_backup.h"
#include "flows/pd_update.h"

namespace {

constexpr uint16_t kBackupDefaultPid = 0x0103;  // a 32 KB firmware

bool Is_Second_Spi_Chip() {
  if (Chip_Has_Second_Spi(static_cast<uint16_t>(gPdRec[1].ProjectId >> 16))) return true;
  Console_Print("    Not_QMPDB_Chip!\n");
  return false;
}

uint8_t Resolve_Target(uint8_t target, bool forVersion) {
  if (SecondSPIForPD) return CM_TARGET_PD;
  if (forVersion && SecondSPIForHub) return CM_TARGET_HUB1;
  return target;
}

void Unsupported_Target() { Console_Print("Error: UnSupported_2nd_SPI_Target.\n"); }

// What one job did on the second port: its result, and whether it reset the device (which puts
// it back on the first port by itself).
struct PortJob {
  uint32_t Result = 0;
  bool DeviceReset = false;
};

// Switches to the second port, runs `job`, switches back. A failed switch back would leave every
// later SPI request on the second flash: it fails the job, unless the job reset the device.
// The job gets the switch back as a step of its own, for a flow that must be back on the first
// port before it places its files and prints its banner; unused, it comes after the job.
// *held (when given): both switches worked, so the job's own result stands.
template <typename Job>
uint32_t On_Second_Port(WINUSB_INTERFACE_HANDLE handle, Job job, bool* held = nullptr) {
  if (held) *held = false;
  Console_Print("    Select_QMPDB_2nd_SPI\n");
  if (Write_Reg(handle, REG_SPI_PORT_SELECT, 1, DbgMsg) != 1) return 0;
  bool switchedBack = false, back = false;
  auto switchBack = [&](bool deviceReset) {
    if (switchedBack) return back;
    switchedBack = true;
    Console_Print("    Select_1st_SPI\n");
    back = Write_Reg(handle, REG_SPI_PORT_SELECT, 0, DbgMsg) == 1 || deviceReset;
    if (!back) Console_Print("    Switch_1st_SPI_Fail.\n");
    return back;
  };
  const PortJob done = job(LastStep([&] { return switchBack(false) ? 1 : 0; }));
  if (!switchBack(done.DeviceReset)) return 0;
  if (held) *held = true;
  return done.Result;
}

// The frame of the jobs that serve the PD firmware only.
template <typename Step>
int Pd_Job_On_Second_Port(WINUSB_INTERFACE_HANDLE handle, const char* entryLine, uint8_t target, Step step) {
  Console_Print("%s", entryLine);
  if (!Is_Second_Spi_Chip()) return 0;
  const uint8_t resolved = Resolve_Target(target, false);
  return static_cast<int>(On_Second_Port(handle, [&](const LastStep& switchBack) {
    PortJob job;
    if (resolved == CM_TARGET_PD) step(job, switchBack);
    else Unsupported_Target();
    return job;
  }));
}

}  // namespace

uint32_t Second_SPI_GetVer(WINUSB_INTERFACE_HANDLE handle, uint8_t target, bool* found) {
  if (found) *found = false;
  Console_Print("2nd_SPI_GetVer_Exe\n");
  if (!Is_Second_Spi_Chip()) return 0;
  const uint8_t resolved = Resolve_Target(target, true);
  bool versionFound = false;
  bool held = false;
  const uint32_t version = On_Second_Port(handle, [&](const LastStep&) {
    PortJob job;
    if (resolved == CM_TARGET_PD) {
      Get_PD_SPI_Version(handle, 1, 0, DbgMsg != 0);
      job.Result = gPdRec[1].FwVersion;
      versionFound = gPdRec[1].FwVersionFound != 0;
    } else if (resolved == CM_TARGET_HUB1 || resolved == CM_TARGET_HUB2) {
      Get_Hub_SPI_Version(handle, resolved, 0, DbgMsg != 0);
      job.Result = gHubRec[resolved].FwVersion;
      versionFound = gHubRec[resolved].FwVersionFound != 0;
    } else {
      Unsupported_Target();
    }
    return job;
  }, &held);
  if (found) *found = held && versionFound;
  return version;
}

int Second_SPI_BackUp(WINUSB_INTERFACE_HANDLE handle, uint8_t target, uint8_t row) {
  return Pd_Job_On_Second_Port(handle, "2nd_SPI_BackUp_Exe\n", target, [&](PortJob& job, const LastStep& switchBack) {
    // The backup takes the firmware size from FoundPid.
    ChipRecord& rec = gPdRec[2];
    const uint16_t kept = rec.FoundPid;
    rec.FoundPid = rec.Pid ? rec.Pid : kBackupDefaultPid;
    // Back on the first port before the files are placed and the banner says how it went.
    job.Result = static_cast<uint32_t>(PD_FW_Backup(handle, 2, row, switchBack));
    rec.FoundPid = kept;
  });
}

int Second_SPI_Update(WINUSB_INTERFACE_HANDLE handle, uint8_t target, uint8_t row) {
  // Expert mode writes only the chips that share the first flash; the second flash has none, so
  // the update would write nothing and still pass.
  if (HubPDShareSPI == 2 || PDDPShareSPI == 2 || PDVMM6ShareSPI == 2) {
    Console_Print("2nd_SPI_Update_Exe\n");
    Console_Print("Protection : 2nd_SPI_Expert_Mode_Not_Support.\n");
    return 0;
  }
  return Pd_Job_On_Second_Port(handle, "2nd_SPI_Update_Exe\n", target, [&](PortJob& job, const LastStep& switchBack) {
    // Back on the first port before the banner says how it went; a device that the update
    // resets comes back on it by itself.
    job.Result = static_cast<uint32_t>(PD_FW_Update(handle, 2, row, nullptr, ResetAfterUpdate ? LastStep{} : switchBack));
    // The update resets the device only after everything else worked.
    job.DeviceReset = job.Result == 1 && ResetAfterUpdate;
  });
}

int Second_SPI_Dump(WINUSB_INTERFACE_HANDLE handle, uint8_t megabits, uint8_t row) {
  if (!Is_Second_Spi_Chip()) return 0;
  return static_cast<int>(On_Second_Port(handle, [&](const LastStep& switchBack) {
    PortJob job;
    // Back on the first port before the file is placed and the banner says how it went.
    job.Result = static_cast<uint32_t>(PD_Flash_Dump(handle, 2, megabits, row, switchBack));
    return job;
  }));
}
