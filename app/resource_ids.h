// Numbers of the program's resources and commands, shared by the resource script and the code.
#pragma once

#define IDS_APP_TITLE 103  // string: the main window's title
#define IDD_ABOUTBOX 103   // dialog: About
#define IDM_ABOUT 104      // command: About (menu item and accelerators)
#define IDM_EXIT 105       // command: Exit (menu item)
#define IDI_MORVANE 107    // icon group: the class icon
#define IDI_SMALL 108      // icon group: the class's small icon
#define IDC_MORVANE 109    // menu, accelerator table, and the string of the window-class name
