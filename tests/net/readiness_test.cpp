// Tests of the readiness wait over several endpoints, on real loopback sockets: endpoints on
// port 0, a bare platform socket on 127.0.0.1 sending to them.
#include "toolkit/net/socket_base.h"
#include "toolkit/net/udp_endpoint.h"
#include "toolkit/platform/platform.h"

#include "tests/net/loopback_peer.h"
#include "tests/support/heap_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Base = NAVRILnet_socketbase_c;
using Udp = NAVRILnet_udp_c;
using loopback::Peer;

constexpr std::int32_t kUntouched = 7;  // a flag value the wait never writes

platform::timeval seconds(std::int32_t s) {
    platform::timeval t;
    t.tv_sec = s;
    t.tv_usec = 0;
    return t;
}

std::vector<std::int32_t> untouchedFlags(std::size_t n) {
    return std::vector<std::int32_t>(n, kUntouched);
}

// Three endpoints on ports of the platform's choice, and a peer that sends to them.
class ReadinessTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(1, e[i].init(0));
            port[i] = loopback::localPort(e[i].socketDescriptor());
            ASSERT_NE(0, port[i]);
            e[i].setTimeout(loopback::kWaitSeconds);
        }
    }
    void TearDown() override {
        for (Udp& u : e) u.close();
    }

    // The text of the datagram waiting on u, taken without waiting; "<none>" when there is none.
    static std::string waiting(Udp& u) {
        char buffer[64];
        const std::int32_t n = u.receive(buffer, sizeof buffer, Udp::NON_BLOCKING);
        return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(n));
    }

    std::int32_t wait(std::vector<const Base*> entries, std::vector<std::int32_t>* flags,
                      const platform::timeval* limit) {
        return Base::waitForReadable(entries.data(), flags->data(),
                                     static_cast<std::int32_t>(entries.size()), limit);
    }

    Udp e[3];
    std::uint16_t port[3] = {};
    Peer peer;
};

// Only the second has data: 1, flags 0, 1, 0, and the datagram is still there to receive.
TEST_F(ReadinessTest, DataOnTheSecondOfThree) {
    ASSERT_EQ(4, peer.sendTo(port[1], "data"));
    std::vector<std::int32_t> flags = untouchedFlags(3);
    const platform::timeval limit = seconds(1);
    EXPECT_EQ(1, wait({&e[0], &e[1], &e[2]}, &flags, &limit));
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 0}), flags);
    EXPECT_EQ("data", waiting(e[1]));
}

// A zero limit looks once: nothing waiting gives 0 and leaves the flags as they were.
TEST_F(ReadinessTest, ZeroLimitWithNothingWaiting) {
    std::vector<std::int32_t> flags = untouchedFlags(3);
    const platform::timeval limit = seconds(0);
    EXPECT_EQ(0, wait({&e[0], &e[1], &e[2]}, &flags, &limit));
    EXPECT_EQ(untouchedFlags(3), flags);
}

// A null entry is skipped and its flag left alone; the others are written.
TEST_F(ReadinessTest, NullEntryInTheMiddleIsSkipped) {
    ASSERT_EQ(4, peer.sendTo(port[2], "data"));
    std::vector<std::int32_t> flags = untouchedFlags(3);
    const platform::timeval limit = seconds(1);
    EXPECT_EQ(1, wait({&e[0], nullptr, &e[2]}, &flags, &limit));
    EXPECT_EQ((std::vector<std::int32_t>{0, kUntouched, 1}), flags);
}

// An endpoint and its copy share one socket: both flags come out the same, either way.
TEST_F(ReadinessTest, EndpointAndItsCopyShareTheirFlag) {
    const Udp copy(e[0]);
    const platform::timeval limit = seconds(1);
    ASSERT_EQ(4, peer.sendTo(port[1], "data"));
    std::vector<std::int32_t> flags = untouchedFlags(3);
    EXPECT_EQ(1, wait({&e[0], &e[1], &copy}, &flags, &limit));
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 0}), flags);

    ASSERT_EQ(4, peer.sendTo(port[0], "mine"));
    EXPECT_EQ("data", waiting(e[1]));
    flags = untouchedFlags(3);
    EXPECT_EQ(1, wait({&e[0], &e[1], &copy}, &flags, &limit));
    EXPECT_EQ((std::vector<std::int32_t>{1, 0, 1}), flags);
}

// An endpoint that tells a sender the moment the wait asks it for its descriptor, so that the
// datagram is sent once the wait is under way. Asking goes through the virtual socketDescriptor.
class AnnouncingEndpoint : public Udp {
public:
    std::int32_t socketDescriptor() const override {
        {
            const std::lock_guard<std::mutex> hold(lock);
            asked = true;
            askedChanged.notify_all();
        }
        return Udp::socketDescriptor();
    }
    bool waitUntilAsked() const {
        std::unique_lock<std::mutex> hold(lock);
        return askedChanged.wait_for(hold, std::chrono::seconds(30), [this] { return asked; });
    }

private:
    mutable std::mutex lock;
    mutable std::condition_variable askedChanged;
    mutable bool asked = false;
};

// With no limit the wait lasts until a datagram sent later, from another thread, arrives.
TEST_F(ReadinessTest, NullLimitEndsWhenADatagramArrives) {
    AnnouncingEndpoint announcing;
    ASSERT_EQ(1, announcing.init(0));
    const std::uint16_t announcingPort = loopback::localPort(announcing.socketDescriptor());
    bool sent = false;
    std::thread sender([&] {
        if (announcing.waitUntilAsked()) sent = peer.sendTo(announcingPort, "late") == 4;
    });
    std::vector<std::int32_t> flags = untouchedFlags(2);
    const std::int32_t result = wait({&e[0], &announcing}, &flags, nullptr);
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(1, result);
    EXPECT_EQ((std::vector<std::int32_t>{0, 1}), flags);
    EXPECT_EQ("late", waiting(announcing));
    announcing.close();
}

