// The command-line scan: argv in, option values and both streams out.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/CmdLineParser.h"

namespace
{
struct Options
{
    cmdLineParameter<char*> in{"in"};
    cmdLineParameter<char*> out{"out"};
    cmdLineParameter<float> stepSize{"stepSize", 0.5f};
    cmdLineParameter<int> steps{"steps", 7};
    cmdLineReadable verbose{"verbose"};
    cmdLineReadable* table[6] = {&in, &out, &stepSize, &steps, &verbose, nullptr};
};

struct Scan
{
    std::string out, err;
};

Scan RunScan(Options& o, std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    readOptions((int)args.size(), argv.data(), o.table);
    Scan s;
    s.out = testing::internal::GetCapturedStdout();
    s.err = testing::internal::GetCapturedStderr();
    return s;
}

const char* kNames = "\t--in\n\t--out\n\t--stepSize\n\t--steps\n\t--verbose\n";
const char* kFormWarning = "[WARNING] Parameter name should be of the form --<name>: ";
}  // namespace

TEST(CmdLine, ScanTable)
{
    const struct
    {
        std::vector<std::string> args;
        const char* in;  // null: unset
        const char* out;
        bool stepSet;
        float step;
        bool stepsSet;
        int steps;
        bool verbose;
        std::string stdoutText, stderrText;
    } cases[] = {
        {{}, nullptr, nullptr, false, 0.5f, false, 7, false, "", ""},
        {{"--in", "a.ply", "--out", "b"}, "a.ply", "b", false, 0.5f, false, 7, false, "", ""},
        // names match without regard to case
        {{"--IN", "a", "--STEPsize", "0.25"}, "a", nullptr, true, 0.25f, false, 7, false, "", ""},
        // a valued option last on the line stays unset, silently
        {{"--in"}, nullptr, nullptr, false, 0.5f, false, 7, false, "", ""},
        // a value beginning with two dashes is taken as the value
        {{"--in", "--out"}, "--out", nullptr, false, 0.5f, false, 7, false, "", ""},
        // unknown name: warning, the accepted names, then its value draws its own warning
        {{"--bogus", "3", "--steps", "4"}, nullptr, nullptr, false, 0.5f, true, 4, false, kNames,
         std::string("[WARNING] Invalid option: --bogus\n") + kFormWarning + "3\n"},
        // two dashes alone match nothing
        {{"--"}, nullptr, nullptr, false, 0.5f, false, 7, false, kNames, "[WARNING] Invalid option: --\n"},
        // one dash: the form warning for the option and again for its value
        {{"-in", "a"}, nullptr, nullptr, false, 0.5f, false, 7, false, "",
         std::string(kFormWarning) + "-in\n" + kFormWarning + "a\n"},
        // exponents are accepted for floating-point values
        {{"--stepSize", "2.5e-3"}, nullptr, nullptr, true, 2.5e-3f, false, 7, false, "", ""},
        // int values saturate instead of overflowing, and say so; the int range's own ends do not
        {{"--steps", "99999999999"}, nullptr, nullptr, false, 0.5f, true, 2147483647, false, "",
         "[WARNING] --steps 99999999999 is outside the int range: using 2147483647\n"},
        {{"--STEPS", "-99999999999999999999999"}, nullptr, nullptr, false, 0.5f, true, -2147483647 - 1, false, "",
         "[WARNING] --steps -99999999999999999999999 is outside the int range: using -2147483648\n"},
        {{"--steps", "2147483647", "--steps", "-2147483648"}, nullptr, nullptr, false, 0.5f, true, -2147483647 - 1, false,
         "", ""},
        // a flag consumes nothing: the following word draws the form warning
        {{"--verbose", "yes"}, nullptr, nullptr, false, 0.5f, false, 7, true, "", std::string(kFormWarning) + "yes\n"},
        // the last occurrence wins
        {{"--in", "a", "--in", "b"}, "b", nullptr, false, 0.5f, false, 7, false, "", ""},
    };
    for (const auto& c : cases)
    {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Options o;
        Scan s = RunScan(o, c.args);
        EXPECT_EQ(o.in.isSet, c.in != nullptr);
        if (c.in)
        {
            EXPECT_STREQ(o.in.value, c.in);
        }
        else
        {
            EXPECT_EQ(o.in.value, nullptr);
        }
        EXPECT_EQ(o.out.isSet, c.out != nullptr);
        if (c.out)
        {
            EXPECT_STREQ(o.out.value, c.out);
        }
        EXPECT_EQ(o.stepSize.isSet, c.stepSet);
        EXPECT_EQ(o.stepSize.value, c.step);
        EXPECT_EQ(o.steps.isSet, c.stepsSet);
        EXPECT_EQ(o.steps.value, c.steps);
        EXPECT_EQ(o.verbose.isSet, c.verbose);
        EXPECT_EQ(s.out, c.stdoutText);
        EXPECT_EQ(s.err, c.stderrText);
    }
}

