// Every job of the security engine with each of its requests failing in turn, of every kind it
// sends, stalled or with the device gone: so every stage of a job (the hash, the engine steps,
// the clear of the engine, the file) meets a fault. Each job has run once before on the same
// device and its input has changed since, so that what the device and the folder still hold from
// that run differs from what this run must make: a run that passes has made exactly what a clean
// run makes, a job that must not pass never does, and a failed run leaves no file of its own. No
// run leaves the signing key in the engine's registers but one that failed because the device
// was gone, and that one says so. Since the simulator keeps what an earlier run set (the enable
// bits, the done bit), a write the job ignored may still give the right product: the request log
// judges that no pass went on from a refused write, and that no run turns a unit off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "flows/function_test.h"
#include "powercut_stride.h"
#include "protocol/register_map.h"
#include "protocol/security_engine.h"
#include "protocol/signed_image_format.h"
#include "protocol/vendor_requests.h"
#include "security/ecdsa_image.h"
#include "signing_bench.h"

namespace {

namespace fs = std::filesystem;
using sim::RequestKind;
using Bytes = std::vector<uint8_t>;

// Every request of a kind fails in turn up to this many; a kind with more (the reads of a whole
// flash dump) is sampled evenly over all of them, its last request always among them.
constexpr uint32_t kEveryRequestUpTo = 512;
// The data range the device tests name: 0x50000 to 0x6F000.
constexpr uint32_t kZoneDataLength = 0x1F000;
// The flash range that test 0x88 hashes.
constexpr uint32_t kShaRangeStart = 0x20000;
constexpr uint32_t kShaRangeLength = 0xC800;

Bytes File_Bytes(EngineSim& s, const std::string& name) {
  const std::string path = s.Folder->File(name);
  if (!fs::exists(path)) return {};
  return Bytes_Of(s.Folder->Read(name));
}

Bytes Text_After(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  return at == std::string::npos ? Bytes{} : Bytes_Of(text.substr(at));
}

Bytes Zone(EngineSim& s) {
  const Bytes& f = s.Dev->Flash_Bytes(0);
  return Bytes(f.begin() + SCY_ZONE_START, f.begin() + SCY_ZONE_START + SCY_ZONE_SIZE);
}

// A signed image; the flows that write it take a short one, the device tests' range is fixed.
// The reference signs with a fresh nonce: each image is made once, so that every run of a sweep
// gets the same bytes.
Bytes Zone_Image(uint32_t seed, bool badSignature, uint32_t dataLength = kZoneDataLength) {
  static std::map<std::pair<uint32_t, uint32_t>, Bytes> made;
  Bytes& signedImage = made[{seed, dataLength}];
  if (signedImage.empty())
    signedImage = Reference_Signed_Image(Pattern_Bytes(dataLength, seed), Test_Signing_Key("Default"));
  Bytes image = signedImage;
  if (badSignature) image[ECDSA_HEADER_SIZE + 100] ^= 0x01;
  return image;
}

void Put_Zone(EngineSim& s, const Bytes& image) {
  std::copy(image.begin(), image.end(), s.Dev->Flash_Bytes(0).begin() + SCY_ZONE_START);
}

void Use_Zone_File(EngineSim& s, const Bytes& image) {
  s.Folder->Write("zone.bin", As_Text(image));
  std::snprintf(ScyImgFilePath, sizeof ScyImgFilePath, "zone.bin");
}

// Runs a job once on the device as it is now; it must pass.
void Ran_Before(EngineSim& s, int (*run)(EngineSim&)) {
  s.Out.clear();
  ASSERT_EQ(run(s), 1) << s.Out;
}

int Sign(EngineSim& s) { return SCYIC_Create_ECDSA_Image_From_FW(s.Handle(), 1); }
template <uint8_t N>
int Test(EngineSim& s) {
  return Function_Test(s.Handle(), N);
}

// Signing: one file of two sectors, signed once; then the file changes.
void Sign_Before(EngineSim& s) {
  s.Use_File("fw0.bin", Pattern_Bytes(0x1100, 1), gSignTable[0].Path);
  SignDeviceCnt = 1;
  Ran_Before(s, Sign);
  s.Use_File("fw0.bin", Pattern_Bytes(0x1100, 2), gSignTable[0].Path);
}
Bytes Signed_Image(EngineSim& s) { return File_Bytes(s, Image_Name()); }

void Hash_File_Before(EngineSim& s) {
  s.Folder->Write("hash.bin", As_Text(Pattern_Bytes(300, 3)));
  std::snprintf(HashFilePath, sizeof HashFilePath, "hash.bin");
  Ran_Before(s, Test<0x83>);
  s.Folder->Write("hash.bin", As_Text(Pattern_Bytes(300, 4)));
}
Bytes Printed_Digest(EngineSim& s) { return Text_After(s.Out, "SHA Result"); }

void Download_Before(EngineSim& s) {
  Use_Zone_File(s, Zone_Image(5, false, 0x1000));
  Ran_Before(s, Test<0x85>);
  Use_Zone_File(s, Zone_Image(6, false, 0x1000));
}

void Dump_Before(EngineSim& s) {
  std::vector<uint8_t>& flash2 = s.Dev->Flash_Bytes(1);
  const Bytes first = Pattern_Bytes(static_cast<uint32_t>(flash2.size()), 7);
  std::copy(first.begin(), first.end(), flash2.begin());
  Ran_Before(s, Test<0x86>);
  const Bytes second = Pattern_Bytes(static_cast<uint32_t>(flash2.size()), 8);
  std::copy(second.begin(), second.end(), flash2.begin());
}
// The dump, and the port the device is left on: the next job's flash requests go there.
Bytes Dump_And_Port(EngineSim& s) {
  Bytes b = File_Bytes(s, "PDFlash2Dump.bin");
  b.push_back(s.Dev->Reg(REG_SPI_PORT_SELECT));
  return b;
}

void Range_Set_Before(EngineSim& s) { Ran_Before(s, Test<0x87>); }
Bytes Range_Set_Sent(EngineSim& s) {
  Bytes sent;
  for (const sim::LogEntry& e : s.Dev->Log())
    if (e.Kind == RequestKind::Sha256Set && e.Result == sim::Outcome::Ok) sent = e.Data;
  return sent;
}

void Range_Hash_Before(EngineSim& s) {
  auto put = [&](uint32_t seed) {
    const Bytes range = Pattern_Bytes(kShaRangeLength, seed);
    std::copy(range.begin(), range.end(), s.Dev->Flash_Bytes(0).begin() + kShaRangeStart);
  };
  put(9);
  Ran_Before(s, Test<0x88>);
  put(10);
}

// The device checked a good image before; the zone now holds one whose signature is wrong.
void Stale_Verdict_Before(EngineSim& s, int (*run)(EngineSim&), uint32_t dataLength) {
  const Bytes good = Zone_Image(11, false, dataLength), bad = Zone_Image(11, true, dataLength);
  Put_Zone(s, good);
  Use_Zone_File(s, good);
  Ran_Before(s, run);
  Put_Zone(s, bad);
  Use_Zone_File(s, bad);
}
void Verify_Before(EngineSim& s) { Stale_Verdict_Before(s, Test<0x8A>, kZoneDataLength); }
void Check_Before(EngineSim& s) { Stale_Verdict_Before(s, Test<0x8B>, kZoneDataLength); }
void Update_Bad_Before(EngineSim& s) { Stale_Verdict_Before(s, Test<0x8D>, 0x1000); }
void Update_Good_Before(EngineSim& s) {
  Put_Zone(s, Bytes(SCY_ZONE_SIZE, 0xFF));
  Use_Zone_File(s, Zone_Image(12, false, 0x1000));
  Ran_Before(s, Test<0x8D>);
  Use_Zone_File(s, Zone_Image(13, false, 0x1000));
}

void Erase_Before(EngineSim& s) { Put_Zone(s, Zone_Image(14, false)); }

struct SweepJob {
  const char* Name;
  void (*Before)(EngineSim&);
  int (*Run)(EngineSim&);
  bool CleanPasses;              // false: no run may pass, the clean one neither
  Bytes (*Product)(EngineSim&);  // what a pass makes, compared with the clean run's; may be null
  bool FailKeepsProduct;         // a failed run leaves the product as the run before left it
};

const SweepJob kJobs[] = {
    {"CreateECDSASignOnly", Sign_Before, Sign, true, Signed_Image, true},
    {"FileHash83", Hash_File_Before, Test<0x83>, true, Printed_Digest, false},
    {"SignedImage84", Sign_Before, Test<0x84>, true, Signed_Image, true},
    {"ZoneDownload85", Download_Before, Test<0x85>, true, Zone, false},
    {"SecondPortDump86", Dump_Before, Test<0x86>, true, Dump_And_Port, false},
    {"RangeSet87", Range_Set_Before, Test<0x87>, true, Range_Set_Sent, false},
    {"RangeHash88", Range_Hash_Before, Test<0x88>, true, Printed_Digest, false},
    {"SigningBanner89", nullptr, Test<0x89>, false, nullptr, false},
    {"StaleVerdict8A", Verify_Before, Test<0x8A>, false, nullptr, false},
    {"StaleCheck8B", Check_Before, Test<0x8B>, false, nullptr, false},
    {"ZoneErase8C", Erase_Before, Test<0x8C>, true, Zone, false},
    {"UpdateStaleCheck8D", Update_Bad_Before, Test<0x8D>, false, nullptr, false},
    {"Update8D", Update_Good_Before, Test<0x8D>, true, Zone, false},
};

void PrintTo(const SweepJob& job, std::ostream* os) { *os << job.Name; }

// The n-th requests of a kind (1-based) that fail in turn, thinned by the fault stride.
std::vector<uint32_t> Requests_To_Fail(uint32_t count) {
  const uint32_t step = (count + kEveryRequestUpTo - 1) / kEveryRequestUpTo * Fault_Stride();
  std::vector<uint32_t> nth;
  for (uint32_t n = 1; n <= count; n += step) nth.push_back(n);
  if (!nth.empty() && nth.back() != count) nth.push_back(count);
  return nth;
}

// Whether the 32 bytes of key stand anywhere in the ECC unit's operand and result registers.
bool Key_In_Engine(EngineSim& s, const Number& key) {
  Bytes regs;
  for (uint32_t reg = REG_ECC_OPERAND_A; reg < REG_ECC_RESULT_Y + ECC_NUMBER_LENGTH; ++reg)
    regs.push_back(s.Dev->Reg(static_cast<uint16_t>(reg)));
  return std::search(regs.begin(), regs.end(), key.begin(), key.end()) != regs.end();
}

// Where two products part, for the failure message.
std::string First_Difference(const Bytes& got, const Bytes& want) {
  if (got == want) return "same";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
         std::to_string(i);
}

// A write the device refused (stalled or timed out) that the job went on from as if it had been
// made: the first such one as "kind #n", or empty. Going on means asking the device for anything
// (a status, a result) or ending before the same request, to the same place with the same bytes,
// went through; writes in between are no use of it (a clear made again writes all its registers
// before the first one once more). A job that goes on works with what the device held before.
std::string Write_Taken_As_Done(const std::vector<sim::LogEntry>& log) {
  auto same = [](const sim::LogEntry& a, const sim::LogEntry& b) {
    return a.Kind == b.Kind && a.Setup.RequestType == b.Setup.RequestType && a.Setup.Request == b.Setup.Request &&
           a.Setup.Value == b.Setup.Value && a.Setup.Index == b.Setup.Index && a.Setup.Length == b.Setup.Length &&
           a.Withheld == b.Withheld && a.Data == b.Data;
  };
  auto is_write = [](const sim::LogEntry& e) { return (e.Setup.RequestType & 0x80) == 0; };
  auto next_is = [&](size_t i, RequestKind kind) { return i + 1 < log.size() && log[i + 1].Kind == kind; };
  std::map<RequestKind, uint32_t> seen;
  for (size_t i = 0; i < log.size(); ++i) {
    const uint32_t nth = ++seen[log[i].Kind];
    if (!is_write(log[i]) || (log[i].Result != sim::Outcome::Stall && log[i].Result != sim::Outcome::Timeout))
      continue;
    // The flash's status register write (its write enable, then the value) is judged by reading
    // the register back, not by the answers to the two writes.
    if ((log[i].Kind == RequestKind::SpiCommand && next_is(i, RequestKind::SpiWriteStatus)) ||
        (log[i].Kind == RequestKind::SpiWriteStatus && next_is(i, RequestKind::SpiReadStatus)))
      continue;
    size_t j = i + 1;
    while (j < log.size() && is_write(log[j]) && !(same(log[j], log[i]) && log[j].Result == sim::Outcome::Ok)) ++j;
    if (j == log.size() || !is_write(log[j]))
      return std::string(sim::Request_Kind_Name(log[i].Kind)) + " #" + std::to_string(nth) + ": " +
             sim::Log_Text(log[i]);
  }
  return {};
}

// A write of the units' enable register that turns off a bit the device held: a value guessed in
// place of the register's own, which stops another unit. The first such one, or empty.
std::string Enable_Bit_Cleared(const std::vector<sim::LogEntry>& log, uint8_t held) {
  for (const sim::LogEntry& e : log) {
    if (e.Kind != RequestKind::WriteReg || e.Result != sim::Outcome::Ok || e.Data.size() != 1 ||
        Req_Joined_Address(e.Setup.Value, e.Setup.Index) != REG_CRYPTO_ENABLE)
      continue;
    if ((e.Data[0] & held) != held) return sim::Log_Text(e);
    held = e.Data[0];
  }
  return {};
}

class SecurityFaultSweep : public ::testing::TestWithParam<SweepJob> {
 protected:
  void TearDown() override { S.Stop(); }
  // A fresh device with the job's earlier run behind it, its log cleared.
  void Prepare() {
    S.Start_Engine("Flash2Size=0x80000\nScyCheckTime=5\n");
    if (GetParam().Before) GetParam().Before(S);
    S.Dev->Clear_Log();
    S.Out.clear();
  }
  EngineSim S;
};

TEST_P(SecurityFaultSweep, NoPassValueOrFileFromAFailedRequest) {
  const SweepJob& job = GetParam();
  Prepare();
  ASSERT_FALSE(HasFatalFailure());
  const Bytes before = job.Product ? job.Product(S) : Bytes{};
  ASSERT_EQ(job.Run(S), job.CleanPasses ? 1 : 0) << S.Out;
  const Bytes clean = job.Product ? job.Product(S) : Bytes{};
  if (job.Product && job.CleanPasses) {
    ASSERT_FALSE(clean.empty());
    ASSERT_NE(clean, before);  // else a stale product could not be told from a new one
  }
  std::map<RequestKind, uint32_t> counts;
  for (const sim::LogEntry& e : S.Dev->Log()) ++counts[e.Kind];
  S.Stop();

  const Number key = Test_Signing_Key("SigningKeyDefault");
  int runs = 0, passes = 0;
  for (const auto& [kind, count] : counts) {
    for (uint32_t nth : Requests_To_Fail(count)) {
      for (sim::Outcome as : {sim::Outcome::Stall, sim::Outcome::Gone}) {
        SCOPED_TRACE(std::string(sim::Request_Kind_Name(kind)) + " #" + std::to_string(nth) + " " +
                     sim::Outcome_Name(as));
        Prepare();
        ASSERT_FALSE(HasFatalFailure());
        S.Dev->Add_Request_Fault({kind, nth, as});
        const uint8_t enabled = S.Dev->Reg(REG_CRYPTO_ENABLE);
        const int result = job.Run(S);
        ++runs;
        ASSERT_EQ(Enable_Bit_Cleared(S.Dev->Log(), enabled), "") << S.Out;
        if (Key_In_Engine(S, key)) {
          ASSERT_EQ(as, sim::Outcome::Gone) << S.Out;
          ASSERT_EQ(result, 0) << S.Out;
          ASSERT_NE(S.Out.find("    ECC_Clear_Fail: Key_May_Remain_In_Engine.\n"), std::string::npos) << S.Out;
        }
        if (!job.CleanPasses) {
          ASSERT_EQ(result, 0) << S.Out;
        } else if (result == 1) {
          ++passes;
          const std::string taken = Write_Taken_As_Done(S.Dev->Log());
          ASSERT_EQ(taken, "") << S.Out;
          if (job.Product) {
            const Bytes got = job.Product(S);
            ASSERT_TRUE(got == clean) << First_Difference(got, clean) << "\n" << S.Out;
          }
        } else {
          ASSERT_EQ(result, 0);
          if (job.FailKeepsProduct) {
            const Bytes got = job.Product(S);
            ASSERT_TRUE(got == before) << First_Difference(got, before) << "\n" << S.Out;
          }
        }
        S.Stop();
      }
    }
  }
  // Faults that nothing depends on (a status read before the ready one) leave a pass.
  RecordProperty("runs", runs);
  RecordProperty("passes", passes);
  if (!counts.empty()) {
    EXPECT_GT(runs, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, SecurityFaultSweep, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<SweepJob>& i) { return std::string(i.param.Name); });

}  // namespace
