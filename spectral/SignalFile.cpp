#include "spectral/SignalFile.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "shared/OutputFile.h"

std::string WriteSignalFile(const char* path, const std::vector<std::vector<double>>& signals)
{
    const size_t S = signals.size(), V = S ? signals[0].size() : 0;
    if (S > (size_t)INT32_MAX || V > (size_t)INT32_MAX)
        return "[ERROR] Too many signals or values for a signal file: " + std::string(path) + "\n";
    for (const std::vector<double>& s : signals)
        if (s.size() != V) return "[ERROR] Signals of different lengths: " + std::string(path) + "\n";

    // Written beside the name and put in place only when complete: a failed run leaves
    // no truncated file that would still look like a signal file.
    OutputFile file;
    if (!file.Open(path, "wb"))
        return "[ERROR] Failed to open file for writing: " + std::string(path) + ": " + file.Reason() + "\n";
    const int64_t tag = SignalFileTag;
    const int32_t header[3] = {8, (int32_t)S, (int32_t)V};
    bool ok = file.Write(&tag, sizeof tag) && file.Write(header, sizeof header);
    for (size_t i = 0; ok && i < S; i++) ok = file.Write(signals[i].data(), sizeof(double) * V);
    if (!ok || !file.Commit())
    {
        const std::string reason = file.Reason();
        file.Discard();
        return "[ERROR] Failed to write signal file: " + std::string(path) + ": " + reason + "\n";
    }
    return "";
}
