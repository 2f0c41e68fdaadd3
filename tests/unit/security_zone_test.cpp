// The security zone on the simulated chip with the engine: the update writes the image from
// 0x4F000 and the simulator's own check (OpenSSL) decides the verdict; refusals before any erase;
// failed command and state reads; a power cut at sampled flash steps and a rerun; the download,
// the erase of the zone and the length rules of the security commands.
#include "flows/security_zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/print.h"
#include "base/settings.h"
#include "protocol/signed_image_format.h"
#include "protocol/register_map.h"
#include "security/ecdsa_image.h"
#include "security/security_commands.h"
#include "sim_security.h"
#include "signing_bench.h"
#include "powercut_stride.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::RequestKind;

// Fixture for the zone flows on the simulated engine chip. Prepare points ScyImgFilePath at
// zone.bin, and Use writes an image under that same name in the simulator's folder, so a test
// builds an image, calls Use and then runs a flow with S.Handle(). Erased reads the simulator's
// log, so it covers every sector erase of the device since it was started.
class SecurityZone : public EngineSimTest {
 protected:
  // The flows read the image from this path, and Use writes the same name, so the two must stay in
  // step; snprintf with sizeof keeps the name inside the array.
  void Prepare() override { std::snprintf(ScyImgFilePath, sizeof ScyImgFilePath, "zone.bin"); }
  // A signed image of pattern data under the default test key, header first. The header takes
  // 0x1000 bytes, so Image(0x2000) is 0x3000 bytes and fills three 4 KB sectors from 0x4F000. The
  // seed only changes the pattern.
  Bytes Image(uint32_t dataLength, uint32_t seed = 3) {
    return Reference_Signed_Image(Pattern_Bytes(dataLength, seed), Test_Signing_Key("SigningKeyDefault"));
  }
  // Must be called after any change to the image, since the flow reads the file and not the
  // vector.
  void Use(const Bytes& image) { S.Folder->Write("zone.bin", As_Text(image)); }
  // The blank-checked sector erases in order.
  std::vector<uint32_t> Erased() { return S.Addresses(RequestKind::SpiSectorErase); }
};

// Expected sector-erase addresses, 4 KB apart: Sectors(0x4F000, 3) gives 0x4F000, 0x50000 and
// 0x51000, and with 49 the last is 0x7F000, the final sector below 0x80000.
std::vector<uint32_t> Sectors(uint32_t from, uint32_t count) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < count; ++i) v.push_back(from + 0x1000 * i);
  return v;
}

// Expected console text of an erase of size bytes: one progress step per 4 KB, each showing the
// truncated percentage done before that step. For 0x3800 the steps print 00%, 28%, 57% and 85%
// (100 × 0x1000 / 0x3800 = 28.57).
std::string Erase_Lines(uint32_t size) {
  std::string s = "    Erase_Flash...\n";
  char b[40];
  for (uint32_t o = 0; o < size; o += 0x1000) {
    // Computed in 64 bits before dividing; o stays below size, so 100% never shows.
    std::snprintf(b, sizeof b, "\r    erasing...%02d%%", static_cast<int>(100ull * o / size));
    s += b;
  }
  // A carriage return, a run of spaces and another return blank out the progress text left on the
  // line.
  return s + "\r                    \r";
}

// The printed lines but the elapsed-time one, which follows the virtual clock.
std::string Without_Use_Time(const std::string& out) {
  // Only the first Use_Time line is cut, from its indent through its newline; text without one
  // comes back as it is.
  const size_t at = out.find("    Use_Time = ");
  if (at == std::string::npos) return out;
  return out.substr(0, at) + out.substr(out.find('\n', at) + 1);
}

