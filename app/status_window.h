// The responsive window's client area: the service's counters, redrawn on a timer.
#pragma once

#include "app/service_snapshot.h"
#include "toolkit/platform/platform.h"

// Shows exchange's snapshot in window from now on: a timer of 250 ms (at most four redraws a
// second) reads it and asks for a repaint. Window thread only, like the two below.
void startStatusView(HWND window, const ServiceSnapshotExchange* exchange);
// Whether startStatusView has been called: without it the window draws nothing.
bool statusViewShown();
// WM_TIMER of the status timer: reads the snapshot and invalidates the client area.
void refreshStatusView(HWND window);
// Draws the lines of the latest snapshot read into the painting's device context.
void drawStatusView(HDC dc);

// The timer's id in WM_TIMER.
constexpr UINT_PTR kStatusTimerId = 1;
