// The simulator-file loader on fuzzed text. What must hold: a refusal names its line; an
// accepted file gives one device per section, each of which the simulator can build (with its
// flashes in memory and the test unlock keys) and which then appears with its firmware or ROM IDs.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "simulator.h"

namespace {

constexpr size_t kDevicesBuilt = 4;  // enough to see each device kind; more only costs memory

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<sim::DeviceConfig> configs;
  std::string error;
  if (!sim::Parse_Sim_Text(text, Fuzz_Folder(), &configs, &error)) {
    FUZZ_CHECK(error.rfind("line ", 0) == 0);
    FUZZ_CHECK(configs.empty());
    return 0;
  }
  size_t sections = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] == '[') ++sections;
    at = end + 1;
  }
  FUZZ_CHECK(configs.size() == sections);

  for (size_t i = 0; i < configs.size() && i < kDevicesBuilt; ++i) {
    sim::DeviceConfig c = configs[i];
    FUZZ_CHECK(c.Number == static_cast<int>(i + 1));
    for (sim::FlashConfig& f : c.Flash) f.Path.clear();
    if (c.UnlockClient != 0) c.UnlockKeyFile = KESTRIVON_TEST_DATA "/test_unlock.key";
    std::string why;
    std::unique_ptr<sim::Device> d = sim::Device::Create(c, &why);
    if (!d) Fuzz_Fail(("an accepted device builds: " + why).c_str(), __FILE__, __LINE__);
    FUZZ_CHECK(d->Present());
    const bool rom = d->Run_Mode() == sim::Mode::Rom;
    FUZZ_CHECK(d->Current_Vid() == (rom ? c.RomVid : c.Vid));
    FUZZ_CHECK(d->Current_Pid() == (rom ? c.RomPid : c.Pid));
  }
  return 0;
}
