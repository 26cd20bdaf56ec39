// Resource identifiers shared by the .rc file and the window code.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MENDARO_DIALOG 102
#define IDD_LOCKDETECT_PROMPT 103