TEST(CmdLine, EmptyTableFindsNothing)
{
    cmdLineReadable* table[] = {nullptr};
    char a0[] = "--in", a1[] = "x";
    char* argv[] = {a0, a1, nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    readOptions(2, argv, table);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[WARNING] Invalid option: --in\n") + kFormWarning + "x\n");
}

// parseValues with nothing left consumes nothing and changes nothing; a repeated
// string option frees its previous value (ASan would report the leak).
TEST(CmdLine, ParseValuesContract)
{
    cmdLineParameter<int> n("n", 3);
    EXPECT_EQ(n.parseValues(nullptr, 0), 0);
    EXPECT_FALSE(n.isSet);
    EXPECT_EQ(n.value, 3);
    cmdLineReadable flag("f");
    EXPECT_EQ(flag.parseValues(nullptr, 0), 0);
    EXPECT_TRUE(flag.isSet);
    cmdLineParameter<char*> s("s");
    char v1[] = "first", v2[] = "second";
    char* args1[] = {v1};
    char* args2[] = {v2};
    EXPECT_EQ(s.parseValues(args1, 1), 1);
    EXPECT_EQ(s.parseValues(args2, 1), 1);
    EXPECT_STREQ(s.value, "second");
}

// formatValue writes at most the buffer size it is told, always terminated.
TEST(CmdLine, FormatValueRespectsBufferSize)
{
    cmdLineParameter<float> f("f", 0.1f);
    cmdLineParameter<int> i("i", -42);
    cmdLineParameter<char*> s("s");
    cmdLineReadable flag("v");
    char buf[64];
    f.formatValue(buf, sizeof(buf));
    EXPECT_STREQ(buf, "0.100000");
    i.formatValue(buf, sizeof(buf));
    EXPECT_STREQ(buf, "-42");
    s.formatValue(buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    flag.formatValue(buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    char small[4];
    memset(small, 'x', sizeof(small));
    char longValue[] = "a-long-file-name.ply";
    char* args[] = {longValue};
    s.parseValues(args, 1);
    s.formatValue(small, sizeof(small));
    EXPECT_STREQ(small, "a-l");
}

namespace
{
// The expected text as a death-test pattern (every character taken literally).
std::string Literal(const std::string& text)
{
    std::string pattern;
    for (char c : text)
    {
        if (strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
        pattern += c;
    }
    return pattern;
}
}  // namespace

// What a value that is wholly a number gives is what the C library's atoi and atof give
// (a valid command line behaves as it always did): signs, leading zeros, blanks around
// the number, exponents, hexadecimal floats, inf and nan.
TEST(CmdLine, WholeNumbersReadAsAtoiAndAtof)
{
    for (const char* text : {"0", "-0", "+12", "007", " 12", "12 ", "\t-5\n", "-2147483648", "2147483647"})
    {
        int value = 99;
        bool saturated = true;
        EXPECT_TRUE(readWholeInt(text, value, &saturated)) << text;
        EXPECT_EQ(value, atoi(text)) << text;
        EXPECT_FALSE(saturated) << text;
    }
    for (const char* text : {"0.1", "1e-2", "1E3", "-.5", "+2.", " 3 ", "0x1p-3", "1e-50", "1e300", "inf", "-Infinity",
                             "nan", "-0"})
    {
        float value = 99;
        EXPECT_TRUE(readWholeFloat(text, value)) << text;
        const float expected = (float)atof(text);
        if (std::isnan(expected))
        {
            EXPECT_TRUE(std::isnan(value)) << text;
        }
        else
        {
            EXPECT_EQ(memcmp(&value, &expected, sizeof value), 0) << text << " " << value;
        }
    }
}

// A value that is not wholly a number of its option's type ends the scan with an error
// naming the option and the value, status 1; an int value beyond the range saturates
// with a warning instead.
TEST(CmdLineDeathTest, ValuesThatAreNotWhollyNumbersAreFatal)
{
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--steps", "1e3"}, "[ERROR] The value of --steps must be an integer: \"1e3\"\n"},
        {{"--steps", "12abc"}, "[ERROR] The value of --steps must be an integer: \"12abc\"\n"},
        {{"--steps", "abc"}, "[ERROR] The value of --steps must be an integer: \"abc\"\n"},
        {{"--steps", ""}, "[ERROR] The value of --steps must be an integer: \"\"\n"},
        {{"--steps", " "}, "[ERROR] The value of --steps must be an integer: \" \"\n"},
        {{"--steps", "1.5"}, "[ERROR] The value of --steps must be an integer: \"1.5\"\n"},
        {{"--steps", "0x10"}, "[ERROR] The value of --steps must be an integer: \"0x10\"\n"},
        {{"--steps", "1 2"}, "[ERROR] The value of --steps must be an integer: \"1 2\"\n"},
        {{"--steps", "2147483648x"}, "[ERROR] The value of --steps must be an integer: \"2147483648x\"\n"},
        // the option's own name, whatever case the command line used; a dashed word is a value
        {{"--STEPS", "--in"}, "[ERROR] The value of --steps must be an integer: \"--in\"\n"},
        {{"--stepSize", "abc"}, "[ERROR] The value of --stepSize must be a number: \"abc\"\n"},
        {{"--stepSize", "1e-2x"}, "[ERROR] The value of --stepSize must be a number: \"1e-2x\"\n"},
        {{"--stepSize", "1,5"}, "[ERROR] The value of --stepSize must be a number: \"1,5\"\n"},
        {{"--stepSize", ""}, "[ERROR] The value of --stepSize must be a number: \"\"\n"},
        {{"--stepSize", "e3"}, "[ERROR] The value of --stepSize must be a number: \"e3\"\n"},
        // refused also when a later occurrence would have replaced it
        {{"--steps", "x", "--steps", "5"}, "[ERROR] The value of --steps must be an integer: \"x\"\n"},
    };
    for (const auto& c : cases)
    {
        std::string line;
        for (const std::string& a : c.args) line += "[" + a + "] ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        EXPECT_EXIT(
            {
                Options o;
                readOptions((int)args.size(), argv.data(), o.table);
            },
            testing::ExitedWithCode(1), "^" + Literal(c.message) + "$");
    }
}
