// An option followed by a count and then that many values (ondrake's time scales).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "shared/CmdLineParser.h"

template <class T>
class cmdLineParameters : public cmdLineReadable
{
  public:
    int count = 0;
    T* values = nullptr;  // count values, or null when count is 0

    explicit cmdLineParameters(const char* name) : cmdLineReadable(name) {}
    cmdLineParameters(const char* name, int count, const T* defaults) : cmdLineReadable(name)
    {
        if (count > 0)
        {
            values = new T[count];
            for (int i = 0; i < count; i++) values[i] = defaults[i];
            this->count = count;
        }
    }
    ~cmdLineParameters() override { Clear(); }

    // argv holds the argc arguments after the option's name. A count that is not positive
    // consumes only itself and leaves no values. The count and the values are read whole;
    // a count larger than the values that follow, or a word that is not a number of its
    // type, ends the process.
    int parseValues(char** argv, int argc) override
    {
        Clear();
        if (argc <= 0) return 0;
        int c = 0;
        if (!readWholeInt(argv[0], c)) refuseOptionValue(name, "an integer count", argv[0]);
        if (c <= 0) return 1;
        if (c >= argc)
        {
            const int left = argc - 1;
            fprintf(stderr, "[ERROR] --%s gives a count of %d but only %d value%s follow%s\n", name, c, left,
                    left == 1 ? "" : "s", left == 1 ? "s" : "");
            exit(1);
        }
        static_assert(std::is_same<T, float>::value, "values are read as floating-point numbers");
        values = new T[c];
        for (int i = 0; i < c; i++)
            if (!readWholeFloat(argv[1 + i], values[i])) refuseOptionValue(name, "a number", argv[1 + i]);
        count = c;
        isSet = true;
        return c + 1;
    }

    // Every value with "%f", one directly after the other.
    void formatValue(char* str, size_t size) const override
    {
        if (!str || !size) return;
        str[0] = '\0';
        size_t used = 0;
        for (int i = 0; i < count && used + 1 < size; i++)
        {
            const int n = snprintf(str + used, size - used, "%f", (double)values[i]);
            if (n < 0) break;
            used += (size_t)n;
        }
    }

  private:
    void Clear()
    {
        delete[] values;
        values = nullptr;
        count = 0;
    }
};
