// The Windows application around the echo service: wWinMain, the main window and the About dialog.
#include "app/main_window.h"

#include "app/echo_server.h"
#include "app/options.h"
#include "app/resource_ids.h"
#include "app/service_start.h"
#include "app/status_window.h"

// CommandLineToArgvW, which WIN32_LEAN_AND_MEAN leaves out of windows.h.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

HINSTANCE instanceHandle = nullptr;
WCHAR windowTitle[100];
WCHAR windowClassName[100];

namespace {

// What the command line asked for; the defaults when it is empty.
bool commandLineGiven = false;
ServiceOptions serviceOptions;

// Whether the process's standard handle leads somewhere (a console, a file, a pipe). A program
// started from Explorer has none.
bool hasStandardHandle(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

std::wstring toUtf16(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], size);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string toUtf8(const WCHAR* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
}

// The command line as UTF-8 arguments, the program's name first, split by the system's rules.
std::vector<std::string> commandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

// Text for the user: on the standard handle when there is one, else in a message box.
void tell(const std::string& text, bool isError) {
    const DWORD which = isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    if (hasStandardHandle(which)) {
        std::FILE* stream = isError ? stderr : stdout;
        std::fputs(text.c_str(), stream);
        std::fflush(stream);
        return;
    }
    MessageBoxW(nullptr, toUtf16(text).c_str(), L"Morvane",
                MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

// Starts the service as the command line asks; with --responsive on a thread of its own, and
// then returns; otherwise on this thread, and does not return. Ends the process with status 2
// when the bind address cannot be resolved.
void startServiceWithOptions(HWND window) {
    EchoSettings settings;
    std::string errorLine;
    if (!prepareService(serviceOptions, hasStandardHandle(STD_OUTPUT_HANDLE), &settings,
                        &errorLine)) {
        tell(errorLine, true);
        std::exit(kBadCommandLineStatus);
    }
    if (!serviceOptions.responsive) runEchoServer(settings);
    (new EchoServiceThread(settings))->create();
    startStatusView(window, settings.snapshot);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPWSTR /*commandLine*/,
                    int showCommand) {
    // Unbuffered: the run-time has no line buffering for files, and the process is normally
    // ended from outside, so buffered messages would never reach a redirected file.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::vector<std::string> arguments = commandLineArguments();
    if (arguments.size() > 1) {
        std::vector<const char*> argv;
        argv.reserve(arguments.size());
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        const CommandLine commandLine =
            readCommandLine(static_cast<int>(argv.size()), argv.data(), true);
        if (commandLine.outcome != CommandLineOutcome::run) {
            const bool bad = commandLine.outcome == CommandLineOutcome::badOptions;
            tell(commandLine.text, bad);
            return bad ? kBadCommandLineStatus : 0;
        }
        commandLineGiven = true;
        serviceOptions = commandLine.options;
    }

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
    // The loop ends only where the service runs on a thread of its own, which (like the
    // statistics line's thread) never returns and may print at any moment. A return from here
    // would run the toolkit's clean-up, which deletes the printers' lock, while those threads
    // still run. _Exit ends them first and the process with them, with nothing left to write:
    // standard output is unbuffered.
    std::_Exit(static_cast<int>(msg.wParam));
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
    if (commandLineGiven) {
        // With --responsive the service gets a thread and the window this one's message loop.
        startServiceWithOptions(window);
        return TRUE;
    }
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
        case WM_TIMER:
            if (wParam != kStatusTimerId) return DefWindowProcW(window, message, wParam, lParam);
            refreshStatusView(window);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            // Only the responsive window shows the service; otherwise nothing is drawn.
            if (statusViewShown()) drawStatusView(dc);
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
