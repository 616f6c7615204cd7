// The chart as a web page: the SVG picture inline in one self-contained HTML document.
#pragma once

#include <string>

namespace kestrel {

// One self-contained HTML page with the picture (ChartSvg's) inline: no script, nothing
// fetched.
std::string ChartHtml(const std::string& svg, const std::string& title);

}  // namespace kestrel
