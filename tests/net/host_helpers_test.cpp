// The host and address helpers of the socket base: the dotted reading with its exact messages
// (on a name service that knows nothing, through the platform's lookup hook), real lookups of
// names the machine knows, bounded copies, and several threads at once.
#include "toolkit/net/socket_base.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/socket_constants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Base = NAVRILnet_socketbase_c;

// A caller's text buffer with a guard zone: the helpers may write 16 bytes, never more.
struct GuardedText {
    static constexpr unsigned char kGuard = 0x5a;
    char bytes[64];
    GuardedText() { std::memset(bytes, kGuard, sizeof bytes); }
    bool guardIntact(std::size_t from = 16) const {
        for (std::size_t i = from; i < sizeof bytes; ++i)
            if (static_cast<unsigned char>(bytes[i]) != kGuard) return false;
        return true;
    }
};

// A name service that knows nothing, or one that knows a single entry.
platform::hostent* knowsNothing(const char*) { return nullptr; }

class NameServiceHook {
public:
    explicit NameServiceHook(platform::hostent* (*lookup)(const char*)) {
        platform::testHooks.gethostbyname = lookup;
    }
    ~NameServiceHook() { platform::testHooks.gethostbyname = nullptr; }
    NameServiceHook(const NameServiceHook&) = delete;
    NameServiceHook& operator=(const NameServiceHook&) = delete;
};

std::string captured(void (*run)()) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

TEST(HostnameToIPText, ReadsDottedTextWhenNameServiceKnowsNothing) {
    const NameServiceHook hook(knowsNothing);
    const std::string longName(5000, 'a');
    struct Case {
        std::string name;
        std::int32_t result;
        const char* text;
        const char* second;  // the message after "Unable to resolve hostname: <name>\n"
    } cases[] = {
        {"nosuchhost", 0, "?.?.?.?", "Unable to resolve hostname:nosuchhost\n"},
        // A name in the reserved ".invalid" domain, which no resolver knows, read as dotted text.
        {"nosuchhost.invalid", 0, "?.?.?.?", "Unable to resolve hostname:nosuchhost.invalid\n"},
        {"10.1.2.300", 0, "?.?.?.?", "Unable to resolve host name: 10.1.2.300 \n"},
        {"1.2.3", 0, "?.?.?.?", "Unable to resolve host name: 1.2.3 \n"},
        {"010.001.002.003", 1, "10.1.2.3", ""},
        {"  10.1.2.3", 1, "10.1.2.3", ""},
        {"10.1.2.3abc", 1, "10.1.2.3", ""},
        {"10.1.2.3.4", 1, "10.1.2.3", ""},
        {"1. 2. 3. 4", 1, "1.2.3.4", ""},  // each number skips its own leading blanks
        {"1 .2.3.4", 0, "?.?.?.?", "Unable to resolve host name: 1 .2.3.4 \n"},
        {"+1.2.3.4", 1, "1.2.3.4", ""},
        {"-1.2.3.4", 0, "?.?.?.?", "Unable to resolve host name: -1.2.3.4 \n"},
        {"255.255.255.255", 1, "255.255.255.255", ""},
        {"0.0.0.0", 1, "", ""},  // the number 0 is shown as the empty text
        {"99999999999.1.1.1", 0, "?.?.?.?", "Unable to resolve host name: 99999999999.1.1.1 \n"},
        {"4294967296.1.1.1", 0, "?.?.?.?", "Unable to resolve host name: 4294967296.1.1.1 \n"},
        {"1.2.3.4294967551", 0, "?.?.?.?", "Unable to resolve host name: 1.2.3.4294967551 \n"},
        {"", 0, "?.?.?.?", "Unable to resolve hostname:\n"},
        {"   ", 0, "?.?.?.?", "Unable to resolve hostname:   \n"},
        {"h\xc3\xb6st", 0, "?.?.?.?", "Unable to resolve hostname:h\xc3\xb6st\n"},
        {longName, 0, "?.?.?.?", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        GuardedText text;
        testing::internal::CaptureStdout();
        const std::int32_t result = Base::hostnameToIPText(c.name.c_str(), text.bytes);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.result, result);
        EXPECT_STREQ(c.text, text.bytes);
        EXPECT_TRUE(text.guardIntact());
        const std::string second =
            c.second != nullptr ? c.second : "Unable to resolve hostname:" + c.name + "\n";
        EXPECT_EQ("Unable to resolve hostname: " + c.name + "\n" + second, out);
    }
}

