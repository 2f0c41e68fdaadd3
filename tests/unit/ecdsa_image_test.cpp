// Signed-image creation on the simulated engine with the test key: the header field by field,
// the digests and the signature checked with OpenSSL, the same file on every run, the key file's
// refusals with nothing sent, and no file at all when a step of the signing fails.
#include "security/ecdsa_image.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "protocol/signed_image_format.h"
#include "protocol/register_map.h"
#include "protocol/security_engine.h"
#include "core_files.h"
#include "restricted_child.h"
#include "security/signing_key.h"
#include "signing_bench.h"
#include "win32/win_clock.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes Read_Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A hub image of 0x2100 bytes: header 1 valid, blank where the builder puts header 2.
Bytes Hub_File() {
  Bytes b = Pattern_Bytes(0x2100, 9);
  std::fill(b.begin() + 0x1000, b.begin() + 0x2000, 0xFF);
  b[0] = 0x05;
  b[1] = 0x18;
  b[6] = 0x7F;
  b[7] = 0xF4;
  b[29] = 0xFF;
  b[31] = GetCrc8(b.data(), 31, false);
  return b;
}

class EcdsaImage : public EngineSimTest {
 protected:
  // Two files, the second a hub image, and two copy entries.
  void Two_Files() {
    S.Use_File("fw0.bin", Pattern_Bytes(0x9000, 4), gSignTable[0].Path);
    S.Use_File("hub.bin", Hub_File(), gSignTable[1].Path);
    gSignTable[0].Version = 0x01020304;
    gSignTable[1].Version = 0x0A0B;
    SignDeviceCnt = 2;
    gCopyTable[2] = {0x59000, 0x10000, 0x2000};
    gCopyTable[3] = {0x50000, 0x2000, 0xA000};
    gCopyTable[5] = {0x4F000, 0x20000, 0x100};
  }
  std::string File(const std::string& name) { return S.Folder->File(name); }
};

