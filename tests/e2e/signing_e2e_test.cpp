// kestrivon-console as a process signing an image and putting it into the security zone, in the
// edition it was built as: at build level 0xF0 the image is made, checked with OpenSSL and taken
// by the simulated device; below it the loader refuses to sign.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console_run.h"
#include "core_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

[[maybe_unused]] Bytes As_Bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Test_Key_Text() {
  std::ifstream f(std::string(KESTRIVON_TEST_DATA) + "/test_signing.key", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Bytes Filler(size_t n, uint32_t x) {
  Bytes b(n);
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// OpenSSL's verdict on the image: the data area's digest in the header, the public key that of
// the test's default key, and (r, s) a signature of the data under it.
[[maybe_unused]] bool Image_Verifies(const Bytes& image, const Bytes& data) {
  if (image.size() != 0x1000 + data.size()) return false;
  uint8_t digest[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  if (!std::equal(digest, digest + 32, image.begin() + 0xC0)) return false;
  const std::string keyText = Test_Key_Text();
  const size_t at = keyText.find("Key=", keyText.find("\n[SigningKeyDefault]"));
  BIGNUM* d = nullptr;
  BN_hex2bn(&d, keyText.substr(at + 4, 64).c_str());
  EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* q = EC_POINT_new(g);
  EC_POINT_mul(g, q, d, nullptr, nullptr, nullptr);
  uint8_t point[65];
  EC_POINT_point2oct(g, q, POINT_CONVERSION_UNCOMPRESSED, point, sizeof point, nullptr);
  const bool keyOk = std::equal(point + 1, point + 65, image.begin() + 0x80);
  // Verify with the public key alone: u1*G + u2*Q has x = r.
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *r = BN_bin2bn(image.data() + 0x40, 32, nullptr), *s = BN_bin2bn(image.data() + 0x60, 32, nullptr);
  BIGNUM *e = BN_bin2bn(digest, 32, nullptr), *w = BN_new(), *u1 = BN_new(), *u2 = BN_new(), *x = BN_new();
  const BIGNUM* order = EC_GROUP_get0_order(g);
  EC_POINT* sum = EC_POINT_new(g);
  bool sigOk = BN_mod_inverse(w, s, order, ctx) && BN_mod_mul(u1, e, w, order, ctx) && BN_mod_mul(u2, r, w, order, ctx) &&
               EC_POINT_mul(g, sum, u1, q, u2, ctx) && EC_POINT_get_affine_coordinates(g, sum, x, nullptr, ctx) &&
               BN_nnmod(x, x, order, ctx) && BN_cmp(x, r) == 0;
  for (BIGNUM* b : {d, r, s, e, w, u1, u2, x}) BN_free(b);
  EC_POINT_free(sum);
  EC_POINT_free(q);
  EC_GROUP_free(g);
  BN_CTX_free(ctx);
  return keyOk && sigOk;
}

class SigningE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char sim[400];
    std::snprintf(sim, sizeof sim,
                  "[Device1]\nChip=0x0107\nVid=0x%04X\nPid=0x%04X\nRomVid=0x%04X\nRomPid=0x%04X\nMode=firmware\n"
                  "Flash=device1.bin\nFlashSize=0x%X\nLocation=Port_#0001.Hub_#0001\nScyCheckTime=7\n",
                  kFwVid, kFwPid, kRomVid, kRomPid, kFlashSize);
    folder_.Write("sim.ini", sim);
    folder_.Write_Flash({});
    data_ = Filler(0x6543, 7);
    folder_.Write("fw0.bin", std::string(data_.begin(), data_.end()));
    data_.resize(0x7000, 0);
    // The test key file is checked out readable by all: the copy is the owner's alone.
    folder_.Write("signing.key", Test_Key_Text());
    chmod(folder_.File("signing.key").c_str(), 0600);
  }
  // The images the run left in the folder.
  std::vector<std::string> Images() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_.Path)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("ECDSAImg_", 0) == 0) names.push_back(name);
    }
    return names;
  }
  // A signing run with a key file it may not trust: refused before the key is read, no image.
  void Expect_Key_File_Refused();
  ConsoleFolder folder_;
  Bytes data_;
};

