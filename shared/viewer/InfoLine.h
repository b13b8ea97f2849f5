// The viewer states' info-box lines are fixed 1024-byte buffers; this formats one,
// cut to fit. Header-only and free of OpenGL, so that the cores can use it without the
// viewer library.
#pragma once

#include <cstdarg>
#include <cstdio>

inline void SetInfoLine(char (&line)[1024], const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void SetInfoLine(char (&line)[1024], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
}
