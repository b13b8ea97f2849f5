// The two-value option of calvex: all values or none, values taken as they are,
// formatting, and the scan around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "correspondence/CmdLineParameterArray.h"

namespace
{
// Checks the option type that holds a fixed number of values, first through its own parse and
// format methods and then through the scan that walks a whole command line. Args supplies the
// argv-style array for both; its pointers lead into the strings themselves, so the words must
// outlive the call and keep their length. Bad numbers end the process, so those cases run as death
// tests.
std::vector<char*> Args(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    return argv;
}
}  // namespace

TEST(CmdLineParameterArray, TakesExactlyDimValuesOrNone)
{
    cmdLineParameterArray<char*, 2> in("in");
    EXPECT_FALSE(in.isSet);
    EXPECT_EQ(in.values[0], nullptr);
    EXPECT_EQ(in.values[1], nullptr);

    std::vector<std::string> one = {"a.ply"};
    // The result is the number of words consumed, and 0 says that too few were left. The temporary
    // array lives until the end of the statement, long enough for the call.
    EXPECT_EQ(in.parseValues(Args(one).data(), 1), 0);
    EXPECT_FALSE(in.isSet);
    EXPECT_EQ(in.values[0], nullptr);

    // Values that look like options are taken as they are; a later parse replaces them.
    std::vector<std::string> three = {"--a", "--b", "c"};
    // Three words are offered but only two are taken; "c" is left to the caller.
    EXPECT_EQ(in.parseValues(Args(three).data(), 3), 2);
    EXPECT_TRUE(in.isSet);
    EXPECT_STREQ(in.values[0], "--a");
    EXPECT_STREQ(in.values[1], "--b");
    std::vector<std::string> two = {"x", "y"};
    EXPECT_EQ(in.parseValues(Args(two).data(), 2), 2);
    EXPECT_STREQ(in.values[0], "x");
    EXPECT_STREQ(in.values[1], "y");
    EXPECT_NE((void*)in.values[0], (void*)two[0].data());  // owned copies

    // Too few left after a successful parse: the old values stay.
    EXPECT_EQ(in.parseValues(Args(one).data(), 1), 0);
    EXPECT_STREQ(in.values[0], "x");
}

TEST(CmdLineParameterArray, FormatsTheValuesWithoutASeparator)
{
    cmdLineParameterArray<char*, 2> out("out");
    char buffer[64] = "junk";
    // An option that is not set formats to an empty string, which must overwrite the old content
    // of the buffer.
    out.formatValue(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    std::vector<std::string> two = {"first.txt", "second.txt"};
    out.parseValues(Args(two).data(), 2);
    out.formatValue(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "first.txtsecond.txt");
    char small[8];
    out.formatValue(small, sizeof(small));
    // Eight bytes hold seven characters and the terminator, so the joined text is cut after
    // "first.t".
    EXPECT_STREQ(small, "first.t");

    cmdLineParameterArray<int, 3> numbers("n");
    std::vector<std::string> three = {"1", "-2", "30"};
    EXPECT_EQ(numbers.parseValues(Args(three).data(), 3), 3);
    numbers.formatValue(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "1-230");
}

TEST(CmdLineParameterArray, TheScanSkipsTheConsumedValues)
{
    cmdLineParameterArray<char*, 2> in("in"), out("out");
    cmdLineReadable verbose("verbose");
    // The scan gets no length for this table, so the null pointer has to mark its end.
    cmdLineReadable* table[] = {&in, &out, &verbose, nullptr};
    // "in" takes a and b, so the scan goes on at --verbose. "out" needs two words and finds one,
    // takes none, and c is then reported as a stray word.
    std::vector<std::string> words = {"--IN", "a", "b", "--verbose", "--out", "c"};
    testing::internal::CaptureStderr();
    readOptions((int)words.size(), Args(words).data(), table);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in.isSet);
    EXPECT_STREQ(in.values[1], "b");
    EXPECT_TRUE(verbose.isSet);
    EXPECT_FALSE(out.isSet);
    EXPECT_EQ(err, "[WARNING] Parameter name should be of the form --<name>: c\n");
}

// Numbers are read whole, as by the one-value options.
TEST(CmdLineParameterArrayDeathTest, NumbersThatAreNotWholeAreFatal)
{
    using Ints = cmdLineParameterArray<int, 2>;
    using Floats = cmdLineParameterArray<float, 2>;
    // Both bad values begin with a valid number, 2 and 1e-2, so a parser that stops at the first
    // odd character would accept them.
    std::vector<std::string> ints = {"1", "2.5"}, floats = {"0.5", "1e-2x"};
    // The block runs in a child process, which must end with status 1. The anchors in the pattern
    // demand this message and nothing else on the error stream.
    EXPECT_EXIT(
        {
            Ints n("n");
            n.parseValues(Args(ints).data(), 2);
        },
        testing::ExitedWithCode(1), "^\\[ERROR\\] The value of --n must be an integer: \"2\\.5\"\n$");
    EXPECT_EXIT(
        {
            Floats f("f");
            f.parseValues(Args(floats).data(), 2);
        },
        testing::ExitedWithCode(1), "^\\[ERROR\\] The value of --f must be a number: \"1e-2x\"\n$");
}