const std::string kSignSettings =
    "OutputResult=1\nSigningKeyFile=signing.key\nSignDeviceCnt=1\nSign0Bin=fw0.bin\nSign0BinVersion=00010203\n";

#if KESTRIVON_BUILD_LEVEL >= 0xF0
void SigningE2E::Expect_Key_File_Refused() {
  folder_.Write_Settings(kSignSettings + "CreateECDSASignOnly=1\n");
  const ProcessRun run = folder_.Run();
  EXPECT_NE(run.ExitCode, 1);
  EXPECT_TRUE(Contains(run.Out, "\n##### DEFAULT KEY #####\n\n    Signing_Key_File_Error\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000000");
  EXPECT_TRUE(Images().empty());
}

TEST_F(SigningE2E, SignThenUpdateTheZone) {
  folder_.Write_Settings(kSignSettings + "CreateECDSASignOnly=1\n");
  ProcessRun run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "================ LEVEL-S ================\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "    SCYIC-Create_ECDSA_Image_From_FW, Mode: 0x01\n\n##### DEFAULT KEY #####\n\n"));
  EXPECT_TRUE(Contains(run.Out, "    FW_0_Original_Length = 0x6543\n        Chk:Data[0]_Not_0x05, Not Hub.\n    FW_0_Modified_Length = 0x7000\n"));
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
  const std::vector<std::string> images = Images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_TRUE(Contains(run.Out, "    Output=" + images[0] + ", Size=32KB\n")) << run.Out;
  const Bytes image = As_Bytes(folder_.Read(images[0]));
  EXPECT_TRUE(Image_Verifies(image, Bytes(image.begin() + 0x1000, image.end())));
  EXPECT_TRUE(std::equal(data_.begin(), data_.end(), image.begin() + 0x1000));
  EXPECT_FALSE(Contains(run.Out, Test_Key_Text().substr(Test_Key_Text().find("Key=") + 4, 16)));

  // The same folder, now putting the image into the zone: the device's check passes it.
  folder_.Write_Settings(kSignSettings + "SCYUpdateOnly=1\nScyImgFilePath=" + images[0] + "\n");
  run = folder_.Run();
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "\nSCYIC[1]_ECDSA_Update_Start_0...\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "=  SCYIC-ECDSA_Update_PASS.  =\n")) << run.Out;
  EXPECT_EQ(folder_.Read("Result.txt"), "0x00000001");
  const Bytes flash = folder_.Flash();
  ASSERT_GE(flash.size(), 0x4F000 + image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x4F000));
}

// A second signing in the same folder, after the file changed, with one block write of the hash
// failing on the device: no image is made, the first run's image stays as it was, and the run is
// a failure ("Failed, " and 1 with ReturnZeroAsOK).
TEST_F(SigningE2E, FailedWriteWhileHashingMakesNoImage) {
  folder_.Write_Settings(kSignSettings + "CreateECDSASignOnly=1\n");
  ASSERT_EQ(folder_.Run().ExitCode, 1);
  const std::vector<std::string> images = Images();
  ASSERT_EQ(images.size(), 1u);
  const std::string first = folder_.Read(images[0]);
  const Bytes changed = Filler(0x6543, 8);
  folder_.Write("fw0.bin", std::string(changed.begin(), changed.end()));
  folder_.Write("sim.ini", folder_.Read("sim.ini") + "FailRequest=write_block,5\n");
  for (const std::string& map : {std::string(), std::string("ReturnZeroAsOK=1\n")}) {
    SCOPED_TRACE(map);
    folder_.Write_Settings(kSignSettings + "CreateECDSASignOnly=1\n" + map);
    ProcessRun run = folder_.Run();
    EXPECT_EQ(run.ExitCode, map.empty() ? 0 : 1) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "Write-reg_[0x0A00] Fail\nUpdate Fail\n")) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "ECDSA_verify_OK"));
    EXPECT_FALSE(Contains(run.Out, "    Output="));
    EXPECT_TRUE(Contains(run.Out, map.empty() ? "\nReturn_Value = 0x0\n" : "\nFailed, Return_Value = 0x1\n")) << run.Out;
    EXPECT_EQ(folder_.Read("Result.txt"), map.empty() ? "0x00000000" : "0x00000001");
    EXPECT_EQ(Images(), images);
    EXPECT_TRUE(folder_.Read(images[0]) == first);  // the first run's image, byte for byte
  }
}

