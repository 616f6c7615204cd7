#include "chart/page.h"

#include "chart/svg.h"

namespace kestrel {

std::string ChartHtml(const std::string& svg, const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         // Nothing may be fetched or run: the page stands on its own.
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'\">\n<title>" +
         XmlEscaped(title) +
         "</title>\n<style>body{margin:0;background:#fff}svg{display:block}</style>\n"
         "</head>\n<body>\n" +
         svg + "</body>\n</html>\n";
}

}  // namespace kestrel
