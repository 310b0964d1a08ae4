// The command line of both programs: what each accepts, and the one line it gives for what it
// does not.
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Feeds tables of arguments to readCommandLine and compares the outcome, the text and the options
// that come back. Every case goes through read, which supplies the program's name and picks the
// program by a flag. Three outcomes are told apart: run, with no text; badOptions, with one exact
// line of error and the options at their defaults; and showText, for help and version. The
// messages are compared whole, so a changed word, range or program name in one must be changed
// here too. The tests share no state and can run in any order.
CommandLine read(std::vector<const char*> arguments, bool windowsProgram = false) {
    // The name takes the place of argument 0. The vector is this function's own copy, so the row
    // in the caller's table stays as written and its trace shows the options alone.
    arguments.insert(arguments.begin(), windowsProgram ? "morvane.exe" : "morvane");
    // The count includes the name: "--port", "1" gives 3. Unlike the argv of main, the array has
    // no null pointer after its last argument, so the count is its only bound.
    return readCommandLine(static_cast<int>(arguments.size()), arguments.data(), windowsProgram);
}

// Accepted lines, with both ends of each numeric range: ports 1 and 65535, statistics 1 and 86400,
// reply limits 1 and 1000000. The --responsive rows set windowsProgram, because the other program
// refuses that option.
TEST(CommandLine, GoodOptionsAreRead) {
    struct Case {
        std::vector<const char*> arguments;
        bool windowsProgram;
        // Filled by position: port, bind address, responsive, statistics seconds, reply limit. A
        // member added or moved among these shifts the values of every row. The row without
        // arguments takes ServiceOptions() itself, while the others write the default port out as
        // 8001.
        ServiceOptions want;
    } cases[] = {
        {{}, false, ServiceOptions()},
        {{"--port", "1"}, false, {1, "", false, 0, 0}},
        {{"--port=65535"}, false, {65535, "", false, 0, 0}},
        {{"--bind", "127.0.0.1", "--port", "9000"}, false, {9000, "127.0.0.1", false, 0, 0}},
        {{"--bind", "localhost"}, false, {8001, "localhost", false, 0, 0}},
        {{"--stats", "1", "--reply-limit", "1000000"}, false, {8001, "", false, 1, 1000000}},
        {{"--stats", "86400", "--reply-limit", "1"}, false, {8001, "", false, 86400, 1}},
        {{"--responsive"}, true, {8001, "", true, 0, 0}},
        {{"--responsive", "--stats", "2", "--port", "8002"}, true, {8002, "", true, 2, 0}},
    };
    // The rows have no names, so the arguments joined by blanks label a failure.
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.arguments) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const CommandLine got = read(c.arguments, c.windowsProgram);
        // A refused line ends the test here and shows its error, instead of going on to compare
        // default options that would only hide the cause.
        ASSERT_EQ(CommandLineOutcome::run, got.outcome) << got.text;
        EXPECT_EQ("", got.text);
        EXPECT_EQ(c.want.port, got.options.port);
        EXPECT_EQ(c.want.bindAddress, got.options.bindAddress);
        EXPECT_EQ(c.want.responsive, got.options.responsive);
        EXPECT_EQ(c.want.statsSeconds, got.options.statsSeconds);
        EXPECT_EQ(c.want.replyLimit, got.options.replyLimit);
    }
}