TEST_F(EcdsaImage, TwoFilesSignedAndCheckedWithOpenSsl) {
  Two_Files();
  ASSERT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 1) << S.Out;
  const Bytes image = Read_Bytes(File(Image_Name()));
  ASSERT_EQ(image.size(), 0x1000u + 0xC000u);
  EXPECT_FALSE(fs::exists(File(Image_Name() + ".part")));

  // The data area: file 0, the hub file with its second header and backup, zero padding.
  Bytes hub = Hub_File();
  Bytes data = Pattern_Bytes(0x9000, 4);
  data.insert(data.end(), hub.begin(), hub.end());
  data.resize(0xC000, 0);
  data[0x9000 + 29] = 0x80;
  data[0x9000 + 31] = GetCrc8(data.data() + 0x9000, 31, false);
  std::copy(data.begin() + 0x9000, data.begin() + 0x9020, data.begin() + 0x9000 + 0x1800);
  std::copy(data.begin() + 0x9000, data.begin() + 0x9020, data.begin() + 0x9000 + 0x1000);
  uint8_t* h2 = data.data() + 0x9000 + 0x1000;
  h2[12] = 0x01;
  h2[4] = h2[5] = h2[28] = 0x00;
  h2[29] = 0xFF;
  h2[31] = GetCrc8(h2, 31, false);
  EXPECT_TRUE(Flash_Holds(image, 0x1000, data));

  EXPECT_EQ(std::string(image.begin(), image.begin() + 16), "ECDSA IMAGE V0.1");
  EXPECT_EQ(Get32(image, 0x30), 0x00050000u);
  EXPECT_EQ(Get32(image, 0x34), 0x0005C000u);
  EXPECT_EQ(Get32(image, 0x38), 0x0004F040u);
  SYSTEMTIME t = {};
  GetLocalTime(&t);
  auto bcd = [](unsigned v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); };
  EXPECT_EQ(image[0x3C], bcd(t.wYear / 100));
  EXPECT_EQ(image[0x3D], bcd(t.wYear % 100));
  EXPECT_EQ(image[0x3E], bcd(t.wMonth));
  EXPECT_EQ(image[0x3F], bcd(t.wDay));

  const Number d = Test_Signing_Key("SigningKeyDefault");
  ReferenceCurve curve;
  const auto q = curve.Combine(d);
  Number r{}, s{}, x{}, y{}, e{}, qd{};
  std::copy(image.begin() + 0x40, image.begin() + 0x60, r.begin());
  std::copy(image.begin() + 0x60, image.begin() + 0x80, s.begin());
  std::copy(image.begin() + 0x80, image.begin() + 0xA0, x.begin());
  std::copy(image.begin() + 0xA0, image.begin() + 0xC0, y.begin());
  std::copy(image.begin() + 0xC0, image.begin() + 0xE0, e.begin());
  std::copy(image.begin() + 0xE0, image.begin() + 0x100, qd.begin());
  EXPECT_EQ(x, q.first);
  EXPECT_EQ(y, q.second);
  EXPECT_EQ(e, Reference_Sha256(data));
  Bytes point(x.begin(), x.end());
  point.insert(point.end(), y.begin(), y.end());
  EXPECT_EQ(qd, Reference_Sha256(point));
  auto key = Reference_Key(q.first, q.second);
  EXPECT_TRUE(Reference_Verify(key.get(), data, r, s));

  // Entries: the two files, copy entries 2 and 5 in their slots, each summing to 0xFF.
  auto entry = [&](uint32_t at, uint32_t a, uint32_t b, uint32_t c) {
    EXPECT_EQ(Get32(image, at), a);
    EXPECT_EQ(Get32(image, at + 4), b);
    EXPECT_EQ(Get32(image, at + 8), c);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i) sum = static_cast<uint8_t>(sum + image[at + i]);
    EXPECT_EQ(sum, 0xFF) << "entry at " << at;
  };
  entry(0x100, 0x50000, 0x01020304, 0x9000);
  entry(0x110, 0x59000, 0x0A0B, 0x3000);
  entry(0x220, 0x59000, 0x10000, 0x2000);
  entry(0x230, 0x50000, 0x2000, 0xA000);
  entry(0x250, 0x4F000, 0x20000, 0x100);
  // Every other byte of the header is zero.
  for (uint32_t i = 0x10; i < 0x1000; ++i) {
    const bool named = (i >= 0x30 && i < 0x120) || (i >= 0x220 && i < 0x240) || (i >= 0x250 && i < 0x260);
    if (!named) {
      ASSERT_EQ(image[i], 0) << "header byte " << i;
    }
  }
  EXPECT_EQ(gSignTable[0].SpiAddress, 0x50000u);
  EXPECT_EQ(gSignTable[1].SpiAddress, 0x59000u);
  EXPECT_EQ(gSignTable[1].Length, 0x3000u);

  const std::string want_end =
      "\n    ----- Source_FW_Info. -----\n"
      "    FW[0]: fw0.bin\n"
      "           SPI_0x050000 ~ 0x059000, Length=0x009000, Ver=0x1020304\n"
      "    FW[1]: hub.bin\n"
      "           SPI_0x059000 ~ 0x05C000, Length=0x003000, Ver=0xA0B\n"
      "\n    ----- Copy_FW_Setting -----\n"
      "    Copy[2]: From_0x059000_To_0x00010000, Length=0x002000 --> OK. (FW[1]).\n"
      "    Copy[3]: From_0x050000_To_0x00002000, Length=0x00A000 --> Overlape. (FW[0]).\n"
      "    Copy[5]: From_0x04F000_To_0x00020000, Length=0x000100 --> Error_[0].\n --> Error_[2].\n"
      "    Output=" + Image_Name() + ", Size=52KB\n";
  // Copy 2 into the hub area at 0x10000 is shorter than the hub's 0x7FF4 + 12: one warning box.
  const std::string want_start =
      "    SCYIC-Create_ECDSA_Image_From_FW, Mode: 0x01\n\n##### DEFAULT KEY #####\n\n"
      "    FW_0_Original_Length = 0x9000\n"
      "        Chk:Data[0]_Not_0x05, Not Hub.\n"
      "    FW_1_Original_Length = 0x2100\n"
      "        Add Hub_Header2_To_Buffer\n"
      "        -----------------------------------\n"
      "        - Hub_CopyLength_Must_Over_0x8000 -\n"
      "        -----------------------------------\n" +
      kHubCopyWarningBox +
      "    FW_1_Modified_Length = 0x3000\n"
      "## SHA256-Exec_From_Buffer ##\n";
  EXPECT_EQ(S.Out.substr(0, want_start.size()), want_start);
  ASSERT_GE(S.Out.size(), want_end.size());
  EXPECT_EQ(S.Out.substr(S.Out.size() - want_end.size()), want_end) << S.Out;
}

