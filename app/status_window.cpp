// The responsive window's drawing of the service's counters.
#include "app/status_window.h"

#include "app/rate_meter.h"
#include "app/service_status.h"
#include "toolkit/net/socket_base.h"

#include <cstring>

namespace {

constexpr UINT kRedrawMilliseconds = 250;
constexpr double kRateSeconds = 5.0;
constexpr int kMargin = 12;

const ServiceSnapshotExchange* shownExchange = nullptr;
RateMeter rate(kRateSeconds);
StatusLines lines;

}  // namespace

void startStatusView(HWND window, const ServiceSnapshotExchange* exchange) {
    shownExchange = exchange;
    refreshStatusView(window);
    SetTimer(window, kStatusTimerId, kRedrawMilliseconds, nullptr);
}

bool statusViewShown() { return shownExchange != nullptr; }

void refreshStatusView(HWND window) {
    if (shownExchange == nullptr) return;
    const ServiceSnapshot s = shownExchange->read();
    rate.add(NAVRILnet_socketbase_c::timeInSeconds(), s.repliesSent);
    formatStatusLines(s, rate.perSecond(), kRateSeconds, &lines);
    InvalidateRect(window, nullptr, TRUE);
}

void drawStatusView(HDC dc) {
    if (shownExchange == nullptr) return;
    HGDIOBJ previous = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    const int lineHeight = metrics.tmHeight + metrics.tmExternalLeading + 2;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    for (int i = 0; i < lines.count; ++i) {
        TextOutA(dc, kMargin, kMargin + i * lineHeight, lines.line[i],
                 static_cast<int>(std::strlen(lines.line[i])));
    }
    SelectObject(dc, previous);
}
