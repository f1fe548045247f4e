#pragma once

// The product wordmark, a PNG file compiled into the program from resources/logo.png
// by the framework's binary-data step (target quor_logo_data).
#include <QuorLogoData.h>

inline const unsigned char* const logoPng = reinterpret_cast<const unsigned char*>(QuorLogoData::logo_png);
inline constexpr int logoPngSize = QuorLogoData::logo_pngSize;