TEST_F(EcdsaImage, SameFilesGiveTheSameImage) {
  // The nonces are derived (RFC 6979): a second run writes the very same bytes.
  Two_Files();
  ASSERT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 1);
  const Bytes first = Read_Bytes(File(Image_Name()));
  ASSERT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 1);
  EXPECT_EQ(Read_Bytes(File(Image_Name())), first);
}

TEST_F(EcdsaImage, NoFilesGiveTheHeaderAlone) {
  SignDeviceCnt = 0;
  ASSERT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 0x21), 1) << S.Out;
  const Bytes image = Read_Bytes(File(Image_Name()));
  ASSERT_EQ(image.size(), 0x1000u);
  EXPECT_EQ(Get32(image, 0x34), 0x00050000u);
  const Number empty = Reference_Sha256({});
  EXPECT_TRUE(std::equal(empty.begin(), empty.end(), image.begin() + 0xC0));
  EXPECT_NE(S.Out.find("    Output=" + Image_Name() + ", Size=4KB\n"), std::string::npos);
  EXPECT_EQ(S.Out.rfind("    SCYIC-Create_ECDSA_Image_From_FW, Mode: 0x21\n", 0), 0u);
}

TEST_F(EcdsaImage, KeyOfEachCustomerFromTheFile) {
  uint8_t key[32];
  ASSERT_EQ(Signing_Key_Load(18, key), 1);
  EXPECT_TRUE(std::equal(key, key + 32, Test_Signing_Key("SigningKeyQzTesk").begin()));
  ASSERT_EQ(Signing_Key_Load(3, key), 1);
  EXPECT_TRUE(std::equal(key, key + 32, Test_Signing_Key("SigningKeyDefault").begin()));
}

struct KeyFileCase {
  const char* Name;
  std::string Text;  // empty: no file at all
  mode_t Mode;
  bool OtherOwner = false;  // the file belongs to nobody, not to the user who runs the tests
};

const std::string kZeros(64, '0');
const KeyFileCase kKeyFiles[] = {
    {"Missing", "", 0600},
    {"ShortKey", "[SigningKeyDefault]\nKey=" + std::string(63, 'A') + "\n", 0600},
    {"NotHex", "[SigningKeyDefault]\nKey=" + std::string(63, 'A') + "G\n", 0600},
    {"OtherSectionOnly", "[SigningKeyQzTesk]\nKey=" + std::string(63, '0') + "1\n", 0600},
    {"Zero", "[SigningKeyDefault]\nKey=" + kZeros + "\n", 0600},
    {"OrderN", "[SigningKeyDefault]\nKey=FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551\n", 0600},
    {"GroupReadable", Test_Signing_Key_Text(), 0640},
    {"Mode0644", Test_Signing_Key_Text(), 0644},
    // Others who may write the file may put a key of their own in it.
    {"GroupWritable", Test_Signing_Key_Text(), 0620},
    {"OthersWritable", Test_Signing_Key_Text(), 0602},
    // Its owner may change it at any time; root would read it whatever its mode.
    {"OwnedByAnotherUser", Test_Signing_Key_Text(), 0600, true},
};

