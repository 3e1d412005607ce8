#pragma once
// Opening the files that the image library and its drivers name (pictures and side-car files).
#include <cstdio>
#include <string>

// Opens name with the fopen() mode given, after turning the name into this system's form
// ("\" separators become "/"). Null when the file cannot be opened or created.
std::FILE* image_open_stream(const std::string& name, const char* mode);