TEST(HostnameToIPText, TakesTheNameServicesFirstAddressSilently) {
    GuardedText text;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, Base::hostnameToIPText("localhost", text.bytes));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, std::strncmp(text.bytes, "127.", 4)) << text.bytes;
    EXPECT_TRUE(text.guardIntact());
}

TEST(IpNumToText, ZeroLoopbackAndNullText) {
    GuardedText text;
    Base::ipNumToText(0, text.bytes);
    EXPECT_STREQ("", text.bytes);
    Base::ipNumToText(platform::htonl(0x7F000001u), text.bytes);
    EXPECT_STREQ("127.0.0.1", text.bytes);
    Base::ipNumToText(platform::htonl(0xFFFFFFFFu), text.bytes);
    EXPECT_STREQ("255.255.255.255", text.bytes);
    EXPECT_TRUE(text.guardIntact());
    Base::ipNumToText(platform::htonl(0x7F000001u), nullptr);  // writes nothing, does not fail
}

TEST(CanonicalHostName, CopiesAreBoundedToLen) {
    const NameServiceHook hook(knowsNothing);  // no forward entry: the name itself is copied
    struct Case {
        std::int32_t len;
        const char* expected;  // null: nothing written
    } cases[] = {{5, "abcd"}, {8, "abcdefg"}, {9, "abcdefgh"}, {32, "abcdefgh"},
                 {1, ""},     {0, nullptr},   {-3, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        GuardedText dst;
        Base::canonicalHostName("abcdefgh", dst.bytes, c.len);
        if (c.expected == nullptr) {
            EXPECT_TRUE(dst.guardIntact(0));
            continue;
        }
        EXPECT_STREQ(c.expected, dst.bytes);
        // len bytes in all: the rest of them zero, and nothing beyond.
        for (std::int32_t i = static_cast<std::int32_t>(std::strlen(c.expected)); i < c.len; ++i)
            EXPECT_EQ('\0', dst.bytes[i]) << i;
        EXPECT_TRUE(dst.guardIntact(static_cast<std::size_t>(c.len)));
    }
}

TEST(CanonicalHostName, LocalHostNameIsCanonicalNameOfTheLocalName) {
    char local[256];
    ASSERT_EQ(0, platform::gethostname(local, sizeof local));
    char viaLocal[256];
    char viaName[256];
    Base::localHostName(viaLocal, sizeof viaLocal);
    Base::canonicalHostName(local, viaName, sizeof viaName);
    EXPECT_STRNE("", viaLocal);
    EXPECT_STREQ(viaName, viaLocal);

    // The loopback name resolves forward and back; whatever the reverse name, dst is terminated.
    char dst[256];
    Base::canonicalHostName("localhost", dst, sizeof dst);
    EXPECT_STRNE("", dst);
}

platform::hostent* knowsOnlyAnIPv6Entry(const char*) {
    static char address[16] = {1};
    static char* list[] = {address, nullptr};
    static char name[] = "six";
    static platform::hostent entry = {name, nullptr, 23, 16, list};
    return &entry;
}

TEST(SelfIP, FromTheLocalNamesEntry) {
    // What to expect comes from the platform's own lookup of the host's name, read here, and its
    // text from the address bytes.
    char local[256];
    ASSERT_EQ(0, platform::gethostname(local, sizeof local));
    const platform::hostent* own = platform::gethostbyname(local);
    ASSERT_NE(nullptr, own) << "error " << platform::WSAGetLastError();
    ASSERT_EQ(AF_INET, own->h_addrtype);
    ASSERT_NE(nullptr, own->h_addr_list[0]);
    std::uint32_t expectedNumber;
    std::memcpy(&expectedNumber, own->h_addr_list[0], sizeof expectedNumber);
    const auto* b = reinterpret_cast<const unsigned char*>(own->h_addr_list[0]);
    char expectedText[16];
    std::snprintf(expectedText, sizeof expectedText, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);

    const std::uint32_t self = Base::selfIPNumber();
    EXPECT_NE(0u, self);
    EXPECT_EQ(expectedNumber, self);
    GuardedText text;
    Base::selfIPText(text.bytes);
    EXPECT_STREQ(expectedText, text.bytes);
    EXPECT_TRUE(text.guardIntact());

    {
        const NameServiceHook hook(knowsNothing);
        EXPECT_EQ("Error calling gethostbyname.\n",
                  captured([] { EXPECT_EQ(0u, Base::selfIPNumber()); }));
        EXPECT_EQ("Error calling gethostbyname.\n", captured([] {
                      char t[16] = "x";
                      Base::selfIPText(t);
                      EXPECT_STREQ("", t);
                  }));
    }
    {
        const NameServiceHook hook(knowsOnlyAnIPv6Entry);  // not AF_INET: 0 without a message
        EXPECT_EQ("", captured([] { EXPECT_EQ(0u, Base::selfIPNumber()); }));
    }
}

TEST(HostHelpers, SeveralThreadsAtOnce) {
    // The platform's records are per thread and each helper copies out of them at once, so
    // threads looking up different names never see each other's answers. A shared record shows
    // only while the threads run at the same time; on one busy processor each could finish
    // before the next starts. So they start together, and each goes on until it has seen another
    // thread finish a round during kOverlaps of its own, within a bounded time: a run without
    // that overlap fails. The answers to expect are taken on this thread first.
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    constexpr int kNumbers = 100;  // texts of distinct numbers a round, on the odd threads
    constexpr int kOverlaps = 50;
    constexpr int kLimitSeconds = 30;
    char localText[16];
    ASSERT_EQ(1, Base::hostnameToIPText("localhost", localText));
    ASSERT_EQ(0, std::strncmp(localText, "127.", 4)) << localText;
    char localName[64];
    Base::canonicalHostName("localhost", localName, sizeof localName);
    ASSERT_STRNE("", localName);
    std::vector<std::vector<std::string>> numberTexts(kThreads);
    for (int t = 1; t < kThreads; t += 2) {
        for (int i = 0; i < kNumbers; ++i) {
            const unsigned n = static_cast<unsigned>(t * 1000 + i);
            numberTexts[t].push_back("10.0." + std::to_string(n >> 8) + "." +
                                     std::to_string(n & 0xffu));
        }
    }

    std::atomic<int> started{0};
    std::atomic<int> satisfied{0};
    std::atomic<int> rounds[kThreads] = {};
    std::vector<int> wrong(kThreads, 0);
    std::vector<int> overlaps(kThreads, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    auto othersRounds = [&rounds](int self) {
        int sum = 0;
        for (int t = 0; t < kThreads; ++t)
            if (t != self) sum += rounds[t].load();
        return sum;
    };
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++started;
            while (started.load() < kThreads) std::this_thread::yield();
            int othersBefore = othersRounds(t);
            for (int i = 0; i < kRounds || satisfied.load() < kThreads; ++i) {
                if (std::chrono::steady_clock::now() >= deadline) break;
                char text[16];
                char name[64];
                if (t % 2 == 0) {
                    if (Base::hostnameToIPText("localhost", text) != 1 ||
                        std::strcmp(text, localText) != 0)
                        ++wrong[t];
                } else {
                    for (int k = 0; k < kNumbers; ++k) {
                        const unsigned n = static_cast<unsigned>(t * 1000 + k);
                        Base::ipNumToText(platform::htonl(0x0A000000u + n), text);
                        if (numberTexts[t][k] != text) ++wrong[t];
                    }
                }
                Base::canonicalHostName("localhost", name, sizeof name);
                if (std::strcmp(name, localName) != 0) ++wrong[t];
                ++rounds[t];
                const int others = othersRounds(t);
                if (others != othersBefore && ++overlaps[t] == kOverlaps) ++satisfied;
                othersBefore = others;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(0, wrong[t]) << "thread " << t;
        EXPECT_GE(rounds[t].load(), kRounds) << "thread " << t;
        EXPECT_GE(overlaps[t], kOverlaps)
            << "overlap not reached in " << kLimitSeconds << " s: thread " << t << " saw others "
            << "finish a round during " << overlaps[t] << " of its " << rounds[t].load()
            << " rounds";
    }
}

}  // namespace