class SigningKeyFileRefusals : public EcdsaImage, public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(SigningKeyFileRefusals, NothingSentNoFile) {
  const KeyFileCase& c = GetParam();
  Two_Files();
  fs::remove(File("signing.key"));
  if (!c.Text.empty()) Write_Key_File(File("signing.key"), c.Text, c.Mode);
  if (c.OtherOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    ASSERT_EQ(chown(File("signing.key").c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 0);
  EXPECT_EQ(S.Out,
            "    SCYIC-Create_ECDSA_Image_From_FW, Mode: 0x01\n\n##### DEFAULT KEY #####\n\n"
            "    Signing_Key_File_Error\n");
  EXPECT_EQ(S.Dev->Log().size(), 0u);
  EXPECT_FALSE(fs::exists(File(Image_Name())));
}

INSTANTIATE_TEST_SUITE_P(Cases, SigningKeyFileRefusals, ::testing::ValuesIn(kKeyFiles),
                         [](const ::testing::TestParamInfo<KeyFileCase>& i) { return std::string(i.param.Name); });

TEST_F(EcdsaImage, RefusalsBeforeAnyRequest) {
  struct Case {
    const char* Name;
    void (*Set)(EngineSim&);
    const char* Line;
  };
  const Case cases[] = {
      {"NotEngineChip", [](EngineSim&) { gPdRec[1].ProjectId = 0x01080300; }, "Protection : Not_SCYIC_Chip.\n"},
      {"SixFiles", [](EngineSim&) { SignDeviceCnt = 6; }, "    Total_Sign_Device_Over\n"},
      {"MissingFile", [](EngineSim&) { std::snprintf(gSignTable[1].Path, kPathLength, "none.bin"); },
       "    Sign [1] Bin Open Error\n"},
      {"FolderAsFile",
       [](EngineSim& s) {
         fs::create_directory(s.Folder->File("dir.bin"));
         std::snprintf(gSignTable[0].Path, kPathLength, "dir.bin");
       },
       "    Sign [0] Bin Open Error\n"},
      {"TooMuchData",
       [](EngineSim& s) { s.Use_File("big.bin", Bytes(0xF8000, 0x11), gSignTable[1].Path); },
       "    Sum_of_BinFile_Size_Over\n"},
      // 0xC000 of the two files and 0x24001 more: one byte past what the zone's 0x31000 holds.
      {"LargerThanTheZone",
       [](EngineSim& s) {
         s.Use_File("third.bin", Bytes(0x24001, 0x22), gSignTable[2].Path);
         SignDeviceCnt = 3;
       },
       "    Sum_of_BinFile_Size_Over\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    S.Stop();
    Start();
    Two_Files();
    c.Set(S);
    EXPECT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 0);
    const size_t at = S.Out.find(c.Line);
    ASSERT_NE(at, std::string::npos) << S.Out;
    EXPECT_EQ(at + std::strlen(c.Line), S.Out.size()) << S.Out;
    EXPECT_EQ(S.Dev->Log().size(), 0u);
    EXPECT_FALSE(fs::exists(File(Image_Name())));
  }
}

// Data that fills the zone to its last byte still makes an image.
TEST_F(EcdsaImage, ImageOfTheWholeZoneIsMade) {
  Two_Files();
  S.Use_File("third.bin", Bytes(0x24000, 0x22), gSignTable[2].Path);
  SignDeviceCnt = 3;
  ASSERT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 1) << S.Out;
  EXPECT_EQ(fs::file_size(File(Image_Name())), 0x31000u);
  EXPECT_TRUE(S.Out.ends_with("    Output=" + Image_Name() + ", Size=196KB\n")) << S.Out;
}

// The n-th register write that starts this ECC command in a run's log (1-based among all register
// writes), so that a fault can hit exactly that command.
uint32_t Nth_Write_Starting(const std::vector<sim::LogEntry>& log, uint8_t command, bool last) {
  uint32_t writes = 0, found = 0;
  for (const sim::LogEntry& e : log) {
    if (e.Kind != sim::RequestKind::WriteReg) continue;
    ++writes;
    const uint16_t reg = static_cast<uint16_t>(e.Setup.Index << 8 | e.Setup.Value >> 8);
    if (reg == REG_ECC_COMMAND && !e.Data.empty() && e.Data[0] == command) {
      found = writes;
      if (!last) break;
    }
  }
  return found;
}

TEST_F(EcdsaImage, FailedStepWritesNoFile) {
  // A clean run first, to find the commands of each step in its log: the only point addition is
  // the verification's, the last multiplication the header's public key.
  Two_Files();
  ASSERT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 1);
  const std::vector<sim::LogEntry> log = S.Dev->Log();
  const uint32_t verifyAdd = Nth_Write_Starting(log, ECC_CMD_POINT_ADD, false);
  const uint32_t headerMult = Nth_Write_Starting(log, ECC_CMD_POINT_MULT, true);
  const uint32_t signMult = Nth_Write_Starting(log, ECC_CMD_POINT_MULT, false);
  ASSERT_GT(verifyAdd, signMult);
  ASSERT_GT(headerMult, verifyAdd);
  struct Case {
    const char* Name;
    const char* SimExtra;
    uint32_t FailWrite;
  };
  const Case cases[] = {
      {"Digest", "ShaStuck=command\n", 0},
      {"Signature", "", signMult},
      {"Verification", "", verifyAdd},
      {"HeaderPublicKey", "", headerMult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    S.Stop();
    Start(c.SimExtra);
    Two_Files();
    if (c.FailWrite) S.Dev->Add_Request_Fault({sim::RequestKind::WriteReg, c.FailWrite, sim::Outcome::Stall});
    EXPECT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 0);
    EXPECT_EQ(S.Out.find("    Output="), std::string::npos);
    EXPECT_FALSE(fs::exists(File(Image_Name())));
    EXPECT_FALSE(fs::exists(File(Image_Name() + ".part")));
  }
}

