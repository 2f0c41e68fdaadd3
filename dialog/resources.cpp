/*
 * Declares the program's resources as static tables. These are the control lists and templates of
 * the main and About dialogs, one menu string and two icons. They are gathered into
 * gDialogResources, which the application installs when it is constructed. Each item gives a
 * control id, window class, text, style, position and size, and an icon id used by the icon
 * statics.
 */
#include "resource.h"

namespace {

// Every item is a child, and WS_VISIBLE is added item by item, so the flash-type label and combo
// start hidden.
constexpr DWORD kChild = WS_CHILD;

const AfxDialogItem kMainItems[] = {
    {IDC_FLASH_TYPE_LABEL, u"Static", u"SPI Flash Type:", kChild | SS_LEFT | WS_GROUP, 27, 17, 51, 8, 0},
    {IDC_FLASH_TYPE_COMBO, u"ComboBox", nullptr, kChild | CBS_DROPDOWNLIST | WS_DISABLED | WS_VSCROLL | WS_TABSTOP, 83, 14,
     84, 30, 0},
    {IDC_FW_PATH_LABEL, u"Static", u"FW File Path: ", kChild | SS_LEFT | WS_VISIBLE | WS_GROUP, 27, 39, 46, 8, 0},
    {IDC_FW_PATH_EDIT, u"Edit", nullptr, kChild | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, 78,
     36, 174, 14, 0},
    {IDC_OPEN_FILE, u"Button", u"Open File", kChild | BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 256, 35, 51, 15, 0},
    {IDC_STATUS_TEXT, u"Static", nullptr, kChild | SS_CENTER | WS_VISIBLE | WS_GROUP, 27, 58, 276, 15, 0},
    {IDC_PROGRESS, u"msctls_progress32", nullptr, kChild | WS_VISIBLE | WS_BORDER, 52, 83, 199, 14, 0},
    {IDC_FW_UPDATE, u"Button", u"FW Update", kChild | BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 255, 82, 53, 16, 0},
    {IDC_REFRESH, u"Button", u"Refresh", kChild | BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 255, 13, 51, 15, 0},
    {IDC_LOGO_ICON, u"Static", nullptr, kChild | SS_ICON | WS_VISIBLE, 23, 76, 20, 20, IDI_LOGO},
};

// The item count is computed from the array, so adding a control needs no count change here.
const AfxDialogTemplate kMainDialog = {
    IDD_MAIN_DIALOG, u"QNT Kestrivon Tool V 0.0.0.8e",
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | DS_MODALFRAME | DS_SETFONT |
        DS_FIXEDSYS,
    WS_EX_APPWINDOW, 342, 111, 8, u"MS Shell Dlg", kMainItems, sizeof kMainItems / sizeof kMainItems[0]};

const AfxDialogItem kAboutItems[] = {
    {IDC_ABOUT_ICON, u"Static", nullptr, kChild | SS_ICON | WS_VISIBLE, 14, 14, 20, 20, IDR_MAINFRAME},
    {IDC_ABOUT_VERSION, u"Static", u"QNT Kestrivon Tool, Version 1.0", kChild | SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 42,
     14, 114, 8, 0},
    {IDC_ABOUT_NOTE, u"Static", u"PD firmware service tool", kChild | SS_LEFT | WS_VISIBLE, 42, 26, 114, 8, 0},
    {IDOK, u"Button", u"OK", kChild | BS_DEFPUSHBUTTON | WS_VISIBLE | WS_GROUP | WS_TABSTOP, 113, 41, 50, 14, 0},
};

const AfxDialogTemplate kAboutBox = {IDD_ABOUTBOX,
                                     u"About QNT Kestrivon Tool",
                                     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS,
                                     0,
                                     170,
                                     62,
                                     8,
                                     u"MS Shell Dlg",
                                     kAboutItems,
                                     sizeof kAboutItems / sizeof kAboutItems[0]};

// The counts given in gDialogResources must match the lengths of this array, kStrings and kIcons
// when an entry is added.
const AfxDialogTemplate* const kDialogs[] = {&kMainDialog, &kAboutBox};

// The ampersand marks the access letter of the system menu item that OnInitDialog appends.
const AfxStringResource kStrings[] = {{IDS_ABOUTBOX, u"&About QNTDemoTool..."}};

const AfxIconResource kIcons[] = {{IDR_MAINFRAME, ":/kestrivon/app.png"}, {IDI_LOGO, ":/kestrivon/logo.png"}};

}  // namespace

// The literal counts are 2 dialogs, 1 string and 2 icons, matching the arrays above.
const AfxResources gDialogResources = {kDialogs, 2, kStrings, 1, kIcons, 2};
