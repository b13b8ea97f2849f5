// The programs' timing lines: wall-clock seconds with millisecond resolution.
#pragma once

#include <sys/time.h>

struct WallClock
{
    long long seconds;
    long long milliseconds;

    static WallClock Now()
    {
        timeval tv;
        gettimeofday(&tv, nullptr);
        return WallClock{(long long)tv.tv_sec, (long long)(tv.tv_usec / 1000)};
    }

    // Seconds from start to end, formed as the timing lines print them.
    static double Elapsed(const WallClock& start, const WallClock& end)
    {
        return (double)(end.milliseconds - start.milliseconds) / 1000 + (double)(end.seconds - start.seconds);
    }
};
