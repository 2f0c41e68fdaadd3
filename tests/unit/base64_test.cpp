/*
 * Checks the Base64 routines at three levels: single 3-byte groups, whole buffers through
 * Base64_Encode and Base64_Decode, and the two file commands. The file commands read the file
 * named in TextFilePath line by line and print each line's length, its conversion and a final
 * total. The buffer helpers leave spare room in their outputs and check that nothing is written
 * past the returned count. The file fixture resets the shared process state around each test and
 * collects everything printed into one string, so each case compares the whole printed text,
 * heading included.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/print.h"
#include "base/settings.h"
#include "flows/process_state.h"
#include "temp_folder.h"

namespace {

// Encodes text and returns only the counted characters. The input gets two spare bytes because the
// encoder writes its padding into the input. The zero-filled output is checked past the count:
// "fooba" gets 12 bytes of room for its 8 characters, and bytes 8 to 11 must stay zero.
std::string Encoded(std::string text) {
  std::vector<uint8_t> input(text.begin(), text.end());
  input.resize(text.size() + 2, 'x');  // the room the padding takes
  std::string output(text.size() / 3 * 4 + 8, '\0');
  const uint32_t n = Base64_Encode(input.data(), output.data(), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(output.find_first_not_of('\0', n), std::string::npos) << "written past the count";
  return output.substr(0, n);
}

// Decodes into three bytes per four characters plus six spare, which leaves room for a short last
// group, and keeps the first n bytes, zeros included.
std::string Decoded(const std::string& text) {
  std::vector<uint8_t> output(text.size() / 4 * 3 + 6, 0);
  const uint32_t n = Base64_Decode(text.data(), output.data(), static_cast<uint32_t>(text.size()));
  return std::string(output.begin(), output.begin() + n);
}

TEST(Base64, StandardVectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [text, code] : vectors) {
    EXPECT_EQ(Encoded(text), code) << text;
    EXPECT_EQ(Decoded(code), text) << code;
  }
}

TEST(Base64, GroupsCoverTheWholeAlphabet) {
  // Every 6-bit value once: 48 bytes give the alphabet in order.
  std::vector<uint8_t> bytes;
  for (uint32_t v = 0; v < 64; v += 4) {
    // Packs four consecutive 6-bit values into one 24-bit group: v = 0 gives 0x001083, bytes 00 10
    // 83, which must encode to "ABCD".
    const uint32_t bits = v << 18 | (v + 1) << 12 | (v + 2) << 6 | (v + 3);
    bytes.push_back(static_cast<uint8_t>(bits >> 16));
    bytes.push_back(static_cast<uint8_t>(bits >> 8));
    bytes.push_back(static_cast<uint8_t>(bits));
  }
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string code;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    char group[4];
    Base64_Encode_Group(&bytes[at], group);
    code.append(group, 4);
    uint8_t back[3];
    Base64_Decode_Group(group, back);
    EXPECT_EQ(0, std::memcmp(back, &bytes[at], 3)) << at;
  }
  EXPECT_EQ(code, alphabet);
}

TEST(Base64, EdgesOfTheLineRoutines) {
  // A first byte '-' encodes to nothing.
  EXPECT_EQ(Encoded("-abc"), "");
  // The padding is written into the input's own room.
  uint8_t input[3] = {'f', 'x', 'x'};
  char output[8] = {};
  EXPECT_EQ(Base64_Encode(input, output, 1), 4u);
  EXPECT_EQ(input[1], 0);
  EXPECT_EQ(input[2], 0);
  // Outside the alphabet and '=' count as 0; a short last group takes zeros; each '=' among the
  // last two characters takes one byte off.
  EXPECT_EQ(Decoded("Zm9v="), std::string("foo\0\0", 5));
  EXPECT_EQ(Decoded("Zm9v!!!!"), std::string("foo\0\0\0", 6));
  // Y, W, '=' taken as 0, and j pack to 0x61 0x60 0x23; the '=' among the last two characters
  // drops the last byte, leaving "a`".
  EXPECT_EQ(Decoded("YW=j"), "a`");
  EXPECT_EQ(Decoded("="), std::string("\0\0", 2));
  EXPECT_EQ(Decoded("Y"), std::string("`\0\0", 3));
}

class Base64File : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_State();
    Print_Set_Sink([](void* c, const char* t, size_t n) { static_cast<std::string*>(c)->append(t, n); }, &out_);
  }
  void TearDown() override { Reset_Process_State(); }

  // Zeroes the whole array first, so the copied path, cut to one byte less than the array, always
  // ends in a zero.
  void Use(const std::string& path) {
    std::memset(TextFilePath, 0, sizeof TextFilePath);
    std::strncpy(TextFilePath, path.c_str(), sizeof TextFilePath - 1);
  }
  std::string Head(const char* heading) const {
    return std::string(heading) + "    Text File Path:  \"" + TextFilePath + "\"\n";
  }

  TempFolder folder_;
  std::string out_;
};

constexpr const char* kEncodeHead = "    Text File To Base64 Encode:\n";
constexpr const char* kDecodeHead = "    Base64 File To Text Decode:\n";

TEST_F(Base64File, EachLineWithItsTotal) {
  struct Case {
    const char* name;
    bool encode;
    std::string file;
    std::string lines;  // after the heading, before the total
    int total;
  };
  // Encode totals count the characters of each line's code, and decode totals count the bytes
  // decoded: "abc" and "ab" give 4 + 4 = 8, while "YWJj" and "YWI=" give 3 + 2 = 5. An empty line
  // prints only its length, and a line the encoder turns into nothing prints an empty line and
  // adds nothing.
  const Case cases[] = {
      {"two lines", true, "abc\nab\n", "    Length = 3\nYWJj\n    Length = 2\nYWI=\n", 8},
      {"empty and one-character lines", true, "\na\n", "    Length = 0\n    Length = 1\nYQ==\n", 4},
      {"a row of dashes", true, "-----\nab\n", "    Length = 5\n\n    Length = 2\nYWI=\n", 4},
      {"cut at a tab", true, "ab\tcd\n", "    Length = 2\nYWI=\n", 4},
      {"cut before 0xE9", true, "caf\xE9s\n", "    Length = 3\nY2Fm\n", 4},
      {"CR LF and no line end at the end", true, "abc\r\nabc", "    Length = 3\nYWJj\n    Length = 3\nYWJj\n", 8},
      {"empty file", true, "", "", 0},
      {"two lines back", false, "YWJj\nYWI=\n", "    Length = 4\nabc\n    Length = 4\nab\n", 5},
      {"five characters, the last '='", false, "YWJj=\n", "    Length = 5\nabc\n", 5},
      // The print stops at the first zero byte; the count does not.
      {"a zero byte inside", false, "AGFi\n", "    Length = 4\n\n", 3},
      {"empty line, and characters outside the alphabet", false, "\n----\n", "    Length = 0\n    Length = 4\n\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Write("text.txt", c.file);
    Use(folder_.File("text.txt"));
    out_.clear();
    EXPECT_EQ(c.encode ? Text_File_To_Base64() : Base64_File_To_Text(), 1);
    EXPECT_EQ(out_, Head(c.encode ? kEncodeHead : kDecodeHead) + c.lines + "    Final_Output_Length = " +
                        std::to_string(c.total) + "\n");
  }
}

TEST_F(Base64File, LongLinesArePrintedWhole) {
  // 10,000 characters arrive as 4095, 4095 and 1810; each read is encoded whole (5460 characters)
  // and printed whole on a line of its own, though one message holds at most 499 characters.
  // Decoded, the 5460 characters come back as the 4095 of the read.
  folder_.Write("text.txt", std::string(10000, 'x') + "\n");
  Use(folder_.File("text.txt"));
  std::string whole;
  // 4095 is 1365 whole groups, so each full read encodes to 1365 copies of "eHh4". The last read
  // of 1810 leaves one byte over, hence 603 groups and a padded "eA==", 2416 characters in all.
  for (int i = 0; i < 4095 / 3; ++i) whole += "eHh4";
  std::string last;
  for (int i = 0; i < 1810 / 3; ++i) last += "eHh4";
  last += "eA==";
  EXPECT_EQ(Text_File_To_Base64(), 1);
  EXPECT_EQ(out_, Head(kEncodeHead) + "    Length = 4095\n" + whole + "\n    Length = 4095\n" + whole +
                      "\n    Length = 1810\n" + last + "\n    Final_Output_Length = " +
                      std::to_string(5460 + 5460 + 2416) + "\n");

  // 4092 characters are 1023 groups, which decode to 3069 bytes with no padding to remove.
  folder_.Write("text.txt", whole.substr(0, 4092) + "\n");
  out_.clear();
  EXPECT_EQ(Base64_File_To_Text(), 1);
  EXPECT_EQ(out_, Head(kDecodeHead) + "    Length = 4092\n" + std::string(3069, 'x') +
                      "\n    Final_Output_Length = 3069\n");
}

TEST_F(Base64File, FileThatDoesNotOpen) {
  folder_.Write("text.txt", "abc\n");
  // A missing file, the folder itself and the path NA each fail to open; both commands then print
  // their heading and the error and return 0.
  for (const std::string& path : {folder_.File("missing.txt"), folder_.Path.string(), std::string("NA")}) {
    SCOPED_TRACE(path);
    Use(path);
    out_.clear();
    EXPECT_EQ(Text_File_To_Base64(), 0);
    EXPECT_EQ(out_, Head(kEncodeHead) + "  Text File Open Error!\n");
    out_.clear();
    EXPECT_EQ(Base64_File_To_Text(), 0);
    EXPECT_EQ(out_, Head(kDecodeHead) + "  Text File Open Error!\n");
  }
}

}  // namespace
