// The Windows application: its entry point, the main window and the About dialog. Showing the
// main window starts the echo service on the same thread, which then never gives it back.
#pragma once

#include "toolkit/platform/platform.h"

// The program's instance; stored by createMainWindow, used to load the About dialog.
extern HINSTANCE instanceHandle;
// The main window's title (string 103) and class name (string 109).
extern WCHAR windowTitle[100];
extern WCHAR windowClassName[100];

// Registers the main window class; returns RegisterClassExW's class atom.
ATOM registerWindowClass(HINSTANCE instance);
// Creates, shows and paints the main window, then starts the echo service, which does not return
// while it runs. FALSE when the window could not be created (nothing is started then). With
// --responsive the service starts on a thread of its own and TRUE comes back at once, so that
// wWinMain enters its message loop; the window then shows the service's counters.
BOOL createMainWindow(HINSTANCE instance, int showCommand);
LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