// The largest accepted image: 0x31000 bytes ends exactly at 0x80000, and the OverTheZone refusal
// shows that one byte more is refused.
TEST_F(SecurityZone, UpdateFillsTheWholeZoneAndPasses) {
  // 0x31000 bytes: the header and 0x30000 of data, all 49 sectors up to 0x7FFFF.
  const Bytes image = Image(0x30000);
  Use(image);
  // Snapshot to prove the flow touched nothing outside 0x4F000..0x80000.
  const Bytes before = S.Flash();
  // ProgressSink is shared state; clearing it makes the later 100 come from this run alone.
  ProgressSink.Done = 0;
  ASSERT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 1) << S.Out;
  EXPECT_EQ(Erased(), Sectors(0x4F000, 49));
  EXPECT_TRUE(Flash_Holds(S.Flash(), 0x4F000, image));
  EXPECT_TRUE(Same_Outside(before, S.Flash(), {{0x4F000, 0x80000}}));
  EXPECT_EQ(ProgressSink.Done, 100u);

  // The block the device was given.
  std::vector<sim::LogEntry> updates;
  // Only ScyUpdate entries are kept, so the run's other requests don't matter; exactly one must
  // have been sent.
  for (const sim::LogEntry& e : S.Dev->Log())
    if (e.Kind == RequestKind::ScyUpdate) updates.push_back(e);
  ASSERT_EQ(updates.size(), 1u);
  // Expected 32-byte block: data start 0x50000 (zone start plus the 0x1000 header), data end
  // 0x80000 (0x50000 + 0x30000) and 0x4F040, an address inside the header; the last 20 bytes stay
  // zero.
  Bytes block(32, 0);
  Ecdsa_Put32(block.data(), 0x50000);
  Ecdsa_Put32(block.data() + 4, 0x80000);
  Ecdsa_Put32(block.data() + 8, 0x4F040);
  EXPECT_EQ(updates[0].Data, block);
  EXPECT_EQ(updates[0].Setup.Value, 0x0C);
  EXPECT_EQ(updates[0].Setup.Length, 32);

  // The device's check takes 12 s: eleven reads find it busy.
  std::string waiting;
  // Busy reads are numbered from 0, so eleven of them print waiting...0/200 to waiting...10/200;
  // 200 is the limit the timeout test reaches.
  for (int i = 0; i < 11; ++i) waiting += "\r    waiting..." + std::to_string(i) + "/200";
  const std::string out = Without_Use_Time(S.Out);
  // Only head and tail are compared, since the write progress between them depends on the page
  // count; the head ends where the image writing starts.
  const std::string head = "\nSCYIC[1]_ECDSA_Update_Start_0...\n    ChkSize_Data_All_FF.\n" + Erase_Lines(0x31000) +
                           "    Write_Image...\n";
  const std::string tail = "    Check-SCY_Update...\n" + waiting +
                           "\r                    \r"
                           "\n==============================\n"
                           "=  SCYIC-ECDSA_Update_PASS.  =\n"
                           "==============================\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  // Guards substr against output shorter than the tail, which would throw instead of failing the
  // check.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // 0x80 is the state after a passed check; FinishedStateLetsANewCheckStart shows that 0x84, after
  // a failed one, also counts as finished.
  EXPECT_EQ(S.Dev->Reg(REG_SCY_UPDATE_STATE), 0x80);
}

// Round trip with the tool's own signer, which signs 0x5123 bytes of firmware with the first
// gSignTable entry and prints the output name; that name becomes the update's image path. Seven
// sectors are erased, as 0x1000 of header plus 0x5123 of data reach into the seventh.
TEST_F(SecurityZone, ImageSignedHereIsTakenByTheDevice) {
  S.Use_File("fw0.bin", Pattern_Bytes(0x5123, 8), gSignTable[0].Path);
  SignDeviceCnt = 1;
  ASSERT_EQ(SCYIC_Create_ECDSA_Image_From_FW(S.Handle(), 1), 1) << S.Out;
  const size_t at = S.Out.find("    Output=");
  ASSERT_NE(at, std::string::npos);
  // 11 is the length of "    Output="; the name runs up to the next comma.
  const std::string name = S.Out.substr(at + 11, S.Out.find(',', at) - at - 11);
  std::snprintf(ScyImgFilePath, sizeof ScyImgFilePath, "%s", name.c_str());
  // Cleared so that a failing update shows only its own output.
  S.Out.clear();
  ASSERT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 1) << S.Out;
  EXPECT_EQ(Erased(), Sectors(0x4F000, 7));
}

// Image(0) is the bare 0x1000-byte header, the smallest accepted image, and it erases the first
// sector alone.
TEST_F(SecurityZone, HeaderAloneTakesOneSector) {
  Use(Image(0));
  ASSERT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 1) << S.Out;
  EXPECT_EQ(Erased(), Sectors(0x4F000, 1));
}

// One single-bit corruption of a signed image, with the error code the simulated device reports
// for it.
struct SpoiledCase {
  const char* Name;
  uint32_t Offset;  // a byte flipped after signing, at this offset of the image
  uint8_t Error;
};

