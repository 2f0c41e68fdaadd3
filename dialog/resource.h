// Resource and control ids of the dialog program.
#pragma once

#include "afx_dialog.h"

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_FLASH_TYPE_LABEL 1000
#define IDC_FLASH_TYPE_COMBO 1001
#define IDC_FW_PATH_LABEL 1002
#define IDC_FW_PATH_EDIT 1003
#define IDC_OPEN_FILE 1004
#define IDC_STATUS_TEXT 1005
#define IDC_PROGRESS 1006
#define IDC_FW_UPDATE 1007
#define IDC_REFRESH 1008
#define IDC_LOGO_ICON 1010
#define IDI_LOGO 1010
#define IDC_ABOUT_ICON 1011
#define IDC_ABOUT_VERSION 1012
#define IDC_ABOUT_NOTE 1013
#define IDM_ABOUTBOX 0x0010

// The program's dialog templates, strings and icons.
extern const AfxResources gDialogResources;