// The key goes through the engine's operand C (0x0940) for the public key; the 300th block write
// of a run over one 0x1100-byte file is the clear of C after the header's public key. A clear
// that stalls once is made again and the run makes the clean run's image; one that cannot be
// made (the device is gone) fails the run with its line, and no image is made.
TEST_F(EcdsaImage, KeyLeftInTheEngineFailsTheRun) {
  const Number d = Test_Signing_Key("SigningKeyDefault");
  auto operand_c = [&] {
    Bytes c;
    for (uint16_t reg = REG_ECC_OPERAND_C; reg < REG_ECC_OPERAND_C + 32; ++reg) c.push_back(S.Dev->Reg(reg));
    return c;
  };
  auto one_file = [&] {
    S.Use_File("fw0.bin", Pattern_Bytes(0x1100, 1), gSignTable[0].Path);
    SignDeviceCnt = 1;
  };
  one_file();
  ASSERT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 1) << S.Out;
  const Bytes clean = Read_Bytes(File(Image_Name()));
  struct Case {
    sim::Outcome As;
    int Result;
    const char* Ends;
  };
  const Case cases[] = {
      {sim::Outcome::Stall, 1, "Write-reg_[0x0940] Fail\n"},
      {sim::Outcome::Gone, 0, "Write-Reg 0x0990  Fail\n    ECC_Clear_Fail: Key_May_Remain_In_Engine.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::Outcome_Name(c.As));
    S.Stop();
    Start();
    one_file();
    S.Dev->Add_Request_Fault({sim::RequestKind::WriteBlock, 300, c.As});
    EXPECT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), c.Result);
    if (c.Result == 1) {
      EXPECT_EQ(operand_c(), Bytes(32, 0));
      EXPECT_NE(S.Out.find(c.Ends), std::string::npos) << S.Out;
      EXPECT_EQ(Read_Bytes(File(Image_Name())), clean);
    } else {
      EXPECT_EQ(operand_c(), Bytes(d.begin(), d.end()));  // what the line warns of
      EXPECT_TRUE(S.Out.ends_with(c.Ends)) << S.Out;
      EXPECT_FALSE(fs::exists(File(Image_Name())));
    }
  }
}