// Each flip lands after signing, so the file still passes the tool's header checks and is written,
// and only the device's check catches it. A changed public key Y shows as a key-digest error, not
// a signature error.
const SpoiledCase kSpoiled[] = {
    {"Data", 0x1000 + 0x777, sim::SCY_ERROR_DIGEST},
    {"KeyDigest", ECDSA_HDR_PUB_DIGEST + 5, sim::SCY_ERROR_KEY_DIGEST},
    {"Signature", ECDSA_HDR_SIG_S + 31, sim::SCY_ERROR_SIGNATURE},
    {"PublicKey", ECDSA_HDR_PUB_Y + 31, sim::SCY_ERROR_KEY_DIGEST},
};

class SecurityZoneSpoiled : public SecurityZone, public ::testing::WithParamInterface<SpoiledCase> {};

TEST_P(SecurityZoneSpoiled, DeviceShowsItsErrorCode) {
  Bytes image = Image(0x2000);
  // XOR with 0x01 flips the lowest bit; offset 0x1000 + 0x777 lies in the data, past the header.
  image[GetParam().Offset] ^= 0x01;
  Use(image);
  EXPECT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 0);
  char line[40];
  // The error line follows the blanking of the waiting text, with the code as two uppercase hex
  // digits.
  std::snprintf(line, sizeof line, "\r                    \r    Error_0x%02X\n", GetParam().Error);
  EXPECT_NE(S.Out.find(line), std::string::npos) << S.Out;
  EXPECT_NE(S.Out.find("=  SCYIC-ECDSA_Update_FAIL.  =\n"), std::string::npos);
  // The image was written all the same: the device only judged it.
  EXPECT_TRUE(Flash_Holds(S.Flash(), 0x4F000, image));
}

// Case names become the test-name suffixes, so each must be unique and made only of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SecurityZoneSpoiled, ::testing::ValuesIn(kSpoiled),
                         [](const ::testing::TestParamInfo<SpoiledCase>& i) { return std::string(i.param.Name); });

// One refusal: Set spoils the fixture's globals or the image before Use writes it, and Line is the
// single protection line expected.
struct RefusalCase {
  const char* Name;
  void (*Set)(SecurityZone&, Bytes&);
  const char* Line;
};

// The size rules by example: 4095 bytes is short of a header, 0x31001 is one byte past the zone's
// 0x31000, and 0x200000 gets its own 2048K line. Title changes byte 15, and DataStart and
// SignatureAddress change bytes of the header's data-start and signature-address words.
const RefusalCase kRefusals[] = {
    {"NotEngineChip", [](SecurityZone&, Bytes&) { gPdRec[1].ProjectId = 0x01030000; }, "Protection : Not_SCYIC_Chip.\n"},
    {"RomCode", [](SecurityZone&, Bytes&) { gPdRec[1].FwVersion = 0x35000001; }, "Protection : Not_FW_Mode.\n"},
    {"NoFile", [](SecurityZone&, Bytes&) { std::snprintf(ScyImgFilePath, kPathLength, "none.bin"); },
     "Protection : Img_Open_Fail.\n"},
    {"Short", [](SecurityZone&, Bytes& b) { b.resize(4095); }, "Protection : SCYIC_ECDSA_Size_3K_Over.\n"},
    {"OverTheZone", [](SecurityZone&, Bytes& b) { b.resize(0x31001); }, "Protection : SCYIC_ECDSA_Size_196K_Over.\n"},
    {"TwoMegabytes", [](SecurityZone&, Bytes& b) { b.resize(0x200000); }, "Protection : SCYIC_ECDSA_Size_2048K_Over.\n"},
    {"Title", [](SecurityZone&, Bytes& b) { b[15] = '2'; }, "Protection : Title_Mismatch.\n"},
    {"DataStart", [](SecurityZone&, Bytes& b) { b[0x32] = 0x01; }, "Protection : SPI-S_Mismatch.\n"},
    {"SignatureAddress", [](SecurityZone&, Bytes& b) { b[0x3B] = 0x41; }, "Protection : SIG-S_Mismatch.\n"},
    // The file must be exactly the span its header gives, 0x4F000 to the data end.
    {"CutShortBySectors", [](SecurityZone&, Bytes& b) { b.erase(b.end() - std::min<size_t>(b.size(), 0x1000), b.end()); },
     "Protection : SPI-E_Mismatch.\n"},
    {"CutShortByAByte", [](SecurityZone&, Bytes& b) { b.pop_back(); }, "Protection : SPI-E_Mismatch.\n"},
    {"LongerThanItsSpan", [](SecurityZone&, Bytes& b) { b.resize(b.size() + 0x1000, 0xFF); },
     "Protection : SPI-E_Mismatch.\n"},
    {"DataEndBeforeDataStart", [](SecurityZone&, Bytes& b) { b[0x35] = 0x04; }, "Protection : SPI-E_Mismatch.\n"},
};