// Each row breaks one rule. The numbers lie just outside a range (0, 65536, 1000001) or are not
// plain decimal digits (a sign, a hexadecimal prefix, a trailing blank, a fraction); the port of
// twenty nines is too large even for 64 bits and must be refused, not wrapped into range. The
// other rows leave out a value, repeat an option, give an unknown one, misspell a metrics address
// or join two options that exclude each other.
TEST(CommandLine, BadOptionsGiveOneLineNamingThem) {
    struct Case {
        std::vector<const char*> arguments;
        // Decides two things: the name that opens the line, morvane or morvane.exe, and whether
        // --responsive is known. The row that refuses --responsive therefore has false here.
        bool windowsProgram;
        const char* line;
    } cases[] = {
        {{"--port", "0"},
         false,
         "morvane: --port: '0' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--port", "65536"},
         false,
         "morvane: --port: '65536' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--port", "-1"},
         false,
         "morvane: --port: '-1' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--port", "0x1f"},
         false,
         "morvane: --port: '0x1f' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--port", "80 "},
         false,
         "morvane: --port: '80 ' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--port", "99999999999999999999"},
         false,
         "morvane: --port: '99999999999999999999' is not a whole number from 1 to 65535 (see "
         "--help)\n"},
        {{"--port"}, false, "morvane: --port: 1 required N missing (see --help)\n"},
        {{"--port", "1", "--port", "2"},
         false,
         "morvane: --port: At Most 1 required but received 2 (see --help)\n"},
        {{"--bind"}, false, "morvane: --bind: 1 required ADDRESS missing (see --help)\n"},
        {{"--stats", "0"},
         false,
         "morvane: --stats: '0' is not a whole number from 1 to 86400 (see --help)\n"},
        {{"--reply-limit", "1.5"},
         false,
         "morvane: --reply-limit: '1.5' is not a whole number from 1 to 1000000 (see --help)\n"},
        {{"--reply-limit", "1000001"},
         false,
         "morvane: --reply-limit: '1000001' is not a whole number from 1 to 1000000 (see "
         "--help)\n"},
        {{"--responsive"},
         false,
         "morvane: The following argument was not expected: --responsive (see --help)\n"},
        {{"--verbose"},
         true,
         "morvane.exe: The following argument was not expected: --verbose (see --help)\n"},
        {{"8001"}, false, "morvane: The following argument was not expected: 8001 (see --help)\n"},
        {{"--metrics"}, false, "morvane: --metrics: 1 required [ADDR:]PORT missing (see --help)\n"},
        {{"--metrics", "http"},
         true,
         "morvane.exe: --metrics: 'http' is not a port number from 0 to 65535 (see --help)\n"},
        {{"--metrics", "127.0.0.1:65536"},
         false,
         "morvane: --metrics: '65536' is not a port number from 0 to 65535 (see --help)\n"},
        {{"--metrics", "localhost:9100"},
         false,
         "morvane: --metrics: 'localhost' is not a dotted IPv4 address (four numbers from 0 to "
         "255) (see --help)\n"},
        {{"--metrics", "[::1]"},
         false,
         "morvane: --metrics: '[::1]' is not [ADDR]:PORT with an IPv6 ADDR (see --help)\n"},
        {{"--metrics", "[127.0.0.1]:9100"},
         false,
         "morvane: --metrics: '127.0.0.1' is not an IPv6 address (see --help)\n"},
        {{"--metrics", "::1:9100"},
         false,
         "morvane: --metrics: '::1:9100' has an IPv6 ADDR without brackets: [ADDR]:PORT (see "
         "--help)\n"},
        // --ipv6 serves every address of both families; --bind one address: never together.
        {{"--ipv6", "--bind", "127.0.0.1"},
         false,
         "morvane: --ipv6: --bind 127.0.0.1 serves one address; --ipv6 serves every address of "
         "both families, and the two do not go together (see --help)\n"},
        {{"--bind", "::1", "--ipv6"},
         true,
         "morvane.exe: --ipv6: --bind ::1 serves one address; --ipv6 serves every address of "
         "both families, and the two do not go together (see --help)\n"},
        {{"--ipv6", "--bind", "localhost", "--port", "9000"},
         false,
         "morvane: --ipv6: --bind localhost serves one address; --ipv6 serves every address of "
         "both families, and the two do not go together (see --help)\n"},
        {{"--metrics", "9100", "--metrics", "9101"},
         false,
         "morvane: --metrics: At Most 1 required but received 2 (see --help)\n"},
    };
    for (const Case& c : cases) {
        std::string arguments;
        for (const char* a : c.arguments) arguments += std::string(a) + " ";
        SCOPED_TRACE(arguments);
        const CommandLine got = read(c.arguments, c.windowsProgram);
        // A wrong outcome does not end the test, so the text that came with it is compared and
        // shown as well.
        EXPECT_EQ(CommandLineOutcome::badOptions, got.outcome);
        // The text is a std::string, so this compares characters, not pointers, down to the
        // closing line feed.
        EXPECT_EQ(c.line, got.text);
        // Nothing of a half-read command line is kept.
        EXPECT_EQ(8001, got.options.port);
        EXPECT_EQ(0, got.options.replyLimit);
        EXPECT_FALSE(got.options.metrics);
        // Three rows give --ipv6 next to --bind, and one of them also a valid --port 9000. A
        // reader that returned what it had gathered before it found the conflict would fail here
        // or at the port.
        EXPECT_FALSE(got.options.ipv6);
    }
}

