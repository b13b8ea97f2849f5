// An option followed by exactly Dim values (calvex's "in" and "out" take two file names).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "shared/CmdLineParser.h"

template <class T, int Dim>
class cmdLineParameterArray : public cmdLineReadable
{
    static_assert(Dim > 0, "an option array holds at least one value");

  public:
    T values[Dim];  // for char*: heap copies owned by the object, null until parsed

    explicit cmdLineParameterArray(const char* name) : cmdLineReadable(name)
    {
        for (int i = 0; i < Dim; i++) values[i] = T();
    }

    ~cmdLineParameterArray() override
    {
        if constexpr (std::is_same<T, char*>::value)
            for (int i = 0; i < Dim; i++)
            {
                free(values[i]);
                values[i] = nullptr;
            }
    }

    // Takes all Dim values or none: with fewer arguments left the option stays as it
    // was and the scan reports the stray ones. Values are taken as they are, also
    // when they begin with two dashes; numbers are read whole, as by cmdLineParameter.
    int parseValues(char** argv, int argc) override
    {
        if (argc < Dim) return 0;
        for (int i = 0; i < Dim; i++)
        {
            if constexpr (std::is_same<T, char*>::value)
            {
                free(values[i]);
                values[i] = strdup(argv[i]);
            }
            else if constexpr (std::is_integral<T>::value)
            {
                int v = 0;
                if (!readWholeInt(argv[i], v)) refuseOptionValue(name, "an integer", argv[i]);
                values[i] = (T)v;
            }
            else
            {
                float v = 0;
                if (!readWholeFloat(argv[i], v)) refuseOptionValue(name, "a number", argv[i]);
                values[i] = (T)v;
            }
        }
        isSet = true;
        return Dim;
    }

    // The values one after the other without a separator (a null string adds nothing),
    // truncated to the buffer.
    void formatValue(char* str, size_t size) const override
    {
        if (!str || !size) return;
        str[0] = 0;
        size_t used = 0;
        for (int i = 0; i < Dim && used + 1 < size; i++)
        {
            int n = 0;
            if constexpr (std::is_same<T, char*>::value)
            {
                if (!values[i]) continue;
                n = snprintf(str + used, size - used, "%s", values[i]);
            }
            else if constexpr (std::is_integral<T>::value)
                n = snprintf(str + used, size - used, "%d", (int)values[i]);
            else
                n = snprintf(str + used, size - used, "%f", (double)values[i]);
            if (n < 0) break;
            used += (size_t)n < size - used ? (size_t)n : size - used - 1;
        }
    }
};
