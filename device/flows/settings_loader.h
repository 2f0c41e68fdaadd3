// The Setting.ini loader: reads every setting, applies the edition rules, lets a command-line
// switch override the file's special functions, prints the settings when asked to, refuses the
// combinations the flows cannot serve, runs the special functions that need no device and checks
// that the files the run will need are named.
//
// Load_Settings is the console's loader. Its steps are separate functions so that the dialog's
// loader runs the same steps and differs only where that program does (no switch, special
// functions without a device end with success, the PD file is not opened).
#pragma once

#include <cstdint>

// Special functions that run inside the loader, without a device.
enum EarlyFunction : uint8_t {
  EarlyFunctionNone = 0,        // none ran (the load went on, or was refused before step 7)
  EarlyFunctionPdImage = 1,     // CreatePDImgOnly: Create_PD_Image
  EarlyFunctionCrc16File = 2,   // CreateCRC16Only: Create_CRC16_File
  EarlyFunctionBinVersion = 3,  // ReadBinOnly: Get_PD_Bin_Version(1)
  EarlyFunctionBinFlag = 4,     // SetBinFlagOnly: nothing is done
};

// Which early special function the last load ran, and what it gave: for the image and the CRC-16
// file 1 only when the file was written whole, else 0; for the bin version the version read (0
// when PD1Bin is not set or its file gives none); 0 for SetBinFlagOnly. The loader's own result
// stays false after any of them, so the caller tells "refused" from "done" only by these.
extern uint8_t gEarlyFunction;
extern uint32_t gEarlyFunctionResult;

// Which program loads: the two loaders are one, and differ only where the dialog does (its fixed
// "Setting.ini", device-less special functions end with success, the PD file is not opened, and
// the selected special function is described in FwPath of PD record 1 for the path box).
enum LoaderProgram : uint8_t { LoaderConsole = 0, LoaderDialog = 1 };

// The console's loader reads gIniPath; true when the caller goes on with the operation.
bool Load_Settings(LoaderProgram program = LoaderConsole);
// The dialog's loader: Load_Settings(LoaderDialog).
bool Dlg_Load_Settings();

// --- The steps, in the order both loaders run them. "1" goes on, "0" is a printed refusal. ---

// Reads every setting that is not looked up on demand, in key-table order, from the file.
void Read_All_Settings(const char* file);
// Every key that selects a job (the special functions) holds a number, not negative, that fits
// its width; otherwise "<key>_Value_Range_Error\n" names the first that does not, and 0. With a
// switch (ControlMode not 0) the keys it clears are not judged.
int Check_Job_Key_Widths(const char* file);
// The edition rules of the given build level and customer (ControlMode decides one preset).
int Apply_Edition_Rules(uint8_t level, uint32_t customer);
// A command-line switch decides alone: the special functions marked cleared become 0.
void Clear_Switch_Special_Functions();
// The settings block printed when DbgMsg is set (iniPath is the file named in it).
void Print_Settings_Dump(const char* iniPath);
// Number of special functions set (not 0).
uint32_t Count_Special_Functions();
int Check_Single_Special_Function();
// Runs the first early special function that is set and returns which (EarlyFunctionNone when
// none is set); sets gEarlyFunction and gEarlyFunctionResult.
uint8_t Run_Early_Special_Function(const char* file);
// Same-ID, device number, PD IDs and direct download.
int Check_Device_Settings();
// Whether the run needs the PD firmware file (controlMode: the switch given, 0 for none).
bool PD_File_Needed(uint32_t controlMode);
// The file-needed branch: PD1Bin (opened when openPdFile), progress total, shared-chip files.
int Check_Needed_Files(const char* file, bool openPdFile);
// The file-not-needed branch: its line, the paths of the function tests (functionTestPaths) and
// the second-SPI files. Never refuses.
int Report_Unneeded_Files(const char* file, bool functionTestPaths);

// The dialog's description of the special function set, written into FwPath of PD record 1 (the
// early ones after they ran); nothing for those without one.
void Describe_Special_Function();

// Start values of the loader's own outcome, for tests.
void Reset_Settings_Loader();