// Numbers are read in decimal, whatever zeros lead them: a leading zero is no octal prefix.
TEST(CommandLine, LeadingZerosAreDecimal) {
    // The rows are chosen so that octal reading shows: 010 would become 8 and 0100 would become
    // 64, while 09 and 08001 are no octal numbers at all. The long run of zeros before a 9 shows
    // that the value is bounded, not the count of digits.
    struct Case {
        std::vector<const char*> arguments;
        ServiceOptions want;
    } cases[] = {
        {{"--port", "010"}, {10, "", false, 0, 0}},
        {{"--port", "08001"}, {8001, "", false, 0, 0}},
        {{"--port=065535"}, {65535, "", false, 0, 0}},
        {{"--port", "00000000000000000009"}, {9, "", false, 0, 0}},
        {{"--stats", "010"}, {8001, "", false, 10, 0}},
        {{"--stats", "09"}, {8001, "", false, 9, 0}},
        {{"--reply-limit", "0100"}, {8001, "", false, 0, 100}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.arguments) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const CommandLine got = read(c.arguments);
        ASSERT_EQ(CommandLineOutcome::run, got.outcome) << got.text;
        // Only the three numbers are compared; the empty address and the false in each row just
        // fill the positions between them.
        EXPECT_EQ(c.want.port, got.options.port);
        EXPECT_EQ(c.want.statsSeconds, got.options.statsSeconds);
        EXPECT_EQ(c.want.replyLimit, got.options.replyLimit);
    }
}

// --metrics takes [ADDR:]PORT; without it nothing is served.
TEST(CommandLine, MetricsAddressIsRead) {
    EXPECT_FALSE(read({"--port", "9000"}).options.metrics);
    struct Case {
        std::vector<const char*> arguments;
        std::uint32_t ipv4;
        // Port 0 is accepted here, unlike for --port, whose range starts at 1.
        std::uint16_t port;
    } cases[] = {
        {{"--metrics", "9100"}, 0, 9100},
        {{"--metrics=127.0.0.1:0"}, 0x7f000001u, 0},
        {{"--metrics", "0.0.0.0:09100", "--port", "9000"}, 0, 9100},
        {{"--stats", "5", "--metrics", "192.168.001.010:65535"}, 0xc0a8010au, 65535},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.arguments) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const CommandLine got = read(c.arguments);
        ASSERT_EQ(CommandLineOutcome::run, got.outcome) << got.text;
        // The flag has to be checked by itself: address 0 and port 0 are both valid values, so
        // neither can tell that --metrics was absent.
        EXPECT_TRUE(got.options.metrics);
        EXPECT_FALSE(got.options.metricsAddress.isIPv6);
        EXPECT_EQ(c.ipv4, got.options.metricsAddress.ipv4);
        EXPECT_EQ(c.port, got.options.metricsAddress.port);
    }
    // Either family, whatever the echo service serves.
    for (const std::vector<const char*>& arguments :
         {std::vector<const char*>{"--metrics", "[::1]:09100"},
          std::vector<const char*>{"--ipv6", "--metrics", "[::1]:9100"},
          std::vector<const char*>{"--bind", "127.0.0.1", "--metrics", "[::1]:9100"}}) {
        const CommandLine got = read(arguments);
        ASSERT_EQ(CommandLineOutcome::run, got.outcome) << got.text;
        EXPECT_TRUE(got.options.metricsAddress.isIPv6);
        // All three spellings give the same text. The first was written with port 09100 and loses
        // its zero, so the text is made from the number read, not from the argument.
        EXPECT_EQ("[::1]:9100", got.options.metricsAddress.text());
    }
}

