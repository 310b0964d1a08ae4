// The plot of the tests' small run (SmallRun in svg_plot_test.cpp, with a title and a note), byte
// for byte as the probe draws it for one target: drawing several targets leaves it as it is.
#pragma once

// Holds one complete SVG document as a constant, the expected text for an exact comparison with a
// freshly drawn plot. The upper panel sets round trip against send time, with lost and wrong
// datagrams as ticks in a strip under the curve area. The lower panel shows the same six round
// trips as a cumulative staircase. Both panels share the percentile colours and the same
// logarithmic range, 0.05 to 2 ms, so a change in scaling or in percentiles shows up in both.
// Elements stand in paint order: grid first, then data, then the label boxes that must lie on top.
inline const char* const SMALL_RUN_PLOT = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="960" height="720" viewBox="0 0 960 720" font-family="sans-serif" font-size="12">
<rect width="100%" height="100%" fill="#fafafa"/>
<text x="480.0" y="30.0" text-anchor="middle" font-size="18" font-weight="bold">morvane-probe 127.0.0.1:8001, 2026-12-18 18:52:07 UTC</text>
<text x="480.0" y="52.0" text-anchor="middle">9 sent</text>
<text x="480.0" y="68.0" text-anchor="middle" font-size="11">STAMP, stateful reflector</text>
<text x="90.0" y="82.0" text-anchor="start" font-weight="bold">Round trip of each datagram (logarithmic axis)</text>
<text x="930.0" y="82.0" text-anchor="end" font-size="11">all 6 round trips drawn</text>
<rect x="90.0" y="90.0" width="840.0" height="300.0" fill="white" stroke="#333"/>
<line x1="106.2" y1="90.0" x2="106.2" y2="390.0" stroke="#e4e4e4"/>
<line x1="106.2" y1="390.0" x2="106.2" y2="395.0" stroke="#333"/>
<text x="106.2" y="408.0" text-anchor="middle">0</text>
<line x1="240.8" y1="90.0" x2="240.8" y2="390.0" stroke="#e4e4e4"/>
<line x1="240.8" y1="390.0" x2="240.8" y2="395.0" stroke="#333"/>
<text x="240.8" y="408.0" text-anchor="middle">0.1</text>
<line x1="375.4" y1="90.0" x2="375.4" y2="390.0" stroke="#e4e4e4"/>
<line x1="375.4" y1="390.0" x2="375.4" y2="395.0" stroke="#333"/>
<text x="375.4" y="408.0" text-anchor="middle">0.2</text>
<line x1="510.0" y1="90.0" x2="510.0" y2="390.0" stroke="#e4e4e4"/>
<line x1="510.0" y1="390.0" x2="510.0" y2="395.0" stroke="#333"/>
<text x="510.0" y="408.0" text-anchor="middle">0.3</text>
<line x1="644.6" y1="90.0" x2="644.6" y2="390.0" stroke="#e4e4e4"/>
<line x1="644.6" y1="390.0" x2="644.6" y2="395.0" stroke="#333"/>
<text x="644.6" y="408.0" text-anchor="middle">0.4</text>
<line x1="779.2" y1="90.0" x2="779.2" y2="390.0" stroke="#e4e4e4"/>
<line x1="779.2" y1="390.0" x2="779.2" y2="395.0" stroke="#333"/>
<text x="779.2" y="408.0" text-anchor="middle">0.5</text>
<line x1="913.8" y1="90.0" x2="913.8" y2="390.0" stroke="#e4e4e4"/>
<line x1="913.8" y1="390.0" x2="913.8" y2="395.0" stroke="#333"/>
<text x="913.8" y="408.0" text-anchor="middle">0.6</text>
<text x="510.0" y="428.0" text-anchor="middle">time since start (s)</text>
<line x1="90.0" y1="356.0" x2="930.0" y2="356.0" stroke="#e4e4e4"/>
<line x1="85.0" y1="356.0" x2="90.0" y2="356.0" stroke="#333"/>
<text x="82.0" y="360.0" text-anchor="end">0.05</text>
<line x1="90.0" y1="306.0" x2="930.0" y2="306.0" stroke="#e4e4e4"/>
<line x1="85.0" y1="306.0" x2="90.0" y2="306.0" stroke="#333"/>
<text x="82.0" y="310.0" text-anchor="end">0.1</text>
<line x1="90.0" y1="256.0" x2="930.0" y2="256.0" stroke="#e4e4e4"/>
<line x1="85.0" y1="256.0" x2="90.0" y2="256.0" stroke="#333"/>
<text x="82.0" y="260.0" text-anchor="end">0.2</text>
<line x1="90.0" y1="190.0" x2="930.0" y2="190.0" stroke="#e4e4e4"/>
<line x1="85.0" y1="190.0" x2="90.0" y2="190.0" stroke="#333"/>
<text x="82.0" y="194.0" text-anchor="end">0.5</text>
<line x1="90.0" y1="140.0" x2="930.0" y2="140.0" stroke="#e4e4e4"/>
<line x1="85.0" y1="140.0" x2="90.0" y2="140.0" stroke="#333"/>
<text x="82.0" y="144.0" text-anchor="end">1</text>
<line x1="90.0" y1="90.0" x2="930.0" y2="90.0" stroke="#e4e4e4"/>
<line x1="85.0" y1="90.0" x2="90.0" y2="90.0" stroke="#333"/>
<text x="82.0" y="94.0" text-anchor="end">2</text>
<text x="20" y="223.0" text-anchor="middle" transform="rotate(-90 20 223.0)">round trip (ms)</text>
<line x1="90.0" y1="356.0" x2="930.0" y2="356.0" stroke="#999"/>
<line x1="90.0" y1="331.7" x2="930.0" y2="331.7" stroke="#2ca02c" stroke-width="1.5" stroke-dasharray="6 4"/>
<line x1="90.0" y1="90.0" x2="930.0" y2="90.0" stroke="#9467bd" stroke-width="1.5" stroke-dasharray="6 4"/>
<g fill="#1f5fa8" fill-opacity="0.6">
<circle cx="106.2" cy="356.0" r="2.2"/>
<circle cx="240.8" cy="342.9" r="2.2"/>
<circle cx="375.4" cy="331.7" r="2.2"/>
<circle cx="510.0" cy="322.1" r="2.2"/>
<circle cx="644.6" cy="256.0" r="2.2"/>
<circle cx="779.2" cy="90.0" r="2.2"/>
</g>
<text x="82.0" y="386.0" text-anchor="end" font-size="10">lost</text>
<text x="82.0" y="371.0" text-anchor="end" font-size="10">wrong</text>
<line x1="442.7" y1="373.0" x2="442.7" y2="361.0" stroke="#ff7f0e" stroke-width="1.5"/>
<line x1="442.7" y1="388.0" x2="442.7" y2="376.0" stroke="#d62728" stroke-width="1.5"/>
<line x1="846.5" y1="388.0" x2="846.5" y2="376.0" stroke="#d62728" stroke-width="1.5"/>
<rect x="836.0" y="335.7" width="92.0" height="16.0" rx="2" fill="white" fill-opacity="0.9" stroke="#2ca02c"/>
<text x="924.0" y="347.7" text-anchor="end" fill="#2ca02c">p50 0.070 ms</text>
<rect x="836.0" y="94.0" width="92.0" height="16.0" rx="2" fill="white" fill-opacity="0.9" stroke="#9467bd"/>
<text x="924.0" y="106.0" text-anchor="end" fill="#9467bd">p99 2.000 ms</text>
<circle cx="96.0" cy="444.0" r="3" fill="#1f5fa8"/>
<text x="104.0" y="448.0" text-anchor="start">answered</text>
<line x1="186.0" y1="448.0" x2="186.0" y2="438.0" stroke="#d62728" stroke-width="2"/>
<text x="194.0" y="448.0" text-anchor="start">lost</text>
<line x1="246.0" y1="448.0" x2="246.0" y2="438.0" stroke="#ff7f0e" stroke-width="2"/>
<text x="254.0" y="448.0" text-anchor="start">wrong</text>
<text x="90.0" y="487.0" text-anchor="start" font-weight="bold">Distribution of round trips (cumulative, logarithmic axis)</text>
<rect x="90.0" y="495.0" width="840.0" height="175.0" fill="white" stroke="#333"/>
<line x1="90.0" y1="495.0" x2="90.0" y2="670.0" stroke="#e4e4e4"/>
<line x1="90.0" y1="670.0" x2="90.0" y2="675.0" stroke="#333"/>
<text x="90.0" y="688.0" text-anchor="middle">0.05</text>
<line x1="247.8" y1="495.0" x2="247.8" y2="670.0" stroke="#e4e4e4"/>
<line x1="247.8" y1="670.0" x2="247.8" y2="675.0" stroke="#333"/>
<text x="247.8" y="688.0" text-anchor="middle">0.1</text>
<line x1="405.7" y1="495.0" x2="405.7" y2="670.0" stroke="#e4e4e4"/>
<line x1="405.7" y1="670.0" x2="405.7" y2="675.0" stroke="#333"/>
<text x="405.7" y="688.0" text-anchor="middle">0.2</text>
<line x1="614.3" y1="495.0" x2="614.3" y2="670.0" stroke="#e4e4e4"/>
<line x1="614.3" y1="670.0" x2="614.3" y2="675.0" stroke="#333"/>
<text x="614.3" y="688.0" text-anchor="middle">0.5</text>
<line x1="772.2" y1="495.0" x2="772.2" y2="670.0" stroke="#e4e4e4"/>
<line x1="772.2" y1="670.0" x2="772.2" y2="675.0" stroke="#333"/>
<text x="772.2" y="688.0" text-anchor="middle">1</text>
<line x1="930.0" y1="495.0" x2="930.0" y2="670.0" stroke="#e4e4e4"/>
<line x1="930.0" y1="670.0" x2="930.0" y2="675.0" stroke="#333"/>
<text x="930.0" y="688.0" text-anchor="middle">2</text>
<text x="510.0" y="708.0" text-anchor="middle">round trip (ms)</text>
<line x1="90.0" y1="670.0" x2="930.0" y2="670.0" stroke="#e4e4e4"/>
<line x1="85.0" y1="670.0" x2="90.0" y2="670.0" stroke="#333"/>
<text x="82.0" y="674.0" text-anchor="end">0 %</text>
<line x1="90.0" y1="626.2" x2="930.0" y2="626.2" stroke="#e4e4e4"/>
<line x1="85.0" y1="626.2" x2="90.0" y2="626.2" stroke="#333"/>
<text x="82.0" y="630.2" text-anchor="end">25 %</text>
<line x1="90.0" y1="582.5" x2="930.0" y2="582.5" stroke="#e4e4e4"/>
<line x1="85.0" y1="582.5" x2="90.0" y2="582.5" stroke="#333"/>
<text x="82.0" y="586.5" text-anchor="end">50 %</text>
<line x1="90.0" y1="538.8" x2="930.0" y2="538.8" stroke="#e4e4e4"/>
<line x1="85.0" y1="538.8" x2="90.0" y2="538.8" stroke="#333"/>
<text x="82.0" y="542.8" text-anchor="end">75 %</text>
<line x1="90.0" y1="495.0" x2="930.0" y2="495.0" stroke="#e4e4e4"/>
<line x1="85.0" y1="495.0" x2="90.0" y2="495.0" stroke="#333"/>
<text x="82.0" y="499.0" text-anchor="end">100 %</text>
<text x="20" y="582.5" text-anchor="middle" transform="rotate(-90 20 582.5)">datagrams at or below</text>
<line x1="166.6" y1="495.0" x2="166.6" y2="670.0" stroke="#2ca02c" stroke-dasharray="6 4"/>
<line x1="930.0" y1="495.0" x2="930.0" y2="670.0" stroke="#9467bd" stroke-dasharray="6 4"/>
<path d="M90.0 670.0 L90.0 670.0 L90.0 640.8 L131.5 640.8 L131.5 611.7 L166.6 611.7 L166.6 582.5 L197.0 582.5 L197.0 553.3 L405.7 553.3 L405.7 524.2 L930.0 524.2 L930.0 495.0" fill="none" stroke="#1f5fa8" stroke-width="2"/>
<rect x="168.6" y="632.0" width="92.0" height="16.0" rx="2" fill="white" fill-opacity="0.9" stroke="#2ca02c"/>
<text x="172.6" y="644.0" text-anchor="start" fill="#2ca02c">p50 0.070 ms</text>
<rect x="836.0" y="650.0" width="92.0" height="16.0" rx="2" fill="white" fill-opacity="0.9" stroke="#9467bd"/>
<text x="924.0" y="662.0" text-anchor="end" fill="#9467bd">p99 2.000 ms</text>
</svg>
)svg";
