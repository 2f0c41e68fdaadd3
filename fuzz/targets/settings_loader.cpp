// The console's Setting.ini loader on a fuzzed file. Byte 0 of the input picks the command-line
// switch the loader sees, the rest is the file. What must hold: every text setting and record
// path ends inside its variable; a load that goes on has at most one special function set, the
// PD IDs it needs, and, when the run needs it, a PD file that opens; a refusal says why.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/control_mode.h"
#include "base/settings.h"
#include "flows/settings_loader.h"
#include "fuzz_support.h"

namespace {

// No switch, /U, /F0 and /WRSN: the run flow, a device query and a Billboard write.
constexpr uint32_t kModes[] = {0, CM_UPDATE, CM_QUERY_PD, CM_WRITE_SN};

bool Ends_Inside(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

void Check_Records(const ChipRecord* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    FUZZ_CHECK(Ends_Inside(table[i].FwPath, kPathLength));
    FUZZ_CHECK(Ends_Inside(table[i].ChipName, kPathLength));
  }
}

// The loader's special functions write their files into the working folder: start each input
// with only the settings file there.
void Clear_Folder() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Fuzz_Folder(), ec))
    std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  Fuzz_Reset();
  Fuzz_Enter_Folder();
  Clear_Folder();
  Fuzz_Write("Setting.ini", data + 1, size - 1);
  ControlMode = kModes[data[0] & 3];
  std::strcpy(gIniPath, "Setting.ini");

  const bool goesOn = Load_Settings();
  Fuzz_Enter_Folder();

  for (size_t i = 0; i < gSettingCount; ++i) {
    const SettingEntry& e = gSettingTable[i];
    if (e.Kind == SettingText && e.Address) FUZZ_CHECK(Ends_Inside(static_cast<const char*>(e.Address), e.Width));
  }
  Check_Records(gHubRec, sizeof gHubRec / sizeof gHubRec[0]);
  Check_Records(gPdRec, sizeof gPdRec / sizeof gPdRec[0]);
  Check_Records(gDpRec, sizeof gDpRec / sizeof gDpRec[0]);
  Check_Records(gVmm6Rec, sizeof gVmm6Rec / sizeof gVmm6Rec[0]);
  for (const SignEntry& s : gSignTable) FUZZ_CHECK(Ends_Inside(s.Path, kPathLength));

  if (goesOn) {
    FUZZ_CHECK(Count_Special_Functions() <= 1);
    const ChipRecord& pd = gPdRec[1];
    FUZZ_CHECK(pd.Vid != 0 && pd.Pid != 0 && pd.RomVid != 0 && pd.RomPid != 0);
    if (PD_File_Needed(ControlMode)) {
      std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(pd.FwPath, "rb"), std::fclose);
      FUZZ_CHECK(f != nullptr);
    }
  } else {
    FUZZ_CHECK(!Fuzz_Printed().empty());
  }
  return 0;
}
