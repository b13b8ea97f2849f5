#include "spectral/SignalFile.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

std::string WriteSignalFile(const char* path, const std::vector<std::vector<double>>& signals)
{
    const size_t S = signals.size(), V = S ? signals[0].size() : 0;
    if (S > (size_t)INT32_MAX || V > (size_t)INT32_MAX)
        return "[ERROR] Too many signals or values for a signal file: " + std::string(path) + "\n";
    for (const std::vector<double>& s : signals)
        if (s.size() != V) return "[ERROR] Signals of different lengths: " + std::string(path) + "\n";

    FILE* fp = std::fopen(path, "wb");
    if (!fp) return "[ERROR] Failed to open file for writing: " + std::string(path) + "\n";
    const int64_t tag = SignalFileTag;
    const int32_t header[3] = {8, (int32_t)S, (int32_t)V};
    bool ok = std::fwrite(&tag, sizeof tag, 1, fp) == 1 && std::fwrite(header, sizeof header, 1, fp) == 1;
    for (size_t i = 0; ok && i < S; i++)
        if (V > 0) ok = std::fwrite(signals[i].data(), sizeof(double), V, fp) == V;
    if (std::fclose(fp) != 0) ok = false;
    // A truncated file would still look like a signal file: remove it, but only a regular
    // file (never a device such as /dev/full that the name may point to).
    struct stat info;
    if (!ok && stat(path, &info) == 0 && S_ISREG(info.st_mode)) std::remove(path);
    if (!ok) return "[ERROR] Failed to write signal file: " + std::string(path) + "\n";
    return "";
}