class SecurityZoneRefusals : public SecurityZone, public ::testing::WithParamInterface<RefusalCase> {};

// Every refusal comes before the blank check and the erase. The output is the start line, the
// single protection line and the fail banner, with no flash writes and no progress.
TEST_P(SecurityZoneRefusals, NothingErased) {
  Bytes image = Image(0x2000);
  GetParam().Set(*this, image);
  Use(image);
  ProgressSink.Done = 0;
  EXPECT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 0);
  EXPECT_EQ(Without_Use_Time(S.Out), "\nSCYIC[1]_ECDSA_Update_Start_0...\n" + std::string(GetParam().Line) +
                                         "\n==============================\n"
                                         "=  SCYIC-ECDSA_Update_FAIL.  =\n"
                                         "==============================\n");
  EXPECT_EQ(S.Writes(), 0u);
  EXPECT_EQ(ProgressSink.Done, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecurityZoneRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.Name); });

// 0x30 is the top byte of the data-start word; the run passes with it set to 0x7E, so only the
// lower bytes take part in the check.
TEST_F(SecurityZone, TopByteOfDataStartIsNotRead) {
  Bytes image = Image(0x1000);
  image[0x30] = 0x7E;
  Use(image);
  EXPECT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 1) << S.Out;
}

// 0x23 reads as a check in progress: the flow stops at Check-SCY_Update and sends no ScyUpdate
// command.
TEST_F(SecurityZone, BusyDeviceIsNotStarted) {
  Use(Image(0x1000));
  S.Dev->Set_Reg(REG_SCY_UPDATE_STATE, 0x23);
  EXPECT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 0);
  EXPECT_NE(S.Out.find("    Check-SCY_Update...\n    Protection: SCY_UPD_FSM_Busy.\n"), std::string::npos);
  EXPECT_EQ(S.Dev->Request_Count(RequestKind::ScyUpdate), 0u);
}

TEST_F(SecurityZone, FinishedStateLetsANewCheckStart) {
  Use(Image(0x1000));
  S.Dev->Set_Reg(REG_SCY_UPDATE_STATE, 0x84);  // an earlier check failed
  EXPECT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 1) << S.Out;
}

// A clean run on the same image first counts the ReadReg requests. In it the last read saw the
// verdict, the eleven before it saw busy, and the read twelve back is the state check before the
// command; each case then restarts and stalls one of these.
TEST_F(SecurityZone, FailedCommandOrStateReadIsFail) {
  Use(Image(0x1000));
  // A clean run counts the register reads: its last one is the state read that saw the verdict.
  ASSERT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 1);
  const uint32_t reads = S.Dev->Request_Count(RequestKind::ReadReg);
  struct Case {
    const char* Name;
    RequestKind Kind;
    uint32_t Nth;
    uint8_t State;  // the update state the device shows before the run
    const char* Line;
  };
  const Case cases[] = {
      {"Command", RequestKind::ScyUpdate, 1, 0x00, "  Call-SCY_Update_FAIL\n"},
      // The verdict of an earlier check is still there: only the command's own failure tells.
      {"CommandAfterAFinishedCheck", RequestKind::ScyUpdate, 1, 0x80, "  Call-SCY_Update_FAIL\n"},
      {"LastStateRead", RequestKind::ReadReg, reads, 0x00, "\r                    \r"},
      {"StateReadBeforeStart", RequestKind::ReadReg, reads - 12, 0x00,
       "    Check-SCY_Update...\nRead-Reg 0x2BFE Fail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from a freshly started simulator with its own image and update state.
    S.Stop();
    Start();
    Use(Image(0x1000));
    S.Dev->Set_Reg(REG_SCY_UPDATE_STATE, c.State);
    // Stall makes the Nth request of that kind fail; for ScyUpdate the first is the only command
    // the flow sends.
    S.Dev->Add_Request_Fault({c.Kind, c.Nth, sim::Outcome::Stall});
    EXPECT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 0);
    // The failure line must be the last one before the elapsed time, so the flow stops at the
    // failed request.
    EXPECT_NE(S.Out.find(std::string(c.Line) + "    Use_Time = "), std::string::npos) << S.Out;
    EXPECT_NE(S.Out.find("=  SCYIC-ECDSA_Update_FAIL.  =\n"), std::string::npos);
  }
}