TEST_F(SigningE2E, KeyFileReadableByOthersIsRefused) {
  chmod(folder_.File("signing.key").c_str(), 0644);
  Expect_Key_File_Refused();
}

// Root reads any file: the key file must still be the running user's own.
TEST_F(SigningE2E, KeyFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ASSERT_EQ(chown(folder_.File("signing.key").c_str(), 65534, 65534), 0);
  Expect_Key_File_Refused();
}

// The program stopped at a request and then aborted, under `ulimit -c unlimited` (as far as the
// hard limit goes): at its first register request, before the key is read, it leaves a core (the
// machine does dump); in the middle of the hash, the key read, it leaves none.
TEST_F(SigningE2E, AbortMidSigningLeavesNoCore) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime writes no core of its own";
#endif
  if (const std::string why = Cores_Elsewhere(); !why.empty()) GTEST_SKIP() << why;
  rlimit saved{};
  getrlimit(RLIMIT_CORE, &saved);
  if (saved.rlim_max == 0) GTEST_SKIP() << "the hard core size limit is 0";
  rlimit open = saved;
  open.rlim_cur = saved.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &open), 0);
  const std::string keyText = Test_Key_Text();
  const size_t at = keyText.find("Key=", keyText.find("\n[SigningKeyDefault]"));
  BIGNUM* d = nullptr;
  BN_hex2bn(&d, keyText.substr(at + 4, 64).c_str());
  Bytes raw(32);
  BN_bn2binpad(d, raw.data(), 32);
  BN_free(d);
  const std::string sim = folder_.Read("sim.ini");
  struct Case {
    const char* Stop;
    bool Core;
  };
  for (const Case& c : {Case{"read_reg,1", true}, Case{"write_block,5", false}}) {
    SCOPED_TRACE(c.Stop);
    for (const auto& e : fs::directory_iterator(folder_.Path))
      if (e.path().filename().string().starts_with("core")) fs::remove(e.path());
    folder_.Write("sim.ini", sim + "FailRequest=" + c.Stop + ",stop\n");
    folder_.Write_Settings(kSignSettings + "CreateECDSASignOnly=1\n");
    ProcessRun run = folder_.Run_Stopped(SIGABRT);
    EXPECT_TRUE(run.Stopped);
    EXPECT_EQ(run.Signal, SIGABRT) << run.Out;
    std::vector<std::string> cores;
    for (const auto& e : fs::directory_iterator(folder_.Path))
      if (e.path().filename().string().starts_with("core")) cores.push_back(e.path().string());
    EXPECT_EQ(cores.empty(), !c.Core);
    if (c.Core) continue;
    for (const std::string& core : cores) {
      std::ifstream f(core, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(f)), {});
      EXPECT_EQ(bytes.find(std::string(raw.begin(), raw.end())), std::string::npos) << "the key is in " << core;
    }
  }
  setrlimit(RLIMIT_CORE, &saved);
}

#else

TEST_F(SigningE2E, SigningRefusedBelowLevelF0) {
  for (const char* line : {"CreateECDSASignOnly=1\n", "FuncTestOnly=84\n"}) {
    SCOPED_TRACE(line);
    folder_.Write_Settings(kSignSettings + line);
    ProcessRun run = folder_.Run();
    EXPECT_NE(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Out, "\nProtection: Insufficient_Permission_S.\n")) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "SCYIC-Create_ECDSA_Image_From_FW"));
    EXPECT_FALSE(Contains(run.Out, "Device_Function_Test"));
    EXPECT_TRUE(Images().empty());
  }
}

#endif

}  // namespace