// How each family is asked for: --bind of either family alone (the address is read when the
// service starts), --ipv6 alone or with everything but --bind.
TEST(CommandLine, FamiliesAreAskedForByBindOrIpv6) {
    struct Case {
        std::vector<const char*> arguments;
        // The address is expected exactly as typed, the %1 after fe80::1 included, since it is
        // still plain text at this stage.
        const char* bindAddress;
        bool ipv6;
    } cases[] = {
        {{}, "", false},
        {{"--bind", "::1"}, "::1", false},
        {{"--bind", "::"}, "::", false},
        {{"--bind=fe80::1%1", "--port", "9000"}, "fe80::1%1", false},
        {{"--ipv6"}, "", true},
        {{"--ipv6", "--stamp", "--reply-limit", "5", "--metrics", "[::]:0"}, "", true},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.arguments) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const CommandLine got = read(c.arguments);
        ASSERT_EQ(CommandLineOutcome::run, got.outcome) << got.text;
        EXPECT_EQ(c.bindAddress, got.options.bindAddress);
        // The flag stands for --ipv6 alone, not for the family of the address: --bind ::1 leaves
        // it false.
        EXPECT_EQ(c.ipv6, got.options.ipv6);
    }
}

// Values that are there but empty, as a script's "$VARIABLE" gives them when it is unset, and
// zeros that are still out of range: each is a bad value, never the default.
TEST(CommandLine, EmptyAndZeroValuesAreBad) {
    // An empty argument after --bind and the single argument "--bind=" get different messages: the
    // first is a value that is no address, the second counts as no value. The row with 065536 also
    // guards the decimal reading, because in octal it would be 27486 and pass as a port.
    struct Case {
        std::vector<const char*> arguments;
        const char* line;
    } cases[] = {
        {{"--bind", ""},
         "morvane: --bind: '' is not a dotted IPv4 address, an IPv6 address or a host name (see "
         "--help)\n"},
        {{"--bind="}, "morvane: --bind: 1 required ADDRESS missing (see --help)\n"},
        {{"--port", "9000", "--bind", ""},
         "morvane: --bind: '' is not a dotted IPv4 address, an IPv6 address or a host name (see "
         "--help)\n"},
        {{"--port", ""},
         "morvane: --port: '' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--port", "00"},
         "morvane: --port: '00' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--port", "065536"},
         "morvane: --port: '065536' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--reply-limit", "0000"},
         "morvane: --reply-limit: '0000' is not a whole number from 1 to 1000000 (see --help)\n"},
        {{"--metrics", ""}, "morvane: --metrics: an empty value is no [ADDR:]PORT (see --help)\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        // Quotes go round each argument, unlike in the other tests, so that an empty one can be
        // seen in the trace: '--bind' ''.
        for (const char* a : c.arguments) line += std::string("'") + a + "' ";
        SCOPED_TRACE(line);
        const CommandLine got = read(c.arguments);
        EXPECT_EQ(CommandLineOutcome::badOptions, got.outcome);
        EXPECT_EQ(c.line, got.text);
        // An empty address is also the default, so this line cannot tell a refused value from an
        // absent one; the outcome and the message above do that.
        EXPECT_EQ("", got.options.bindAddress);
        // One row gives a valid --port 9000 before its empty --bind, and even that port must be
        // gone.
        EXPECT_EQ(8001, got.options.port);
    }
}