// ScyCheckTime=400 in the simulator settings keeps the check busy past the 200 state reads the
// flow allows. The run ends with waiting...199/200 and TimeOut_0xC8, 0xC8 being 200.
TEST_F(SecurityZone, CheckThatNeverEndsTimesOut) {
  S.Stop();
  Start("ScyCheckTime=400\n");
  Use(Image(0x1000));
  EXPECT_EQ(SCYIC_ECDSA_Update(S.Handle(), 1, 0), 0);
  EXPECT_NE(S.Out.find("\r    waiting...199/200\r                    \r    TimeOut_0xC8\n"), std::string::npos) << S.Out;
}

// A power cut at the erases and page programs of each flow on the zone, from noise around an
// older signed image in it: nothing outside the sectors the flow erases changes; powered again,
// the same flow passes and leaves the zone holding the new image (update, download) or blank.
TEST_F(SecurityZone, PowerCutThenRerunPasses) {
  using Flow = int (*)(WINUSB_INTERFACE_HANDLE, uint8_t, uint8_t);
  // Operations is the count a clean run must make; it also bounds the cut points.
  struct Case {
    const char* Name;
    Flow Run;
    bool Writes;          // the image goes in; else the zone is erased
    uint32_t Operations;  // erases and page programs of a run
  };
  // The new image takes three sectors (3 erases, 0x3000 / 64 page programs), the zone 49.
  const Case cases[] = {
      {"update", SCYIC_ECDSA_Update, true, 3 + 0x3000 / 64},
      {"download", SCYIC_Download_ECDSA_Image, true, 3 + 0x3000 / 64},
      {"erase", SCYIC_Erase_Zone, false, 49},
  };
  // Start state: 512 KB of noise with an older, larger image (0xA000 bytes) at the zone start, so
  // a skipped erase or a stale byte past the new image would show.
  const Bytes image = Image(0x2000);
  const Bytes older = Image(0x9000, 4);
  Bytes start = Pattern_Bytes(0x80000, 6);
  std::copy(older.begin(), older.end(), start.begin() + SCY_ZONE_START);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    S.Stop();
    Start();
    Use(image);
    // Bytes from the zone start up to end may change: up to 0x52000 for the writing flows (three
    // sectors) and up to 0x80000 for the erase.
    const uint32_t end = SCY_ZONE_START + (c.Writes ? 0x3000 : SCY_ZONE_SIZE);
    S.Flash() = start;
    // A clean run first pins the operation count, so a change in paging or sector count fails here
    // before the cut loop.
    const uint32_t first = S.Dev->Flash_Operations();
    ASSERT_EQ(c.Run(S.Handle(), 1, 0), 1) << S.Out;
    ASSERT_EQ(S.Dev->Flash_Operations() - first, c.Operations);
    uint32_t tried = 0;
    // Cut points run from 1 to the last operation, sampled at the step Powercut_Stride(1) gives.
    for (uint32_t cut = 1; cut <= c.Operations; cut += Powercut_Stride(1)) {
      SCOPED_TRACE("cut at flash operation " + std::to_string(cut));
      ++tried;
      S.Flash() = start;
      const uint32_t before = S.Dev->Flash_Operations();
      // The cut stops the device at that flash operation: the flow must fail, the device must
      // vanish, and exactly cut operations must be counted.
      S.Dev->Set_Power_Cut_At(cut);
      EXPECT_EQ(c.Run(S.Handle(), 1, 0), 0);
      ASSERT_FALSE(S.Dev->Present());
      ASSERT_EQ(S.Dev->Flash_Operations() - before, cut);
      // Power is restored and the handle reopened before the rerun can reach the device.
      S.Dev->Power_On();
      S.Reopen();
      // Whatever half-done state the cut left, the bytes outside the flow's range must still be
      // the start state's.
      ASSERT_TRUE(Same_Outside(start, S.Flash(), {{SCY_ZONE_START, end}}));

      S.Out.clear();
      // The rerun from that state must pass and leave the new image, or an all-0xFF zone for the
      // erase.
      ASSERT_EQ(c.Run(S.Handle(), 1, 0), 1) << S.Out;
      if (c.Writes) ASSERT_TRUE(Flash_Holds(S.Flash(), SCY_ZONE_START, image));
      else ASSERT_TRUE(Flash_Holds(S.Flash(), SCY_ZONE_START, Bytes(SCY_ZONE_SIZE, 0xFF)));
      ASSERT_TRUE(Same_Outside(start, S.Flash(), {{SCY_ZONE_START, end}}));
    }
    // Reports how many cut points the stride sampled out of the total.
    printf("security-zone %s: %u of %u cut points tried, all survived\n", c.Name, tried, c.Operations);
  }
}

