// Signing on the simulated chip with the engine: the test-only signing key file installed with
// mode 0600 and its keys read back for the checks (signed images made apart from the library
// are in reference_ecdsa.h).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "flash_flow_fixture.h"
#include "protocol/signed_image_format.h"
#include "security_bench.h"
#include "win32/win_clock.h"

// The box the hub header builder draws for each copy entry shorter than the hub firmware.
// The name the signed-image maker gives its file today.
inline std::string Image_Name() {
  SYSTEMTIME t = {};
  GetLocalTime(&t);
  char name[40];
  std::snprintf(name, sizeof name, "ECDSAImg_%04d%02d%02d.bin", t.wYear, t.wMonth, t.wDay);
  return name;
}

inline const std::string kHubCopyWarningBox =
    "        ###################################\n"
    "        ###################################\n"
    "        # WARNING: Hub_Copy_Length_ERROR! #\n"
    "        # WARNING: Hub_Copy_Length_ERROR! #\n"
    "        # WARNING: Hub_Copy_Length_ERROR! #\n"
    "        ###################################\n"
    "        ###################################\n";

// The test key file of tests/data, marked test-only there.
inline std::string Test_Signing_Key_Text() {
  std::ifstream f(std::string(KESTRIVON_TEST_DATA) + "/test_signing.key", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The key of a section of the test key file.
inline Number Test_Signing_Key(const std::string& section) {
  const std::string text = Test_Signing_Key_Text();
  const size_t at = text.find("\n[" + section + "]");
  const size_t key = text.find("Key=", at);
  return Hex_Number(text.c_str() + key + 4);
}

// Writes text as the file `path` with `mode` (git checks the test file out as 0644; only a
// file of the owner's may hold a key).
inline void Write_Key_File(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// The device with the engine, in firmware mode, with 512 KB of flash, in a working folder of its
// own; its records as the search leaves them for a chip 0x0107, and the test key file installed.
struct EngineSim : FlowSim {
  void Start_Engine(const std::string& extra = "") {
    Folder = std::make_unique<TempFolder>();
    Out.clear();
    Open(SecurityBench::Engine_Text(extra), "");
    gPdRec[1].ProjectId = 0x01070300;
    gPdRec[1].FwVersion = 0x01020304;
    Write_Key_File(Folder->File("signing.key"), Test_Signing_Key_Text());
    std::snprintf(SigningKeyFile, sizeof SigningKeyFile, "%s", Folder->File("signing.key").c_str());
  }
};

// A test on that device: started fresh for each test (and by Start again with simulator-file
// lines of its own), its log cleared.
class EngineSimTest : public ::testing::Test {
 protected:
  EngineSim S;
  void SetUp() override { Start(); }
  void TearDown() override { S.Stop(); }
  virtual void Prepare() {}
  void Start(const std::string& extra = "") {
    S.Start_Engine(extra);
    Prepare();
    S.Dev->Clear_Log();
  }
};

inline uint32_t Get32(const std::vector<uint8_t>& b, uint32_t at) { return Ecdsa_Get32(b.data() + at); }

