/*
 * Matches "--name" arguments against a table of option objects and converts option text to
 * numbers. readOptions finds the option and hands it the arguments that follow; the count its
 * parseValues returns decides where the scan resumes. The whole-value readers report bad text by
 * returning false, leaving the caller to end the process through refuseOptionValue.
 */
#include "shared/CmdLineParser.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int saturatingAtoi(const char* str, bool* saturated)
{
    // Cleared before the null test, so the flag is defined on every return.
    if (saturated) *saturated = false;
    if (!str) return 0;
    errno = 0;
    long long v = strtoll(str, nullptr, 10);  // saturates at the long long range itself
    if (v > INT_MAX || v < INT_MIN)
    {
        if (saturated) *saturated = true;
        return v > INT_MAX ? INT_MAX : INT_MIN;
    }
    return (int)v;
}

// True when only blanks are left from end on.
static bool OnlyBlanks(const char* end)
{
    while (std::isspace((unsigned char)*end)) end++;
    return *end == 0;
}

bool readWholeInt(const char* str, int& value, bool* saturated)
{
    if (saturated) *saturated = false;
    if (!str) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(str, &end, 10);  // saturates at the long long range itself
    // No digits leaves end at str; "12abc" stops at the 'a' and fails, while "12 " passes. value
    // is untouched on failure.
    if (end == str || !OnlyBlanks(end)) return false;
    // Being cut is not a failure: "3000000000" stores 2147483647 and still returns true.
    if (v > INT_MAX || v < INT_MIN)
    {
        if (saturated) *saturated = true;
        value = v > INT_MAX ? INT_MAX : INT_MIN;
    }
    else
        value = (int)v;
    return true;
}

bool readWholeFloat(const char* str, float& value)
{
    if (!str) return false;
    char* end = nullptr;
    const double v = strtod(str, &end);  // the value atof gives
    if (end == str || !OnlyBlanks(end)) return false;
    value = (float)v;
    return true;
}

void refuseOptionValue(const char* name, const char* kind, const char* value)
{
    fprintf(stderr, "[ERROR] The value of --%s must be %s: \"%s\"\n", name, kind, value ? value : "");
    exit(1);
}

// A null name becomes "", so readOptions can compare it and the destructor can free it.
cmdLineReadable::cmdLineReadable(const char* n) : isSet(false), name(strdup(n ? n : "")) {}

cmdLineReadable::~cmdLineReadable()
{
    free(name);
    name = nullptr;
}

int cmdLineReadable::parseValues(char**, int)
{
    isSet = true;
    return 0;
}

void cmdLineReadable::formatValue(char* str, size_t size) const
{
    if (str && size) str[0] = 0;
}

void readOptions(int argc, char** argv, cmdLineReadable** options)
{
    int i = 0;
    while (i < argc)
    {
        const char* arg = argv[i];
        if (arg[0] == '-' && arg[1] == '-')
        {
            cmdLineReadable* found = nullptr;
            // Case is ignored and the first match wins; a null table matches nothing.
            for (int j = 0; options && options[j]; j++)
                if (!strcasecmp(options[j]->name, arg + 2))
                {
                    found = options[j];
                    break;
                }
            if (found)
            {
                int consumed = found->parseValues(argv + i + 1, argc - i - 1);
                // A misbehaving option class must not move the scan backwards or past the end.
                if (consumed < 0) consumed = 0;
                // With argc 5 and i 3, one argument remains, so a count of 2 becomes 1 and i ends
                // at 5.
                if (consumed > argc - i - 1) consumed = argc - i - 1;
                i += 1 + consumed;
            }
            else
            {
                fprintf(stderr, "[WARNING] Invalid option: %s\n", arg);
                for (int j = 0; options && options[j]; j++) printf("\t--%s\n", options[j]->name);
                // Only the name is skipped; a value after it is scanned next as an argument of its
                // own.
                i++;
            }
        }
        else
        {
            fprintf(stderr, "[WARNING] Parameter name should be of the form --<name>: %s\n", arg);
            i++;
        }
    }
}
