// Command-line options: a flag class, a one-value option template and the scan
// that matches "--name" arguments against a program's null-terminated table.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// atoi-style conversion that saturates at the int range instead of overflowing;
// *saturated (when given) tells whether the value was cut to the range.
int saturatingAtoi(const char* str, bool* saturated = nullptr);

// Option values are read whole: true when str, blanks around it aside, is entirely one
// decimal integer (saturated at the int range as saturatingAtoi does) or one
// floating-point number (what strtod reads: exponents, inf, nan). A value with anything
// else in it ("1e3" for an int, "12abc", "") would otherwise run something else than asked.
bool readWholeInt(const char* str, int& value, bool* saturated = nullptr);
bool readWholeFloat(const char* str, float& value);

// "[ERROR] The value of --name must be <kind>: "value"", then the process ends with status 1.
[[noreturn]] void refuseOptionValue(const char* name, const char* kind, const char* value);

// A named option; used directly as a flag. Base of every option class.
class cmdLineReadable
{
  public:
    bool isSet;
    char* name;  // heap copy; the option is written as "--" followed by it

    explicit cmdLineReadable(const char* name);
    virtual ~cmdLineReadable();
    // Takes the option's values from the argc arguments at argv (argc may be 0);
    // returns how many it consumed. The flag sets isSet and consumes nothing.
    virtual int parseValues(char** argv, int argc);
    // Writes the current value as text into str, a buffer of size bytes.
    virtual void formatValue(char* str, size_t size) const;

    cmdLineReadable(const cmdLineReadable&) = delete;
    cmdLineReadable& operator=(const cmdLineReadable&) = delete;
};

// An option followed by exactly one value; instantiated for char*, int and float.
template <class T>
class cmdLineParameter : public cmdLineReadable
{
  public:
    T value;
    explicit cmdLineParameter(const char* name);
    cmdLineParameter(const char* name, T defaultValue);
    ~cmdLineParameter() override;
    int parseValues(char** argv, int argc) override;
    void formatValue(char* str, size_t size) const override;
};

template <class T>
cmdLineParameter<T>::cmdLineParameter(const char* name) : cmdLineReadable(name), value()
{
}

template <class T>
cmdLineParameter<T>::cmdLineParameter(const char* name, T defaultValue) : cmdLineReadable(name), value()
{
    if constexpr (std::is_same<T, char*>::value) value = defaultValue ? strdup(defaultValue) : nullptr;
    else value = defaultValue;
}

template <class T>
cmdLineParameter<T>::~cmdLineParameter()
{
    if constexpr (std::is_same<T, char*>::value)
    {
        free(value);
        value = nullptr;
    }
}

template <class T>
int cmdLineParameter<T>::parseValues(char** argv, int argc)
{
    if (argc <= 0) return 0;
    if constexpr (std::is_same<T, char*>::value)
    {
        free(value);
        value = strdup(argv[0]);
    }
    else if constexpr (std::is_integral<T>::value)
    {
        bool saturated = false;
        int v = 0;
        if (!readWholeInt(argv[0], v, &saturated)) refuseOptionValue(name, "an integer", argv[0]);
        value = (T)v;
        // Say so: a count cut to the int range silently would run something else than asked.
        if (saturated)
            fprintf(stderr, "[WARNING] --%s %s is outside the int range: using %d\n", name, argv[0], (int)value);
    }
    else
    {
        float v = 0;
        if (!readWholeFloat(argv[0], v)) refuseOptionValue(name, "a number", argv[0]);
        value = (T)v;
    }
    isSet = true;
    return 1;
}

template <class T>
void cmdLineParameter<T>::formatValue(char* str, size_t size) const
{
    if (!str || !size) return;
    if constexpr (std::is_same<T, char*>::value) snprintf(str, size, "%s", value ? value : "");
    else if constexpr (std::is_integral<T>::value) snprintf(str, size, "%d", (int)value);
    else snprintf(str, size, "%f", (double)value);
}

// Scans the argc arguments at argv (the ones after the program path) against the
// null-terminated option table. Unknown names and stray words draw warnings and are
// skipped; a value that is not wholly a number of its option's type ends the process.
void readOptions(int argc, char** argv, cmdLineReadable** options);
