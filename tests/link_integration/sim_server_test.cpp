// tolmar-sim's server under clients that misbehave: it answers what it can, drops what it
// cannot read, and goes on serving everybody else.
#include <gtest/gtest.h>

#include "simlink/simlink.h"
#include "tests/link_integration/link_fixture.h"
#include "tools/sim/posix_sim_server.h"

namespace tolmar {
namespace {

constexpr int kBound = 5000;  // safety bound for waits on the server, never a speed check

std::vector<std::uint8_t> Request(const std::string& message, const std::string& area,
                                  std::uint32_t sequence) {
    LinkRequest request;
    request.message = message;
    request.area = area;
    request.sequence = sequence;
    std::uint8_t bytes[kLinkRequestSize];
    EXPECT_TRUE(EncodeLinkRequest(request, bytes));
    return {bytes, bytes + sizeof(bytes)};
}

TEST(SimServer, SurvivesGarbageAndClientsThatDieMidBatch) {
    TempRuntimeDir runtime;
    SimServerPtr sim(SimStart(QuietSim()));
    ASSERT_TRUE(sim);
    std::uint64_t taken = 0;

    // Datagrams it cannot read are dropped without an answer; the connection stays.
    RawClient raw(SimSocketPath(*sim));
    ASSERT_TRUE(raw.connected());
    std::vector<std::uint8_t> noNul = Request("FSASMLIB:IPC", "x", 1);
    std::fill(noNul.begin(), noNul.begin() + 24, 'A');
    const std::vector<std::vector<std::uint8_t>> garbage = {
        {1}, std::vector<std::uint8_t>(63, 0), std::vector<std::uint8_t>(65, 0), noNul};
    for (const std::vector<std::uint8_t>& datagram : garbage) {
        ASSERT_TRUE(raw.Send(datagram.data(), datagram.size()));
        ASSERT_TRUE(SimWaitRequests(*sim, ++taken, kBound));
    }
    // Readable requests it cannot handle are answered 0 under their own numbers.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
    } refused[] = {
        {"another message", Request("WM_OTHER", "FSASMLIB:IPC:1:1", 41)},
        {"no such area", Request("FSASMLIB:IPC", "FSASMLIB:IPC:NONE:1", 42)},
        {"an area name with a slash", Request("FSASMLIB:IPC", "a/b", 43)},
    };
    for (const Case& c : refused) {
        ASSERT_TRUE(raw.Send(c.request.data(), c.request.size()));
        const std::vector<std::uint8_t> answer = raw.Receive();
        ASSERT_EQ(answer.size(), kLinkReplySize) << c.what;
        EXPECT_EQ(answer[0], c.request[56]) << c.what;
        EXPECT_EQ(std::vector<std::uint8_t>(answer.begin() + 4, answer.end()),
                  (std::vector<std::uint8_t>{0, 0, 0, 0}))
            << c.what;
        ++taken;
    }

    // A client that sends a request and dies before the answer.
    {
        RawClient doomed(SimSocketPath(*sim));
        const std::vector<std::uint8_t> request = Request("FSASMLIB:IPC", "FSASMLIB:IPC:0:1", 7);
        ASSERT_TRUE(doomed.Send(request.data(), request.size()));
    }
    ASSERT_TRUE(SimWaitRequests(*sim, ++taken, kBound));
    EXPECT_TRUE(SimWaitClients(*sim, 1, kBound));

    // Through all that, a proper link is served as ever.
    ShortWaits waits;
    SetLinkSystem(&waits);
    ResetLink();
    std::int32_t result = 0;
    ASSERT_TRUE(OpenLink(0, result)) << kResultTexts[result];
    SimPokeValue<std::uint16_t>(*sim, 0x0354, 0x1200);
    std::uint16_t squawk = 0;
    QueueRead(0x0354, 2, &squawk, result);
    EXPECT_TRUE(ExecuteBatch(result));
    EXPECT_EQ(squawk, 0x1200);
    CloseLink();
    SetLinkSystem(nullptr);
}

TEST(SimServer, OneServerPerSocketAndLeftoversReplaced) {
    TempRuntimeDir runtime;
    std::string error;
    SimServerPtr first(SimStart(QuietSim(), &error));
    ASSERT_TRUE(first) << error;
    SimServerPtr second(SimStart(QuietSim(), &error));
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("another server"), std::string::npos) << error;

    // A socket left behind by a server that died is taken over.
    const std::string path = SimSocketPath(*first);
    const int leftover = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    first.reset();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(::bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(leftover);
    SimServerPtr third(SimStart(QuietSim(), &error));
    EXPECT_TRUE(third) << error;
}

}  // namespace
}  // namespace tolmar
