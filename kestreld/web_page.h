// The web page's own files, built into the program: its HTML, style and script. Nothing
// else is fetched, so the content-security policy allows only these.
#pragma once

#include <string_view>

namespace kestrel::hub {

struct WebAsset {
  const char* Type;  // the Content-Type
  std::string_view Body;
};

// The file served at `path` ("/", "/app.js", "/app.css"); nullptr for any other.
const WebAsset* FindWebAsset(std::string_view path);

// The size of all of them together, in bytes.
std::size_t WebAssetBytes();

}  // namespace kestrel::hub
