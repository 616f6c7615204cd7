// The chart as an SVG picture: each day a band, each module a lane, each stretch on or
// dimmed a bar with a tooltip, the night shaded.
#pragma once

#include <string>

#include "chart/model.h"

namespace kestrel {

// The picture's size in pixels: its width is fixed; its height grows with days and rows.
inline constexpr int ChartSvgWidth = 1040;

// A standalone SVG document. Each drawn stretch is a <rect> of class "on", "dim", "window"
// (a security event's window) or "off", with data-day (0 for the first day), data-module
// ("A1"), data-from and data-to (minutes from the day's midnight, to exclusive) and a
// <title> such as "Porch On 16:22–23:30, Sun".
std::string ChartSvg(const Chart& chart, const std::string& title);

// Text for XML (an element's text or an attribute's value): the markup characters escaped,
// and whatever XML cannot hold (a byte that is not UTF-8, as from a schedule saved in a DOS
// code page, or a control character) replaced, so that a module's name never breaks the
// picture or the page.
std::string XmlEscaped(const std::string& text);

}  // namespace kestrel