// The Output line names only a file that is in place: a disk that fills up gets the failure
// line in its stead, and no file.
TEST_F(EcdsaImage, FailedWriteNamesNoOutput) {
  Two_Files();
  const std::string printed = Run_In_Child({false, 0x2000}, [&] {
    Console_Print("result %d\n", SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1));
  });
  EXPECT_TRUE(printed.ends_with("Error_[2].\n  ECDSAImg_yyyymmdd.bin Write Error: File too large\nresult 0\n"))
      << printed;
  EXPECT_EQ(printed.find("    Output="), std::string::npos);
  EXPECT_FALSE(fs::exists(File(Image_Name())));
  EXPECT_FALSE(fs::exists(File(Image_Name() + ".part")));
}

TEST_F(EcdsaImage, UnwritableFolderLeavesNoFile) {
  Two_Files();
  // The child runs as nobody where the tests run as root: the key file is made its own.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(File("signing.key").c_str(), 65534, 65534), 0);
  }
  chmod(S.Folder->Path.c_str(), 0555);
  const std::string printed = Run_In_Child({true, -1}, [&] {
    Console_Print("result %d\n", SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1));
  });
  chmod(S.Folder->Path.c_str(), 0700);
  EXPECT_TRUE(printed.ends_with("  ECDSAImg_yyyymmdd.bin Open Error\nresult 0\n")) << printed;
  EXPECT_FALSE(fs::exists(File(Image_Name())));
}

// Whether the process may dump core now: its dumpable flag and its soft core size limit.
std::pair<int, rlim_t> Core_Dump_State() {
  rlimit limit{};
  getrlimit(RLIMIT_CORE, &limit);
  return {prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), limit.rlim_cur};
}

// Prints into the bench's text as before, and calls Seen with each piece printed.
struct WatchingSink {
  std::string* Out;
  std::function<void(std::string_view)> Seen;
  static void Print(void* context, const char* text, size_t length) {
    auto* self = static_cast<WatchingSink*>(context);
    self->Out->append(text, length);
    self->Seen(std::string_view(text, length));
  }
};

// As `ulimit -c unlimited` would, as far as the hard limit allows; put back when the scope ends.
struct CoreLimitOpened {
  rlimit Saved{};
  CoreLimitOpened() {
    getrlimit(RLIMIT_CORE, &Saved);
    rlimit open = Saved;
    open.rlim_cur = Saved.rlim_max;
    setrlimit(RLIMIT_CORE, &open);
  }
  ~CoreLimitOpened() { setrlimit(RLIMIT_CORE, &Saved); }
};

// From the reading of the key file to its wipe the process may not dump core: at the signature,
// the verification, the header and the output line; after the run it may again, as before.
TEST_F(EcdsaImage, NoCoreDumpWhileTheKeyIsHeld) {
  Two_Files();
  CoreLimitOpened opened;
  const std::pair<int, rlim_t> before = Core_Dump_State();
  ASSERT_EQ(before.first, 1);
  ASSERT_NE(before.second, 0u) << "the hard core size limit is 0";
  const char* const moments[] = {"## ECDSA-sign_nistp256 ##", "## ECDSA-verify_nistp256 ##",
                                 "    ----- Source_FW_Info. -----", "    Output="};
  std::vector<std::pair<std::string, std::pair<int, rlim_t>>> seen;
  WatchingSink sink{&S.Out, [&](std::string_view text) {
                      for (const char* m : moments)
                        if (text.find(m) != std::string_view::npos) seen.push_back({m, Core_Dump_State()});
                    }};
  Print_Set_Sink(WatchingSink::Print, &sink);
  const int result = SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1);
  Print_Set_Sink(Bench_Capture_Print, &S.Out);
  ASSERT_EQ(result, 1) << S.Out;
  std::vector<std::pair<std::string, std::pair<int, rlim_t>>> want;
  for (const char* m : moments) want.push_back({m, {0, 0}});
  EXPECT_EQ(seen, want);
  EXPECT_EQ(Core_Dump_State(), before);
}

