/*
 * Runs the command-line parser on short word lists and the line reader on small files, and checks
 * the values, the set flags and the exact message text. A parser case starts from a fresh Options,
 * because parsing writes its results into the parameter objects. Its parse() captures standard
 * error, from which WarningTexts picks the messages and in which Listing is searched for. The
 * ReadLines cases write their input into a temporary folder and compare the returned lines or the
 * text of the thrown Exception.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/CmdLineParser.h"
#include "lib/core/Messages.h"
#include "tests/support/TestFiles.h"

using namespace Quor;

namespace
{
    struct Options
    {
        CmdLineParameter<std::string> in{"in"};
        CmdLineParameter<std::string> out{"out"};
        CmdLineReadable verbose{"verbose"};
        CmdLineParameter<int> threads{"threads", 8};
        CmdLineParameter<float> scale{"scale", 2.f};
        CmdLineParameterArray<unsigned int, 3> id{"id"};
        // The null ends the list, as CmdLineParse is given no count. The pointers refer to this
        // object's own members, so a copy of Options would still parse into the original.
        CmdLineReadable* list[7] = {&in, &out, &verbose, &threads, &scale, &id, nullptr};

        // Parses the words and returns what was written to standard error.
        std::string parse(std::vector<std::string> words)
        {
            // The pointers lead into the strings of `words`, which must stay unchanged until the
            // parse is over. No program name comes first.
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            testing::internal::CaptureStderr();
            CmdLineParse(static_cast<int>(argv.size()), argv.data(), list);
            return testing::internal::GetCapturedStderr();
        }
    };

    // The third line of each report, without its indent, in order.
    std::vector<std::string> WarningTexts(const std::string& err)
    {
        std::vector<std::string> texts;
        std::istringstream lines(err);
        std::string line;
        int lineOfReport = -1;
        while (std::getline(lines, line))
        {
            if (line.rfind("[WARNING] ", 0) == 0)
                lineOfReport = 0;
            else if (lineOfReport >= 0 && ++lineOfReport == 2)
                texts.push_back(line.substr(10));
        }
        return texts;
    }

    // Follows the order of Options::list, so a parameter added or moved there must change here
    // too.
    const std::string Listing = "\t--in\n\t--out\n\t--verbose\n\t--threads\n\t--scale\n\t--id\n";
} // namespace

TEST(CmdLineParse, NoWordsChangesNothing)
{
    Options o;
    EXPECT_EQ(o.parse({}), "");
    EXPECT_FALSE(o.in.set || o.out.set || o.verbose.set || o.threads.set || o.id.set);
    EXPECT_EQ(o.threads.value, 8);
}

TEST(CmdLineParse, ValuesAndFlags)
{
    Options o;
    // The repeated --threads shows that the last value wins: 2, not 8.
    EXPECT_EQ(o.parse({"--in", "a.txt", "--threads", "8", "--threads", "2", "--verbose", "--id", "1", "2", "3",
                       "--scale", "1.1"}),
              "");
    EXPECT_EQ(o.in.value, "a.txt");
    EXPECT_EQ(o.threads.value, 2);
    EXPECT_TRUE(o.verbose.set);
    EXPECT_EQ(o.id.values[0], 1u);
    EXPECT_EQ(o.id.values[2], 3u);
    EXPECT_EQ(o.scale.value, 1.1f);
}

TEST(CmdLineParse, StringValueMayLookLikeAnOption)
{
    Options o;
    // A string parameter takes the next word whatever it looks like, so --verbose is used up as
    // the value.
    o.parse({"--out", "--verbose"});
    EXPECT_TRUE(o.out.set);
    EXPECT_EQ(o.out.value, "--verbose");
    EXPECT_FALSE(o.verbose.set);
}

TEST(CmdLineParse, NumbersReadLikeFormattedExtraction)
{
    const struct
    {
        const char* word;
        // The leading number counts and the rest is dropped. "abc" yields 0 and still marks the
        // parameter as set, replacing the default 8.
        int value;
    } cases[] = {{"12abc", 12}, {"2.5", 2}, {"abc", 0}, {" 7", 7}, {"-3", -3}};
    for (const auto& c : cases)
    {
        Options o;
        o.parse({"--threads", c.word});
        EXPECT_TRUE(o.threads.set) << c.word;
        EXPECT_EQ(o.threads.value, c.value) << c.word;
    }
}

TEST(CmdLineParse, MissingValueWordsConsumeNothing)
{
    Options o;
    EXPECT_EQ(o.parse({"--out"}), "");
    EXPECT_FALSE(o.out.set);

    Options p;
    // Two words are too few for the three of --id, so neither is consumed and each is then
    // reported as a malformed name.
    const std::string err = p.parse({"--id", "1", "2"});
    EXPECT_FALSE(p.id.set);
    EXPECT_EQ(WarningTexts(err), (std::vector<std::string>{"Parameter name should be of the form --<name>: 1",
                                                           "Parameter name should be of the form --<name>: 2"}));
}

TEST(CmdLineParse, UnknownAndMalformedWords)
{
    const struct
    {
        std::vector<std::string> words;
        std::vector<std::string> warnings;
        // How often the option listing is printed: once for an unknown name after "--", not at all
        // for a word without the two dashes.
        int listings;
    } cases[] = {
        {{"--foo", "bar"}, {"Invalid option: --foo", "Parameter name should be of the form --<name>: bar"}, 1},
        {{"-in", "x"},
         {"Parameter name should be of the form --<name>: -in", "Parameter name should be of the form --<name>: x"},
         0},
        {{"--"}, {"Invalid option: --"}, 1},
        {{"--In", "x"}, {"Invalid option: --In", "Parameter name should be of the form --<name>: x"}, 1},
        {{"--in=foo"}, {"Invalid option: --in=foo"}, 1},
        {{"--verbose", "x"}, {"Parameter name should be of the form --<name>: x"}, 0},
    };
    for (const auto& c : cases)
    {
        Options o;
        const std::string err = o.parse(c.words);
        EXPECT_EQ(WarningTexts(err), c.warnings) << c.words[0];
        std::size_t listings = 0;
        for (std::size_t at = err.find(Listing); at != std::string::npos; at = err.find(Listing, at + 1)) listings++;
        EXPECT_EQ(listings, static_cast<std::size_t>(c.listings)) << c.words[0];
        // Holds for "-in", "--In" and "--in=foo" as well: names match exactly, with case, and take
        // no "=".
        EXPECT_FALSE(o.in.set);
    }
}

TEST(CmdLineParse, WarningLayoutNamesParserFunction)
{
    Options o;
    const std::string err = o.parse({"--foo"});
    // Finding the text at position 0 is a prefix test; it stops before the line number, so edits
    // to the parser do not break it.
    EXPECT_EQ(err.rfind("[WARNING] CmdLineParser.cpp (Line ", 0), 0u) << err;
    EXPECT_NE(err.find(")\n          Quor::CmdLineParse\n          Invalid option: --foo\n" + Listing),
              std::string::npos)
        << err;
}

TEST(ReadLines, SplitsLinesAndKeepsEmptyOnes)
{
    QuorTest::TempDir dir;
    const struct
    {
        std::string bytes;
        // A final newline adds no empty line, an empty file gives no lines, and "\r" before "\n"
        // is dropped while blanks stay.
        std::vector<std::string> lines;
    } cases[] = {
        {"a.png\nb.png", {"a.png", "b.png"}},
        {"a.png\n\nb.png\n", {"a.png", "", "b.png"}},
        {"a.png\r\nb.png\r\n", {"a.png", "b.png"}},
        {" spaced .png \n", {" spaced .png "}},
        {"", {}},
    };
    for (const auto& c : cases)
    {
        QuorTest::WriteFile(dir.file("list.txt"), c.bytes);
        EXPECT_EQ(ReadLines(dir.file("list.txt")), c.lines) << c.bytes;
    }
}

TEST(ReadLines, UnreadableFileThrows)
{
    QuorTest::TempDir dir;
    // A directory is its own case: on Linux it can be opened for reading and fails only when read.
    for (const std::string& name : {dir.file("missing.txt"), dir.path()})
    {
        try
        {
            ReadLines(name);
            // Reached only if nothing was thrown; it records the failure and lets the loop go on.
            ADD_FAILURE() << name;
        }
        catch (const Exception& e)
        {
            const std::string text = e.what();
            EXPECT_NE(text.find("Quor::ReadLines\n            Failed to open file for reading: " + name),
                      std::string::npos)
                << text;
        }
    }
}
