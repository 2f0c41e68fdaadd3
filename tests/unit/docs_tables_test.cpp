// docs/console.md and docs/settings.md against the switch table and the key table: every switch
// and every key is documented once, nothing documented is missing from the programs, and the
// documented ControlMode codes and defaults are the programs' own. The information area's table
// against its layout, and the lines docs/troubleshooting.md explains against the printed texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/control_mode.h"
#include "base/print.h"
#include "base/settings.h"
#include "command_line.h"
#include "flows/process_state.h"
#include "protocol/billboard_layout.h"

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

// The backticked names of a cell.
std::vector<std::string> Ticked(const std::string& cell) {
  std::vector<std::string> out;
  for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
    size_t end = cell.find('`', at + 1);
    if (end == std::string::npos) break;
    out.push_back(cell.substr(at + 1, end - at - 1));
    at = end + 1;
  }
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
    for (const std::string& ticked : Ticked(row.Cells.front()))
      for (const std::string& name : Expand(ticked)) row.Names.push_back(name);
    rows.push_back(row);
  }
  return rows;
}

void Ignore(void*, const char*, size_t) {}

// What the parser makes of one switch, with values where it needs them: the ControlMode, 0 when
// it refuses the switch.
uint32_t Parsed_Control_Mode(const std::string& name) {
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
  uint32_t mode = accepted ? ControlMode : 0;
  Reset_Process_State();
  return mode;
}

std::string Read_Text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A line as a printf format prints it: each conversion stands for any text. Empty when the line
// has fewer than six fixed characters besides blanks, which would fit almost any text.
std::string Line_Pattern(const std::string& format) {
  std::string pattern;
  size_t fixed = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      pattern += "%";
      ++fixed;
      ++i;
    } else if (c == '%') {
      size_t end = format.find_first_of("diuxXcsp", i + 1);
      if (end == std::string::npos) return "";
      pattern += ".+";
      i = end;
    } else {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
      pattern += c;
      if (c != ' ' && c != '\t') ++fixed;
    }
  }
  return fixed < 6 ? "" : pattern;
}

// The lines of the string literals in the console's and the library's sources, as patterns.
std::vector<std::regex> Printed_Lines() {
  std::vector<std::regex> lines;
  const std::filesystem::path root = std::filesystem::path(KESTRIVON_DOCS).parent_path();
  const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
  for (const char* folder : {"device", "console"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string text = Read_Text(entry.path());
      for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m) {
        // The escapes the sources use; a literal holds one or more lines.
        std::string format, raw = (*m)[1].str();
        for (size_t i = 0; i < raw.size(); ++i) {
          if (raw[i] != '\\' || i + 1 == raw.size()) {
            format += raw[i];
            continue;
          }
          char e = raw[++i];
          format += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
        std::stringstream parts(format);
        for (std::string line; std::getline(parts, line);) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          std::string pattern = Line_Pattern(line);
          if (!pattern.empty()) lines.emplace_back(pattern);
        }
      }
    }
  }
  return lines;
}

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
      const std::string& code = codes.size() == 1 ? codes[0] : codes[i];
      if (name == "/INI" || name == "/PATH") {
        EXPECT_EQ(code, "-") << name;
        continue;
      }
      const uint32_t mode = Parsed_Control_Mode(name);
      EXPECT_NE(mode, 0u) << "console.md line " << row.Line << ": " << name << " is no switch";
      EXPECT_EQ(mode, std::strtoul(code.c_str(), nullptr, 16)) << "console.md line " << row.Line << ": " << name;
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

TEST(DocsTables, InformationAreaAsItsLayout) {
  std::vector<Row> rows = Table_Rows("console.md", "## The information area");
  ASSERT_FALSE(rows.empty());
  std::map<std::string, int> documented;
  for (const Row& row : rows) {
    ASSERT_EQ(row.Cells.size(), 4u) << "console.md line " << row.Line << ": item | offset | characters | switches";
    ASSERT_EQ(row.Names.size(), 1u) << "console.md line " << row.Line;
    const std::string& name = row.Names[0];
    ++documented[name];
    std::vector<uint32_t> kinds;
    for (const std::string& s : Ticked(row.Cells[3])) kinds.push_back((Parsed_Control_Mode(s) >> 8) & 0xFF);
    char text[64];
    if (name == "/CLEAR") {
      std::snprintf(text, sizeof text, "0x%X to 0x%X", BB_CLEAR_OFFSET, BB_CLEAR_OFFSET + BB_CLEAR_LENGTH - 1);
      EXPECT_EQ(row.Cells[1], text) << "console.md line " << row.Line;
      EXPECT_EQ(kinds, std::vector<uint32_t>{BB_KIND_CLEAR}) << "console.md line " << row.Line;
      continue;
    }
    const BillboardItem* item = nullptr;
    for (const BillboardItem& i : BillboardItems)
      if (name == i.Name) item = &i;
    if (item == nullptr) {
      ADD_FAILURE() << "console.md line " << row.Line << ": " << name << " is no item";
      continue;
    }
    std::snprintf(text, sizeof text, "0x%X", item->Offset);
    EXPECT_EQ(row.Cells[1], text) << "console.md line " << row.Line << ": " << name;
    // A text item holds two bytes per character.
    std::string width =
        item->Text ? std::to_string(item->Width / 2) : std::to_string(item->Width) + " bytes, high byte first";
    EXPECT_EQ(row.Cells[2], width) << "console.md line " << row.Line << ": " << name;
    EXPECT_EQ(kinds, (std::vector<uint32_t>{item->WriteKind, item->CheckKind})) << "console.md line " << row.Line;
  }
  for (const BillboardItem& i : BillboardItems) EXPECT_EQ(documented[i.Name], 1) << i.Name << " in docs/console.md";
  EXPECT_EQ(documented["/CLEAR"], 1);
}

// Every line that docs/troubleshooting.md explains, quoted or in an example of a run, is one the
// programs print: a user looks for the line as the program printed it.
TEST(DocsTables, TroubleshootingLinesArePrinted) {
  const std::vector<std::regex> printed = Printed_Lines();
  ASSERT_GT(printed.size(), 100u);
  std::ifstream in(std::string(KESTRIVON_DOCS) + "/troubleshooting.md");
  ASSERT_TRUE(in);
  std::vector<std::pair<int, std::string>> quoted;
  const std::regex quote(R"re("([^"]+)")re");
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos) {
      quoted.emplace_back(n, line.substr(4));  // a run's output, as printed
      continue;
    }
    for (std::sregex_iterator m(line.begin(), line.end(), quote), end; m != end; ++m) {
      std::string text = (*m)[1].str();
      // The page writes a tab as the sources do.
      for (size_t at; (at = text.find("\\t")) != std::string::npos;) text.replace(at, 2, "\t");
      quoted.emplace_back(n, text);
    }
  }
  ASSERT_GT(quoted.size(), 20u);
  for (const auto& [n, text] : quoted) {
    bool found = false;
    for (const std::regex& p : printed) found = found || std::regex_match(text, p);
    EXPECT_TRUE(found) << "troubleshooting.md line " << n << ": \"" << text << "\" is no line the programs print";
  }
}

}  // namespace