// A signing run that aborts: with the core size unlimited, one that aborts before the key is
// read leaves a core file (the machine does dump), one that aborts while signing leaves none.
TEST_F(EcdsaImage, AbortWhileSigningLeavesNoCore) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime writes no core of its own";
#endif
  if (const std::string why = Cores_Elsewhere(); !why.empty()) GTEST_SKIP() << why;
  const Number d = Test_Signing_Key("SigningKeyDefault");
  const std::string raw(d.begin(), d.end());
  struct Case {
    const char* AbortAt;
    bool Core;
  };
  const Case cases[] = {{"##### DEFAULT KEY #####", true}, {"## ECDSA-sign_nistp256 ##", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.AbortAt);
    S.Stop();
    Start();
    Two_Files();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(kChildSeconds);
      rlimit limit{};
      getrlimit(RLIMIT_CORE, &limit);
      limit.rlim_cur = limit.rlim_max;
      if (limit.rlim_cur == 0 || setrlimit(RLIMIT_CORE, &limit) != 0) _exit(2);
      std::string printed;
      WatchingSink sink{&printed, [&](std::string_view text) {
                          if (text.find(c.AbortAt) != std::string_view::npos) std::abort();
                        }};
      Print_Set_Sink(WatchingSink::Print, &sink);
      SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    std::vector<std::string> cores;
    for (const fs::directory_entry& f : fs::directory_iterator(S.Folder->Path))
      if (f.path().filename().string().starts_with("core")) cores.push_back(f.path().string());
    EXPECT_EQ(cores.empty(), !c.Core);
    if (c.Core) continue;
    for (const std::string& core : cores) {
      const Bytes b = Read_Bytes(core);
      EXPECT_EQ(std::string(b.begin(), b.end()).find(raw), std::string::npos) << "the key is in " << core;
    }
  }
}

std::string Hex(const Number& n, bool upper) {
  std::string s;
  char b[4];
  for (uint8_t v : n) {
    std::snprintf(b, sizeof b, upper ? "%02X" : "%02x", v);
    s += b;
  }
  return s;
}

TEST_F(EcdsaImage, KeyAppearsNowhere) {
  DbgMsg = 3;  // every trace the flow has
  Two_Files();
  ASSERT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 1);
  const Number d = Test_Signing_Key("SigningKeyDefault");
  const std::string log = S.Dev->Log_Text();
  // Any 8 bytes of the key, in either case, in print and log; the raw bytes in requests and image.
  for (size_t at = 0; at + 8 <= 32; at += 4) {
    const std::string upper = Hex(d, true).substr(2 * at, 16), lower = Hex(d, false).substr(2 * at, 16);
    for (const std::string& t : {S.Out, log}) {
      EXPECT_EQ(t.find(upper), std::string::npos);
      EXPECT_EQ(t.find(lower), std::string::npos);
    }
  }
  const std::string raw(d.begin(), d.end());
  for (const sim::LogEntry& e : S.Dev->Log())
    ASSERT_EQ(std::string(e.Data.begin(), e.Data.end()).find(raw.substr(0, 8)), std::string::npos);
  const Bytes image = Read_Bytes(File(Image_Name()));
  EXPECT_EQ(std::string(image.begin(), image.end()).find(raw), std::string::npos);
}

}  // namespace
