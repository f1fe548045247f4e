#pragma once

// The product wordmark, a PNG file compiled into the program (generated from resources/logo.png).
extern const unsigned char logoPng[];
extern const int logoPngSize;