// Download writes the image like the update but sends no ScyUpdate and no SPI status write; 0x2800
// of data gives a 0x3800-byte image in four sectors.
TEST_F(SecurityZone, DownloadWritesWithoutTheCheck) {
  const Bytes image = Image(0x2800);
  Use(image);
  ASSERT_EQ(SCYIC_Download_ECDSA_Image(S.Handle(), 1, 0), 1) << S.Out;
  EXPECT_TRUE(Flash_Holds(S.Flash(), 0x4F000, image));
  EXPECT_EQ(Erased(), Sectors(0x4F000, 4));
  EXPECT_EQ(S.Dev->Request_Count(RequestKind::ScyUpdate), 0u);
  EXPECT_EQ(S.Dev->Request_Count(RequestKind::SpiWriteStatus), 0u);
  const std::string out = Without_Use_Time(S.Out);
  const std::string head = "\nSCYIC[1]_Download_ECDSA_Image_Start_0...\n    ChkSize_Data_All_FF.\n" + Erase_Lines(0x3800) +
                           "    Write_Image...\n";
  const std::string tail = "\n==============================\n"
                           "=    SCYIC-Image_DL_PASS.    =\n"
                           "==============================\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// Each download refusal must leave an earlier image in the zone byte for byte and make no write.
// SimExtra adds simulator settings; ChipMode=0x70 makes the device fail the chip check.
TEST_F(SecurityZone, DownloadRefusals) {
  struct Case {
    const char* Name;
    const char* SimExtra;
    void (*Spoil)(Bytes&);
    const char* Line;
  };
  const Case cases[] = {
      {"OverTheZone", "", [](Bytes& b) { b.resize(0x31001, 0xAB); }, "Protection : SCYIC_ECDSA_Size_196K_Over.\n"},
      {"OtherChip", "ChipMode=0x70\n", [](Bytes&) {}, "Protection : Not_SCYIC_Chip.\n"},
      // The file must be exactly the span its header gives, as the update takes it.
      {"CutShortBySectors", "", [](Bytes& b) { b.erase(b.end() - std::min<size_t>(b.size(), 0x1000), b.end()); },
       "Protection : SPI-E_Mismatch.\n"},
      {"CutShortByAByte", "", [](Bytes& b) { b.pop_back(); }, "Protection : SPI-E_Mismatch.\n"},
      {"LongerThanItsSpan", "", [](Bytes& b) { b.resize(b.size() + 0x1000, 0xFF); }, "Protection : SPI-E_Mismatch.\n"},
      {"DataEndBeforeDataStart", "", [](Bytes& b) { b[0x35] = 0x04; }, "Protection : SPI-E_Mismatch.\n"},
  };
  // The zone holds an earlier image, so that an erase or a write shows.
  const Bytes earlier = Image(0x3000, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    S.Stop();
    Start(c.SimExtra);
    // The earlier image goes in after Start, so an erase or a write would change these bytes.
    std::copy(earlier.begin(), earlier.end(), S.Flash().begin() + 0x4F000);
    const Bytes before = S.Flash();
    Bytes image = Image(0x2000);
    c.Spoil(image);
    Use(image);
    EXPECT_EQ(SCYIC_Download_ECDSA_Image(S.Handle(), 1, 0), 0);
    EXPECT_EQ(Without_Use_Time(S.Out), "\nSCYIC[1]_Download_ECDSA_Image_Start_0...\n" + std::string(c.Line) +
                                           "\n==============================\n"
                                           "=    SCYIC-Image_DL_Fail.    =\n"
                                           "==============================\n");
    EXPECT_EQ(S.Writes(), 0u);
    EXPECT_TRUE(S.Flash() == before);
  }
}

// The zero fill makes the erased range show: exactly 0x4F000..0x7FFFF must turn 0xFF.
TEST_F(SecurityZone, EraseZoneErasesExactlyTheZone) {
  std::fill(S.Flash().begin(), S.Flash().end(), 0x00);
  ASSERT_EQ(SCYIC_Erase_Zone(S.Handle(), 1, 0), 1) << S.Out;
  EXPECT_EQ(Erased(), Sectors(0x4F000, 49));
  for (uint32_t i = 0; i < S.Flash().size(); ++i)
    ASSERT_EQ(S.Flash()[i], (i >= 0x4F000 && i < 0x80000) ? 0xFF : 0x00) << i;
  std::string percent;
  // 49 steps of 100·k/49; the last, k = 48, prints 97% (4800 / 49 = 97.96), so 100% never shows.
  for (int k = 0; k < 49; ++k) {
    char b[32];
    std::snprintf(b, sizeof b, "\r    erasing...%02d%%", 100 * k / 49);
    percent += b;
  }
  EXPECT_NE(S.Out.find(percent + "\r                    \r"), std::string::npos);
  EXPECT_NE(S.Out.find("erasing...97%\r"), std::string::npos);
  EXPECT_NE(S.Out.find("=   SCYIC-ECDSA_Erase_PASS.  =\n"), std::string::npos);
}

// A 256 KB flash whose copy 1 is blank and copy 2 the only valid one: the zone would wrap onto
// copy 2. Each flow that writes the zone refuses before any erase, the flash byte for byte kept.
TEST_F(SecurityZone, ZoneFlowsRefuseAFlashTooSmallBehindABlankCopy1) {
  using Flow = int (*)(WINUSB_INTERFACE_HANDLE, uint8_t, uint8_t);
  struct Case {
    const char* Name;
    Flow Run;
    const char* Banner;
  };
  const Case cases[] = {
      {"Update", SCYIC_ECDSA_Update, "=  SCYIC-ECDSA_Update_FAIL.  =\n"},
      {"Download", SCYIC_Download_ECDSA_Image, "=    SCYIC-Image_DL_Fail.    =\n"},
      {"Erase", SCYIC_Erase_Zone, "=   SCYIC-ECDSA_Erase_FAIL.  =\n"},
  };
  // At 0x80000 the same setup must pass, so the refusal at 0x40000 comes from the size alone.
  for (uint32_t flash : {0x40000u, 0x80000u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (flash == 0x40000 ? " on 256 KB" : " on 512 KB"));
      // The engine's device with a flash of `flash` bytes.
      S.Stop();
      S.Folder = std::make_unique<TempFolder>();
      std::string text = SecurityBench::Engine_Text();
      // 17 is the length of "FlashSize=0x80000"; the 512 KB case writes the same text back.
      text.replace(text.find("FlashSize=0x80000"), 17, flash == 0x40000 ? "FlashSize=0x40000" : "FlashSize=0x80000");
      S.Open(text, "");
      // ProjectId and FwVersion values that pass the chip and firmware-mode checks; kRefusals
      // changes one of them to get Not_SCYIC_Chip or Not_FW_Mode.
      gPdRec[1].ProjectId = 0x01070300;
      gPdRec[1].FwVersion = 0x01020304;
      // Sets the image path to zone.bin again for this newly opened simulator.
      Prepare();
      // A 64 KB copy at 0x30000 whose first byte is 0x02: the valid copy 2 of the comment above,
      // while copy 1 stays blank.
      Bytes copy = Pattern_Bytes(0x10000, 9);
      copy[0] = 0x02;
      std::copy(copy.begin(), copy.end(), S.Flash().begin() + 0x30000);
      Use(Image(0x2000));
      const Bytes before = S.Flash();
      const int result = c.Run(S.Handle(), 1, 0);
      if (flash == 0x80000) {
        // The same flash at 512 KB holds the zone.
        EXPECT_EQ(result, 1) << S.Out;
        continue;
      }
      EXPECT_EQ(result, 0);
      // The refusal comes right after the blank check, and the next line is the elapsed time, so
      // nothing else runs in between.
      EXPECT_NE(S.Out.find("    ChkSize_Data_All_FF.\nProtection : Flash_Size_Incefficient_512KB.\n    Use_Time = "),
                std::string::npos)
          << S.Out;
      EXPECT_NE(S.Out.find(c.Banner), std::string::npos);
      // No erase and no page program anywhere, not just none in the zone.
      EXPECT_EQ(S.Dev->Request_Count(RequestKind::SpiSectorErase) + S.Dev->Request_Count(RequestKind::SpiPageProgram),
                0u);
      EXPECT_EQ(S.Flash(), before);
    }
  }
}

