// docs/console.md and docs/settings.md against the switch table and the key table: every switch
// and every key is documented once, nothing documented is missing from the programs, and the
// documented ControlMode codes and defaults are the programs' own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/print.h"
#include "base/settings.h"
#include "command_line.h"
#include "flows/process_state.h"

namespace {

struct Row {
  std::vector<std::string> Names;  // the backticked names of the first cell, ranges expanded
  std::vector<std::string> Cells;
  int Line = 0;
};

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// "Sign{0-4}Bin" stands for Sign0Bin ... Sign4Bin; the range runs over hexadecimal digits.
std::vector<std::string> Expand(const std::string& text) {
  size_t open = text.find('{');
  if (open == std::string::npos || open + 4 >= text.size() || text[open + 2] != '-' || text[open + 4] != '}')
    return {text};
  const std::string digits = "0123456789ABCDEF";
  size_t from = digits.find(text[open + 1]), to = digits.find(text[open + 3]);
  std::vector<std::string> out;
  for (size_t d = from; from != std::string::npos && to != std::string::npos && d <= to; ++d)
    out.push_back(text.substr(0, open) + digits[d] + text.substr(open + 5));
  return out;
}

// The table rows whose first cell begins with a backticked name, in the sections whose heading
// begins with `heading`.
std::vector<Row> Table_Rows(const std::string& file, const std::string& heading) {
  std::ifstream in(std::string(KESTRIVON_DOCS) + "/" + file);
  EXPECT_TRUE(in) << file;
  std::vector<Row> rows;
  std::string line;
  bool inSection = false;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.rfind("## ", 0) == 0) inSection = line.rfind(heading, 0) == 0;
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    Row row;
    row.Line = n;
    std::stringstream cells(line.substr(1));
    std::string cell;
    while (std::getline(cells, cell, '|')) row.Cells.push_back(Trim(cell));
    if (!row.Cells.empty() && row.Cells.back().empty()) row.Cells.pop_back();
    const std::string& first = row.Cells.front();
    for (size_t at = first.find('`'); at != std::string::npos; at = first.find('`', at)) {
      size_t end = first.find('`', at + 1);
      if (end == std::string::npos) break;
      for (const std::string& name : Expand(first.substr(at + 1, end - at - 1))) row.Names.push_back(name);
      at = end + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

void Ignore(void*, const char*, size_t) {}

TEST(DocsTables, EverySwitchDocumentedWithItsControlMode) {
  std::vector<Row> rows = Table_Rows("console.md", "## Switches");
  ASSERT_FALSE(rows.empty());
  std::map<std::string, int> documented;
  for (const Row& row : rows) {
    ASSERT_EQ(row.Cells.size(), 4u) << "console.md line " << row.Line << ": switch | arguments | does | ControlMode";
    // One code for the row, or one per name ("0x40240, 0x40280", "0x20{0-B}101").
    std::vector<std::string> codes;
    std::stringstream list(row.Cells[3]);
    for (std::string code; std::getline(list, code, ',');)
      for (const std::string& c : Expand(Trim(code))) codes.push_back(c);
    ASSERT_TRUE(codes.size() == 1 || codes.size() == row.Names.size()) << "console.md line " << row.Line;
    for (size_t i = 0; i < row.Names.size(); ++i) {
      const std::string& name = row.Names[i];
      ++documented[name];
      // What the parser makes of the switch, with values where it needs them.
      std::vector<std::string> args{"kestrivon-console", name};
      if (name == "/RDREG") args.push_back("2A16");
      else if (name == "/WRREG") args.insert(args.end(), {"2A16", "01"});
      else if (name != "/INI" && name != "/PATH") args.push_back("AB");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      Reset_Process_State();
      Print_Set_Sink(Ignore, nullptr);
      bool accepted = Get_Control_Mode_Input(static_cast<int>(args.size()), argv.data());
      Print_Set_Sink(Print_Console_Sink, nullptr);
      const std::string& code = codes.size() == 1 ? codes[0] : codes[i];
      if (name == "/INI" || name == "/PATH") {
        EXPECT_EQ(code, "-") << name;
        continue;
      }
      EXPECT_TRUE(accepted) << "console.md line " << row.Line << ": " << name << " is no switch";
      EXPECT_EQ(ControlMode, std::strtoul(code.c_str(), nullptr, 16)) << "console.md line " << row.Line << ": " << name;
    }
  }
  Reset_Process_State();
  std::map<std::string, int> known;
  for (size_t i = 0; Console_Switch_Name(i) != nullptr; ++i) ++known[Console_Switch_Name(i)];
  for (const auto& [name, count] : known) EXPECT_EQ(documented[name], 1) << name << " in docs/console.md";
  for (const auto& [name, count] : documented) EXPECT_EQ(known.count(name), 1u) << name << " is not a switch";
}

TEST(DocsTables, EveryKeyDocumentedWithItsDefault) {
  std::vector<Row> rows = Table_Rows("settings.md", "## Keys");
  ASSERT_FALSE(rows.empty());
  std::map<std::string, int> documented;
  for (const Row& row : rows) {
    ASSERT_EQ(row.Cells.size(), 3u) << "settings.md line " << row.Line << ": key | meaning and values | default";
    const std::string& value = row.Cells[2];
    for (const std::string& key : row.Names) {
      ++documented[key];
      const SettingEntry* entry = Setting_Find(key.c_str());
      if (entry == nullptr) {
        ADD_FAILURE() << "settings.md line " << row.Line << ": " << key << " is not a key";
        continue;
      }
      if (entry->Kind == SettingText) {
        EXPECT_EQ(value, kTextDefault) << "settings.md line " << row.Line << ": " << key;
      } else {
        char* end = nullptr;
        unsigned long number = std::strtoul(value.c_str(), &end, 0);
        EXPECT_TRUE(!value.empty() && *end == '\0' && number == entry->Default)
            << "settings.md line " << row.Line << ": " << key << " default " << value << ", the table's is "
            << entry->Default;
      }
    }
  }
  for (size_t i = 0; i < gSettingCount; ++i)
    EXPECT_EQ(documented[gSettingTable[i].Key], 1) << gSettingTable[i].Key << " in docs/settings.md";
}

}  // namespace