// These two options give text instead of a run, and the outcome is showText, not badOptions, so
// that a caller can tell a request from an error.
TEST(CommandLine, HelpAndVersionAreTextToShow) {
    const CommandLine version = read({"--version"});
    EXPECT_EQ(CommandLineOutcome::showText, version.outcome);
    EXPECT_EQ("morvane 1.0\n", version.text);

    // Both programs are asked, since their help differs in the option that only one of them has.
    for (bool windowsProgram : {false, true}) {
        SCOPED_TRACE(windowsProgram ? "morvane.exe" : "morvane");
        // --help wins over whatever else the line holds, a bad value included.
        const CommandLine help = read({"--port", "9", "--help"}, windowsProgram);
        EXPECT_EQ(CommandLineOutcome::showText, help.outcome);
        // Port 9 is in range and stands before --help, yet the default comes back: a line that
        // asks for help sets no option.
        EXPECT_EQ(8001, help.options.port);
        // Only the presence of each option with its value's name is checked, so the wording and
        // layout around them may change freely. A miss prints the whole help.
        for (const char* option :
             {"--port N", "--bind ADDRESS", "--ipv6", "--stats SECONDS", "--reply-limit N",
              "--metrics [ADDR:]PORT", "--help", "--version"})
            EXPECT_NE(std::string::npos, help.text.find(option)) << option << "\n" << help.text;
        // Compares two truth values, so it fails both when the Windows help lacks --responsive and
        // when the other help offers it.
        EXPECT_EQ(windowsProgram, help.text.find("--responsive") != std::string::npos);
        // The position must be 0: the help has to begin with this sentence, not merely hold it.
        EXPECT_EQ(0u, help.text.find("Morvane: a UDP echo service."));
    }
}

// The reflector's options: --stamp-port and --stamp-stateful each imply --stamp, in any order.
TEST(CommandLine, TheReflectorsOptions) {
    struct Case {
        std::vector<const char*> arguments;
        // The port is 862 even in the rows where the reflector is off, so stampPort alone never
        // tells whether it was asked for; stamp does. The row with 0862 is read in decimal, like
        // the other numbers.
        std::int32_t stampPort;
        bool stamp;
        bool stampStateful;
    } cases[] = {
        {{}, 862, false, false},
        {{"--port", "9000"}, 862, false, false},
        {{"--stamp"}, 862, true, false},
        {{"--stamp-port", "18620"}, 18620, true, false},
        {{"--stamp-port=0862"}, 862, true, false},
        {{"--stamp-stateful"}, 862, true, true},
        {{"--stamp-stateful", "--stamp", "--stamp-port", "1"}, 1, true, true},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.arguments) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const CommandLine got = read(c.arguments);
        ASSERT_EQ(CommandLineOutcome::run, got.outcome) << got.text;
        EXPECT_EQ(c.stamp, got.options.stamp);
        EXPECT_EQ(c.stampPort, got.options.stampPort);
        EXPECT_EQ(c.stampStateful, got.options.stampStateful);
    }

    // The port of the reflector keeps the same range and wording as --port, under its own name.
    struct Bad {
        std::vector<const char*> arguments;
        const char* line;
    } bad[] = {
        {{"--stamp-port", "0"},
         "morvane: --stamp-port: '0' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--stamp-port", "65536"},
         "morvane: --stamp-port: '65536' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--stamp-port", ""},
         "morvane: --stamp-port: '' is not a whole number from 1 to 65535 (see --help)\n"},
        {{"--stamp", "--stamp-port"}, "morvane: --stamp-port: 1 required N missing (see --help)\n"},
    };
    for (const Bad& c : bad) {
        // The expected line serves as the label, as it differs from row to row.
        SCOPED_TRACE(c.line);
        const CommandLine got = read(c.arguments);
        EXPECT_EQ(CommandLineOutcome::badOptions, got.outcome);
        EXPECT_EQ(c.line, got.text);
        // The last row gives --stamp itself before the option that fails, and the others give an
        // option that would imply it; in neither case may the reflector stay switched on.
        EXPECT_FALSE(got.options.stamp);
    }

    for (bool windowsProgram : {false, true}) {
        const std::string help = read({"--help"}, windowsProgram).text;
        // The blank after "--stamp " keeps the search from being met by --stamp-port or
        // --stamp-stateful. Likewise the opening parenthesis of "(implies --stamp)" keeps it from
        // matching the note on the default port, where a semicolon and a blank come before the
        // same words.
        for (const char* option : {"--stamp ", "--stamp-port N", "--stamp-stateful",
                                   "default 862; implies --stamp", "(implies --stamp)"})
            EXPECT_NE(std::string::npos, help.find(option)) << option << "\n" << help;
    }
}

}  // namespace
