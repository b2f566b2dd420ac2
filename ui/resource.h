// Resource ids, shared by the code and res/Cleanout.rc (kept to plain #defines so
// the resource compiler's preprocessor can read it).
#pragma once

#define IDD_REMVEX_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_BTN_UNINSTALL 1000
#define IDC_BTN_FINISH 1001
#define IDC_CHK_DELETE_PROFILE 1002
