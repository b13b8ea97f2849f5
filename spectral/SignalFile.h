// The signal file: int64 tag 1302, int32 value size 8, int32 S signals, int32 V values
// per signal, then the S signals of V doubles each (little-endian, no padding).
#pragma once

#include <string>
#include <vector>

static const long long SignalFileTag = 1302;

// Writes the signals; every signal holds as many values as the first. Returns "" on success,
// otherwise the message of the failure (ending in a newline).
std::string WriteSignalFile(const char* path, const std::vector<std::vector<double>>& signals);