// For each security command, a length one short is refused before any request; with last argument
// 1 it prints the banner and the length error. The exact length with 0 prints nothing and sends
// one vendor OUT request, 0x40 / 0xE0 with index 0, carrying exactly Length bytes. A stalled
// request prints the failure line.
TEST_F(SecurityZone, CommandLengthsBannersAndFailures) {
  using Call = int (*)(WINUSB_INTERFACE_HANDLE, const uint8_t*, uint8_t, uint8_t);
  struct Case {
    const char* Name;
    Call Fn;
    uint8_t Length;
    RequestKind Kind;
    const char* Banner;
    const char* LengthError;
    const char* Failure;
  };
  const Case cases[] = {
      {"Sha256Set", Call_SHA256_Set, 8, RequestKind::Sha256Set, "    Call_SHA256-Set\n", "    Set_Address_Error!!\n",
       "    Call_SHA256_Set_FAIL\n"},
      {"Sha256Exe", Call_SHA256_Exe, 8, RequestKind::Sha256Exe, "    Call_SHA256-Exe\n", "    Exe_Address_Error!!\n",
       "    Call_SHA256_Exe_FAIL\n"},
      {"EcdsaSign", Call_ECDSA_Sign, 32, RequestKind::EcdsaSign, "    Call_ECDSA-Sign\n", "    Sign_Length_Error!!\n",
       "    Call_ECDSA_Sign_FAIL\n"},
      {"EcdsaVerify", Call_ECDSA_Verify, 32, RequestKind::EcdsaVerify, "    Call_ECDSA-Verify\n",
       "    Sign_Length_Error!!\n ", "    Call_ECDSA_Verify_FAIL\n"},
      {"ShaChallenge", Call_SHA_Challenge, 32, RequestKind::ShaChallenge, "\tCall-SHA_Challenge\n",
       "\tSign_Length_Error!!\n", "  Call-SHA_Challenge_FAIL\n"},
      {"ScyUpdate", Call_SCY_Update, 32, RequestKind::ScyUpdate, "\tCall-SCY_Update\n", "\tSign_Length_Error!!\n",
       "  Call-SCY_Update_FAIL\n"},
  };
  Bytes block(32);
  // Bytes 0xB0, 0xB1 and so on, so a wrong slice or offset shows in the compared data.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xB0 + i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Log and output are cleared per case, so the checks see only this case's requests and lines.
    S.Dev->Clear_Log();
    S.Out.clear();
    EXPECT_EQ(c.Fn(S.Handle(), block.data(), static_cast<uint8_t>(c.Length - 1), 1), 0);
    EXPECT_EQ(S.Out, std::string(c.Banner) + c.LengthError);
    EXPECT_EQ(S.Dev->Log().size(), 0u);
    S.Out.clear();
    ASSERT_EQ(c.Fn(S.Handle(), block.data(), c.Length, 0), 1);
    EXPECT_EQ(S.Out, "");
    const std::vector<sim::LogEntry> log = S.Dev->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Setup.RequestType, 0x40);
    EXPECT_EQ(log[0].Setup.Request, 0xE0);
    EXPECT_EQ(log[0].Setup.Index, 0);
    EXPECT_EQ(log[0].Data, Bytes(block.begin(), block.begin() + c.Length));
    S.Dev->Add_Request_Fault({c.Kind, 1, sim::Outcome::Stall});
    S.Out.clear();
    EXPECT_EQ(c.Fn(S.Handle(), block.data(), c.Length, 0), 0);
    EXPECT_EQ(S.Out, c.Failure);
  }
}

}  // namespace