// ---- Waits that end with 0 and write no flag -------------------------------------------------

struct NoWaitCase {
    const char* name;
    enum Entries { none, onlyNulls, notOpen, closedCopy } entries;
};
void PrintTo(const NoWaitCase& c, std::ostream* os) { *os << c.name; }

class WritesNoFlag : public ReadinessTest, public ::testing::WithParamInterface<NoWaitCase> {};

// The first endpoint has data waiting, so a wait that went ahead would give 1. Each row makes it
// give 0 instead, with every flag as it was and the datagram still there.
TEST_P(WritesNoFlag, ResultIsZero) {
    ASSERT_EQ(4, peer.sendTo(port[0], "data"));
    Udp neverOpened;
    Udp closing;
    ASSERT_EQ(1, closing.init(0));
    const Udp stale(closing);
    closing.close();

    std::vector<const Base*> entries;
    std::int32_t count = 2;
    switch (GetParam().entries) {
        case NoWaitCase::none:
            entries = {&e[0], &e[1]};
            count = 0;
            break;
        case NoWaitCase::onlyNulls: entries = {nullptr, nullptr}; break;
        case NoWaitCase::notOpen: entries = {&e[0], &neverOpened}; break;
        case NoWaitCase::closedCopy: entries = {&e[0], &stale}; break;
    }
    std::vector<std::int32_t> flags = untouchedFlags(2);
    const platform::timeval limit = seconds(1);
    EXPECT_EQ(0, Base::waitForReadable(entries.data(), flags.data(), count, &limit));
    EXPECT_EQ(untouchedFlags(2), flags);
    EXPECT_EQ("data", waiting(e[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, WritesNoFlag,
    ::testing::Values(NoWaitCase{"NoEntries", NoWaitCase::none},
                      NoWaitCase{"OnlyNulls", NoWaitCase::onlyNulls},
                      // A negative descriptor: 0 at once, before any wait.
                      NoWaitCase{"EndpointNotOpen", NoWaitCase::notOpen},
                      // A descriptor that is no longer a socket: the platform's wait fails.
                      NoWaitCase{"CopyOfAClosedEndpoint", NoWaitCase::closedCopy}),
    [](const ::testing::TestParamInfo<NoWaitCase>& p) { return std::string(p.param.name); });

// ---- More endpoints than a descriptor set holds ----------------------------------------------

// Of 65 endpoints the first 64 take part. Data on the 65th alone is not seen; once the first has
// data too, the wait ends for it and the 65th gets flag 0 though its datagram is waiting.
TEST(Readiness, SixtyFifthEndpointIsLeftOut) {
    constexpr int kEndpoints = 65;
    std::vector<std::unique_ptr<Udp>> endpoints;
    std::vector<const Base*> entries;
    for (int i = 0; i < kEndpoints; ++i) {
        endpoints.push_back(std::make_unique<Udp>());
        ASSERT_EQ(1, endpoints.back()->init(0));
        entries.push_back(endpoints.back().get());
    }
    Peer peer;
    const std::uint16_t last = loopback::localPort(endpoints[kEndpoints - 1]->socketDescriptor());
    const std::uint16_t first = loopback::localPort(endpoints[0]->socketDescriptor());
    ASSERT_EQ(4, peer.sendTo(last, "last"));

    // Let the datagram arrive: a one-second look at the 65th alone sees it.
    std::int32_t alone = kUntouched;
    const platform::timeval oneSecond = seconds(1);
    ASSERT_EQ(1, Base::waitForReadable(&entries[kEndpoints - 1], &alone, 1, &oneSecond));
    ASSERT_EQ(1, alone);

    std::vector<std::int32_t> flags = untouchedFlags(kEndpoints);
    const platform::timeval zero = seconds(0);
    EXPECT_EQ(0, Base::waitForReadable(entries.data(), flags.data(), kEndpoints, &zero));
    EXPECT_EQ(untouchedFlags(kEndpoints), flags);

    ASSERT_EQ(5, peer.sendTo(first, "first"));
    EXPECT_EQ(1, Base::waitForReadable(entries.data(), flags.data(), kEndpoints, &oneSecond));
    std::vector<std::int32_t> expected(kEndpoints, 0);
    expected[0] = 1;
    EXPECT_EQ(expected, flags);

    for (auto& u : endpoints) u->close();
}

// ---- No allocation ---------------------------------------------------------------------------

TEST_F(ReadinessTest, WaitAllocatesNothing) {
    ASSERT_EQ(4, peer.sendTo(port[1], "data"));
    const Base* entries[] = {&e[0], &e[1], nullptr, &e[2]};
    std::int32_t flags[4] = {};
    const platform::timeval oneSecond = seconds(1);
    const platform::timeval zero = seconds(0);
    constexpr int kRounds = 200;
    int ready = 0;
    const long before = heap::allocations.load();
    for (int i = 0; i < kRounds; ++i) {
        ready += Base::waitForReadable(entries, flags, 4, &oneSecond);
        ready += Base::waitForReadable(entries + 2, flags + 2, 2, &zero);  // nothing there: 0
    }
    const long allocations = heap::allocations.load() - before;
    EXPECT_EQ(kRounds, ready);
    EXPECT_EQ(0, allocations);

    const long seen = heap::allocations.load();
    ::operator delete(::operator new(1));
    EXPECT_EQ(seen + 1, heap::allocations.load());
}

}  // namespace
