// The Windows application around the echo service: wWinMain, the main window and the About dialog.
#include "app/main_window.h"

#include "app/echo_server.h"
#include "app/resource_ids.h"

HINSTANCE instanceHandle = nullptr;
WCHAR windowTitle[100];
WCHAR windowClassName[100];

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPWSTR /*commandLine*/,
                    int showCommand) {
    LoadStringW(instance, IDS_APP_TITLE, windowTitle, 100);
    LoadStringW(instance, IDC_MORVANE, windowClassName, 100);
    registerWindowClass(instance);

    if (!createMainWindow(instance, showCommand)) return 0;

    // Reached only once createMainWindow returns, which it does not while the service runs.
    HACCEL acceleratorTable = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDC_MORVANE));
    MSG msg;
    // GetMessageW's error result (-1) is non-zero too: the loop goes on.
    while (GetMessageW(&msg, nullptr, 0, 0)) {
        if (!TranslateAcceleratorW(msg.hwnd, acceleratorTable, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return static_cast<int>(msg.wParam);
}

ATOM registerWindowClass(HINSTANCE instance) {
    WNDCLASSEXW wcex;
    wcex.cbSize = sizeof(WNDCLASSEXW);
    wcex.style = CS_HREDRAW | CS_VREDRAW;
    wcex.lpfnWndProc = mainWindowProc;
    wcex.cbClsExtra = 0;
    wcex.cbWndExtra = 0;
    wcex.hInstance = instance;
    wcex.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_MORVANE));
    wcex.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour index plus one stands for its brush, as the window class takes it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    wcex.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wcex.lpszMenuName = MAKEINTRESOURCEW(IDC_MORVANE);
    wcex.lpszClassName = windowClassName;
    wcex.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_SMALL));
    return RegisterClassExW(&wcex);
}

BOOL createMainWindow(HINSTANCE instance, int showCommand) {
    instanceHandle = instance;
    HWND window =
        CreateWindowExW(0, windowClassName, windowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                        CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
    if (!window) return FALSE;

    ShowWindow(window, showCommand);
    UpdateWindow(window);
    // The service takes over this thread for the life of the process.
    startServer();
    return TRUE;
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDM_ABOUT:
                    DialogBoxParamW(instanceHandle, MAKEINTRESOURCEW(IDD_ABOUTBOX), window,
                                    aboutDialogProc, 0);
                    return 0;
                case IDM_EXIT: DestroyWindow(window); return 0;
                default: return DefWindowProcW(window, message, wParam, lParam);
            }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(window, &ps);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

INT_PTR CALLBACK aboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_INITDIALOG: return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
        default: break;
    }
    return FALSE;
}
