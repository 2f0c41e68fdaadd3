/*
 * Checks the INI reader from the outside: each test writes a file with TempFolder and then looks
 * it up by the same bare name. Lookups pins down the line rules of Ini_Find_Value through a table
 * of file texts, and the key-file test sets the section rule of Ini_Find_Value beside that of
 * Ini_Find_Key_File_Value. The number, string and load tests build on the same lookup. The death
 * test fixes the wording of the argument checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "base/ini_file.h"
#include "temp_folder.h"

namespace {

// An empty optional marks a case whose lookup must fail and leave the buffer untouched.
const std::optional<std::string> kMissing;

// One row of the lookup table: Name labels failures through SCOPED_TRACE, File is the whole file
// text, Key is looked up in section Config, and Expected is the value or kMissing.
struct Lookup {
  const char* Name;
  std::string File;
  const char* Key;
  std::optional<std::string> Expected;
};

TEST(IniFile, Lookups) {
  // 300 characters, more than the 260-byte buffer of the loop, so the last case expects only the
  // first 259 characters plus the terminator.
  const std::string long_value(300, 'v');
  // Neighbouring rows vary one rule. Key and section match case-sensitively, and the key needs
  // "key=" at the very start of its line. The first non-empty value wins. A section opens at the
  // first line holding its bracketed name anywhere, and in these rows a line whose first non-blank
  // is '[' ends it. In the two long-line rows, "PD1Bin=" plus 192 characters and "Hub1Bin=" plus
  // 191 both put the tail at offset 199.
  const Lookup cases[] = {
      {"plain key", "[Config]\nDbgMsg=1\n", "DbgMsg", "1"},
      {"key case matters", "[Config]\nDbgMsg=1\n", "dbgmsg", kMissing},
      {"section case matters", "[config]\nDbgMsg=1\n", "DbgMsg", kMissing},
      {"blanks round '=' make no key line", "[Config]\nDbgMsg = 1\n", "DbgMsg", kMissing},
      {"blank before the key", "[Config]\n DbgMsg=1\n", "DbgMsg", kMissing},
      {"no comment syntax", "[Config]\n;DbgMsg=1\n", "DbgMsg", kMissing},
      {"key is matched with its '='", "[Config]\nPD1VID2=5\n", "PD1VID", kMissing},
      {"empty value is skipped", "[Config]\nDbgMsg=\nDbgMsg=3\n", "DbgMsg", "3"},
      {"first value wins", "[Config]\nDbgMsg=2\nDbgMsg=3\n", "DbgMsg", "2"},
      {"key above the section", "DbgMsg=1\n[Config]\n", "DbgMsg", kMissing},
      {"key of another section", "[Other]\nDbgMsg=1\n[Config]\nLogFile=1\n", "DbgMsg", kMissing},
      {"header with blanks and text round it", "  \t[Config] main settings\nDbgMsg=1\n", "DbgMsg", "1"},
      {"text before and behind the header", "junk [Config] junk\nDbgMsg=1\n", "DbgMsg", "1"},
      {"text right before the header", "x[Config]\nDbgMsg=1\n", "DbgMsg", "1"},
      {"first line holding [Config] opens it", "[Other]\nNote=see [Config]\nDbgMsg=1\n", "DbgMsg", "1"},
      {"next header ends the section", "[Config]\n[Other]\nDbgMsg=1\n", "DbgMsg", kMissing},
      {"indented header ends the section", "[Config]\nA=1\n  [Other]\nDbgMsg=1\n", "DbgMsg", kMissing},
      {"second [Config] is never reached", "[Config]\nA=1\n[Other]\nB=2\n[Config]\nDbgMsg=1\n", "DbgMsg", kMissing},
      {"'[' inside a value is text", "[Config]\nPD1Bin=fw[1].bin\nDbgMsg=1\n", "PD1Bin", "fw[1].bin"},
      {"keys below a '[' in a value", "[Config]\nPD1Bin=fw[1].bin\nDbgMsg=1\n", "DbgMsg", "1"},
      {"blanks in the value are kept", "[Config]\nPD1Bin= fw.bin \n", "PD1Bin", " fw.bin "},
      {"text behind a value belongs to it", "[Config]\nPD1Bin=fw.bin ; main\n", "PD1Bin", "fw.bin ; main"},
      {"percent and backslash are ordinary", "[Config]\nPD1Bin=C:\\fw\\%d.bin\n", "PD1Bin", "C:\\fw\\%d.bin"},
      {"CR LF line ends", "[Config]\r\nDbgMsg=\r\nPD1Bin=a.bin\r\nDbgMsg=1\r\n", "PD1Bin", "a.bin"},
      {"CR LF empty value skipped", "[Config]\r\nDbgMsg=\r\nDbgMsg=1\r\n", "DbgMsg", "1"},
      {"last line without line end", "[Config]\nDbgMsg=4", "DbgMsg", "4"},
      {"byte-order mark before the header", "\xEF\xBB\xBF[Config]\nDbgMsg=1\n", "DbgMsg", "1"},
      // A long line stays one line: its tail never reads as a key line or as a bracket line.
      {"tail of a long line is no key line", "[Config]\nPD1Bin=" + std::string(192, 'a') + "DbgMsg=5\nDbgMsg=1\n",
       "DbgMsg", "1"},
      {"tail of a long line ends no section", "[Config]\nHub1Bin=" + std::string(191, 'b') + "[x]\nDbgMsg=1\n",
       "DbgMsg", "1"},
      {"long value cut at the buffer", "[Config]\nPD1Bin=" + long_value + "\nDbgMsg=1\n", "PD1Bin",
       long_value.substr(0, 259)},
  };
  // One folder serves the whole table; each case overwrites Setting.ini before its lookup.
  TempFolder dir;
  for (const Lookup& c : cases) {
    SCOPED_TRACE(c.Name);
    dir.Write("Setting.ini", c.File);
    char value[260];
    // The '#' fill shows whether a failed lookup wrote anything: the miss branch expects value[0]
    // still to be '#'.
    std::memset(value, '#', sizeof(value));
    bool found = Ini_Find_Value("Setting.ini", "Config", c.Key, value, sizeof(value));
    if (!c.Expected) {
      EXPECT_FALSE(found);
      EXPECT_EQ(value[0], '#');
    } else {
      EXPECT_TRUE(found);
      // std::string(value) stops at the terminator, so this also checks that the reader ended the
      // text inside the 260 bytes.
      EXPECT_EQ(std::string(value), *c.Expected);
    }
  }
  // The buffer here is null with size 0, so a missing file must be reported without touching it.
  EXPECT_FALSE(Ini_Find_Value("missing.ini", "Config", "DbgMsg", nullptr, 0));
}

// The key files keep their own rule: only a bracket line opens a section, so a comment that
// names one opens none there; the settings file opens at any line that holds the name.
TEST(IniFile, KeyFileSectionsOpenOnlyAtBracketLines) {
  // Settings and KeyFile hold what each reader must give for the same file, section Fallback and
  // key Addend.
  struct Case {
    const char* Name;
    const char* File;
    std::optional<std::string> Settings;  // Ini_Find_Value
    std::optional<std::string> KeyFile;   // Ini_Find_Key_File_Value
  } cases[] = {
      {"comment naming the section", "; [Fallback] serves 4 to 127\n[Client1]\nAddend=1\n[Fallback]\nAddend=2\n",
       kMissing, "2"},
      {"text before the header", "x [Fallback]\nAddend=3\n", "3", kMissing},
      {"indented header", "  [Fallback] ; last\nAddend=4\n", "4", "4"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    dir.Write("key.ini", c.File);
    // In the first row the settings reader opens Fallback at the comment, closes it at [Client1]
    // and never opens it again, so it finds nothing, while the key-file reader opens only at the
    // real header and finds 2. Leading text stops only the key-file reader; leading blanks stop
    // neither.
    for (const bool keyFile : {false, true}) {
      // A miss turns into kMissing below, so the "#" start text is never compared.
      char value[16] = "#";
      const bool found = keyFile ? Ini_Find_Key_File_Value("key.ini", "Fallback", "Addend", value, sizeof value)
                                 : Ini_Find_Value("key.ini", "Fallback", "Addend", value, sizeof value);
      const std::optional<std::string>& expected = keyFile ? c.KeyFile : c.Settings;
      EXPECT_EQ(found ? std::optional<std::string>(value) : kMissing, expected) << (keyFile ? "key file" : "settings");
    }
  }
}

TEST(IniFile, Numbers) {
  TempFolder dir;
  dir.Write("Setting.ini",
            "[Config]\n"
            "Prefixed=0x464\nPlain=464\nSuffixed=464h\nUpper=0X1F\nLeadingBlank= 2\nNegative=-1\n"
            "Long=1FFFF\nNineDigits=123456789\nPrefixOnly=0x\nWord=xyz\nDecimal=12abc\nNegDecimal=-5\n");
  // The hex reader takes a 0x or 0X prefix and an h suffix, stops at the first non-hex character
  // and keeps the low 32 bits. NineDigits gives 0x23456789, and a minus sign negates, so -5 wraps
  // to 0xFFFFFFFB. The decimal reader stops at the first non-digit, so 0x464 gives 0 and 12abc
  // gives 12. A value with no number at its start, such as Word, and an absent key give the
  // default.
  struct Case {
    const char* Key;
    uint32_t Hex;     // Ini_Get_Hex_Default with default 0xDEF
    int32_t Decimal;  // Ini_Get_Int_Default with default -7
  } cases[] = {
      {"Prefixed", 0x464, 0},         {"Plain", 0x464, 464},       {"Suffixed", 0x464, 464},
      {"Upper", 0x1F, 0},             {"LeadingBlank", 2, 2},      {"Negative", 0xFFFFFFFF, -1},
      {"Long", 0x1FFFF, 1},           {"NineDigits", 0x23456789, 123456789},
      {"PrefixOnly", 0, 0},           {"Word", 0xDEF, -7},         {"Decimal", 0x12ABC, 12},
      {"NegDecimal", 0xFFFFFFFB, -5}, {"Absent", 0xDEF, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    EXPECT_EQ(Ini_Get_Hex_Default("Config", c.Key, 0xDEF, "Setting.ini"), c.Hex);
    EXPECT_EQ(Ini_Get_Int_Default("Config", c.Key, -7, "Setting.ini"), c.Decimal);
  }
  // The forms without a default leave their out value alone when there is no number.
  uint32_t hex = 77;
  int32_t dec = 77;
  EXPECT_TRUE(Ini_Get_Hex("Setting.ini", "Config", "Suffixed", &hex));
  EXPECT_EQ(hex, 0x464u);
  EXPECT_TRUE(Ini_Get_Int("Setting.ini", "Config", "NegDecimal", &dec));
  EXPECT_EQ(dec, -5);
  // Both go back to 77 so the failing calls below must leave them as they are.
  hex = 77, dec = 77;
  // Word holds no number and Absent is no key; both report false.
  EXPECT_FALSE(Ini_Get_Hex("Setting.ini", "Config", "Word", &hex));
  EXPECT_FALSE(Ini_Get_Int("Setting.ini", "Config", "Absent", &dec));
  EXPECT_EQ(hex, 77u);
  EXPECT_EQ(dec, 77);
}

TEST(IniFile, Strings) {
  TempFolder dir;
  dir.Write("Setting.ini", "[Config]\nPD1Bin=abcdef\n");
  char value[260] = "untouched";

  // The Default form returns true on a hit; on a miss or a missing file it copies "NA" and returns
  // false.
  EXPECT_TRUE(Ini_Get_String_Default("Config", "PD1Bin", value, 260, "NA", "Setting.ini"));
  EXPECT_STREQ(value, "abcdef");
  EXPECT_FALSE(Ini_Get_String_Default("Config", "Hub1Bin", value, 260, "NA", "Setting.ini"));
  EXPECT_STREQ(value, "NA");
  EXPECT_FALSE(Ini_Get_String_Default("Config", "PD1Bin", value, 260, "NA", "missing.ini"));
  EXPECT_STREQ(value, "NA");

  // The plain form leaves the buffer alone on a miss, so a marker goes back in first.
  std::strcpy(value, "untouched");
  EXPECT_FALSE(Ini_Get_String("Config", "Hub1Bin", value, 260, "NA", "Setting.ini"));
  EXPECT_STREQ(value, "untouched");
  EXPECT_TRUE(Ini_Get_String("Config", "PD1Bin", value, 260, "NA", "Setting.ini"));
  EXPECT_STREQ(value, "abcdef");

  char small[4];
  // Size 4 cuts the six-letter value to three characters plus the terminator; size 2 cuts the
  // default the same way to "N".
  EXPECT_TRUE(Ini_Get_String_Default("Config", "PD1Bin", small, 4, "NA", "Setting.ini"));
  EXPECT_STREQ(small, "abc");
  EXPECT_FALSE(Ini_Get_String_Default("Config", "Hub1Bin", small, 2, "NA", "Setting.ini"));
  EXPECT_STREQ(small, "N");
}

// Within one load each file is read once: a file changed or removed after the first lookup still
// answers from that reading, and the next load reads it anew. Outside a load every lookup reads.
TEST(IniFile, OneReadingPerLoad) {
  TempFolder dir;
  char value[16] = {};
  dir.Write("Setting.ini", "[Config]\nDbgMsg=1\n");
  {
    // While load lives, each file's first reading, or its absence, answers every later lookup;
    // leaving the block ends that.
    const IniLoadScope load;
    ASSERT_TRUE(Ini_Find_Value("Setting.ini", "Config", "DbgMsg", value, sizeof value));
    // After the rewrite the lookup still answers 1, and LogFile, which only the new text holds, is
    // not found.
    dir.Write("Setting.ini", "[Config]\nDbgMsg=2\nLogFile=1\n");
    ASSERT_TRUE(Ini_Find_Value("Setting.ini", "Config", "DbgMsg", value, sizeof value));
    EXPECT_STREQ(value, "1");
    EXPECT_FALSE(Ini_Find_Value("Setting.ini", "Config", "LogFile", value, sizeof value));
    // A file missing at its first lookup stays missing for the load.
    EXPECT_FALSE(Ini_Find_Value("Other.ini", "Config", "DbgMsg", value, sizeof value));
    dir.Write("Other.ini", "[Config]\nDbgMsg=3\n");
    EXPECT_FALSE(Ini_Find_Value("Other.ini", "Config", "DbgMsg", value, sizeof value));
  }
  // Past the scope each lookup reads again, so the rewritten files give 2 and 3, and the next
  // rewrite shows 4 at once.
  ASSERT_TRUE(Ini_Find_Value("Setting.ini", "Config", "DbgMsg", value, sizeof value));
  EXPECT_STREQ(value, "2");
  ASSERT_TRUE(Ini_Find_Value("Other.ini", "Config", "DbgMsg", value, sizeof value));
  EXPECT_STREQ(value, "3");
  dir.Write("Setting.ini", "[Config]\nDbgMsg=4\n");
  ASSERT_TRUE(Ini_Find_Value("Setting.ini", "Config", "DbgMsg", value, sizeof value));
  EXPECT_STREQ(value, "4");
}

TEST(IniFileDeathTest, BadArgumentsStopWithAssertionReport) {
  char value[8];
  // The message is a regular expression: the brackets and the backslash of '\0' are escaped, and
  // the line number is left open.
  EXPECT_DEATH(Ini_Get_String_Default("", "PD1Bin", value, 8, "NA", "Setting.ini"),
               "Assertion failed: section != nullptr && section\\[0\\] != '\\\\0', file IniFile, line [0-9]+");
  // Size 0 and a null default stop the call in the same way; only part of each message is matched.
  EXPECT_DEATH(Ini_Get_String("Config", "PD1Bin", value, 0, "NA", "Setting.ini"), "size > 0, file IniFile");
  EXPECT_DEATH(Ini_Get_String_Default("Config", "PD1Bin", value, 8, nullptr, "Setting.ini"),
               "default_value != nullptr, file IniFile");
}

}  // namespace
