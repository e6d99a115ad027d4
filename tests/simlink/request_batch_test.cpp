// Queueing and executing request batches against the in-process fake server.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "platform/null/fake_link_system.h"
#include "simlink/simlink.h"
#include "tests/simlink/link_fixture.h"

namespace tolmar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An open link on a fresh fake, with the opening's records forgotten.
struct OpenedLink {
    OpenedLink() {
        std::int32_t code = -1;
        opened = OpenLink(0, code);
        sim.ClearRecords();
    }
    FakeLinkSystem sim;
    BoundLink bound{sim};
    bool opened = false;
};

std::size_t Used() {
    return static_cast<std::size_t>(Link().NextFree - Link().ViewBase);
}

Bytes AreaBytes(std::size_t from, std::size_t count) {
    const std::uint8_t* at = Link().ViewBase + from;
    return Bytes(at, at + count);
}

void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void AppendLe32(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

TEST(RequestBatch, ClosedLinkRefusesEveryCall) {
    FakeLinkSystem sim;
    BoundLink bound(sim);
    std::int32_t value = 7;
    std::int32_t code = -1;
    const std::function<bool()> calls[] = {
        [&] { return QueueRead(0x3304, 4, &value, code); },
        [&] { return QueueWrite(0x3304, 4, &value, code); },
        [&] { return ExecuteBatch(code); },
    };
    for (const auto& call : calls) {
        code = -1;
        EXPECT_FALSE(call());
        EXPECT_EQ(code, 9);
    }
    EXPECT_TRUE(sim.calls.empty());
    EXPECT_EQ(value, 7);
}

TEST(RequestBatch, EmptyBatchSendsNothing) {
    OpenedLink link;
    ASSERT_TRUE(link.opened);
    std::int32_t code = -1;
    EXPECT_FALSE(ExecuteBatch(code));
    EXPECT_EQ(code, 10);

    std::int32_t value = 0;
    ASSERT_TRUE(QueueRead(0x3304, 4, &value, code));
    ASSERT_TRUE(ExecuteBatch(code));
    EXPECT_FALSE(ExecuteBatch(code));  // executed batches leave it empty
    EXPECT_EQ(code, 10);
    EXPECT_EQ(link.sim.sends.size(), 1u);
}

// The records lie back to back from the area's start, little-endian, read data zeroed, and the
// end mark is written just past the last one; reads land, writes reach the simulator, a null
// destination and a 0-byte read are stepped over.
TEST(RequestBatch, LayoutAndRoundTrip) {
    OpenedLink link;
    ASSERT_TRUE(link.opened);
    FakeLinkSystem& sim = link.sim;
    std::memset(Link().ViewBase, 0xAA, kLinkAreaSize);
    sim.PokeU32(0x07BC, 0x11223344);
    sim.PokeU16(0x0330, 0x5566);
    sim.PokeU16(0x0B10, 0x7788);

    std::uint32_t first = 0xFFFFFFFF;
    std::uint8_t untouched = 0x5A;
    std::uint16_t last = 0xFFFF;
    const std::uint8_t source[2] = {0x34, 0x12};
    std::int32_t code = -1;
    ASSERT_TRUE(QueueRead(0x07BC, 4, &first, code));
    ASSERT_TRUE(QueueWrite(0x0350, 2, source, code));
    ASSERT_TRUE(QueueRead(0x0B00, 0, &untouched, code));
    EXPECT_EQ(Used(), 20u + 14u + 16u);
    ASSERT_TRUE(QueueRead(0x0330, 2, nullptr, code));
    ASSERT_TRUE(QueueRead(0x0B10, 2, &last, code));
    ASSERT_TRUE(QueueWrite(0x0B20, 0, nullptr, code));
    ASSERT_EQ(Used(), 20u + 14u + 16u + 18u + 18u + 12u);

    // Read destinations travel as tokens: non-zero and distinct, 0 for no destination.
    const std::uint8_t* base = Link().ViewBase;
    auto token = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{base[at + 12 + i]} << (8 * i);
        return value;
    };
    const std::uint32_t tokens[] = {token(0), token(34), token(50), token(68)};
    EXPECT_NE(tokens[0], 0u);
    EXPECT_NE(tokens[1], 0u);
    EXPECT_EQ(tokens[2], 0u);
    EXPECT_NE(tokens[3], 0u);
    EXPECT_NE(tokens[0], tokens[1]);
    EXPECT_NE(tokens[0], tokens[3]);
    EXPECT_NE(tokens[1], tokens[3]);

    Bytes expected;
    auto read = [&](std::uint32_t offset, std::uint32_t n, std::uint32_t tok) {
        AppendLe32(expected, 1);
        AppendLe32(expected, offset);
        AppendLe32(expected, n);
        AppendLe32(expected, tok);
        expected.insert(expected.end(), n, 0);
    };
    auto write = [&](std::uint32_t offset, Bytes data) {
        AppendLe32(expected, 2);
        AppendLe32(expected, offset);
        AppendLe32(expected, static_cast<std::uint32_t>(data.size()));
        expected.insert(expected.end(), data.begin(), data.end());
    };
    read(0x07BC, 4, tokens[0]);
    write(0x0350, {0x34, 0x12});
    read(0x0B00, 0, tokens[1]);
    read(0x0330, 2, 0);
    read(0x0B10, 2, tokens[3]);
    write(0x0B20, {});
    EXPECT_EQ(AreaBytes(0, expected.size()), expected);
    EXPECT_EQ(AreaBytes(expected.size(), 1), Bytes{0xAA});  // nothing written past the batch

    ASSERT_TRUE(ExecuteBatch(code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(AreaBytes(expected.size(), 5), (Bytes{0, 0, 0, 0, 0xAA}));  // the end mark
    EXPECT_EQ(first, 0x11223344u);
    EXPECT_EQ(untouched, 0x5A);
    EXPECT_EQ(last, 0x7788);
    EXPECT_EQ(sim.PeekU16(0x0350), 0x1234);
    ASSERT_EQ(sim.batches.size(), 1u);
    EXPECT_EQ(sim.batches[0].size(), 6u);
    EXPECT_EQ(Used(), 0u);
}

TEST(RequestBatch, WriteSendsTheSourceAsItWasWhenQueued) {
    OpenedLink link;
    ASSERT_TRUE(link.opened);
    std::int32_t code = -1;
    std::uint16_t heading = 0x1111;
    ASSERT_TRUE(QueueWrite(0x07CC, 2, &heading, code));
    heading = 0x2222;
    ASSERT_TRUE(ExecuteBatch(code));
    EXPECT_EQ(link.sim.PeekU16(0x07CC), 0x1111);
}

TEST(RequestBatch, LaterReadIntoTheSameDestinationWins) {
    OpenedLink link;
    ASSERT_TRUE(link.opened);
    link.sim.PokeU16(0x0100, 1);
    link.sim.PokeU16(0x0200, 2);
    std::int32_t code = -1;
    std::uint16_t value = 0;
    ASSERT_TRUE(QueueRead(0x0200, 2, &value, code));
    ASSERT_TRUE(QueueRead(0x0100, 2, &value, code));
    ASSERT_TRUE(ExecuteBatch(code));
    EXPECT_EQ(value, 1);
}

// Used bytes + end mark + header + n may reach 0x7F00 exactly, not one byte more; a refused
// request leaves the batch as it was and the requests before it still run.
TEST(RequestBatch, CapacityToTheByte) {
    struct Case {
        const char* name;
        std::int32_t header;
        std::function<bool(std::int32_t, void*, std::int32_t&)> queue;
    };
    const Case cases[] = {
        {"read", 16,
         [](std::int32_t n, void* at, std::int32_t& code) {
             return QueueRead(0x100, n, at, code);
         }},
        {"write", 12,
         [](std::int32_t n, void* at, std::int32_t& code) {
             return QueueWrite(0x100, n, at, code);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedLink link;
        ASSERT_TRUE(link.opened);
        std::int32_t code = -1;
        std::uint8_t small[100] = {};
        ASSERT_TRUE(QueueRead(0x3304, 100, small, code));
        const std::size_t before = Used();
        const std::int32_t fits =
            kLinkBatchCapacity - static_cast<std::int32_t>(before) - 4 - c.header;
        std::vector<std::uint8_t> big(static_cast<std::size_t>(fits) + 1, 0x42);

        EXPECT_FALSE(c.queue(fits + 1, big.data(), code));
        EXPECT_EQ(code, 15);
        EXPECT_EQ(Used(), before);
        ASSERT_TRUE(c.queue(fits, big.data(), code));
        EXPECT_EQ(Used() + 4, static_cast<std::size_t>(kLinkBatchCapacity));
        EXPECT_FALSE(QueueWrite(0x100, 0, nullptr, code));
        EXPECT_EQ(code, 15);

        ASSERT_TRUE(ExecuteBatch(code));
        ASSERT_EQ(link.sim.batches.size(), 1u);
        EXPECT_EQ(link.sim.batches[0].size(), 2u);
        EXPECT_EQ(big.back(), 0x42);  // the byte past a read's count is never written
    }
}

TEST(RequestBatch, CountsThatCanNeverFitAreRefused) {
    OpenedLink link;
    ASSERT_TRUE(link.opened);
    std::int32_t code = -1;
    std::uint8_t buffer[4] = {};
    const std::int32_t counts[] = {-1, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max()};
    for (std::int32_t n : counts) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(QueueRead(0x100, n, buffer, code));
        EXPECT_EQ(code, 15);
        EXPECT_FALSE(QueueWrite(0x100, n, buffer, code));
        EXPECT_EQ(code, 15);
        EXPECT_EQ(Used(), 0u);
    }
    EXPECT_FALSE(QueueWrite(0x100, 4, nullptr, code));  // bytes with nowhere to come from
    EXPECT_EQ(code, 15);
    EXPECT_EQ(Used(), 0u);
}

// The first send and up to ten retries, each retry after a 100 ms sleep; the last error after
// the last send tells a time-out (11) from a failure (12).
TEST(RequestBatch, SendRetries) {
    struct Case {
        const char* name;
        std::function<void(FakeLinkSystem&)> arrange;
        std::int32_t code;  // 0: succeeded
        std::size_t sends;
    };
    const Case cases[] = {
        {"first send fails", [](FakeLinkSystem& s) { s.failNextSends = 1; }, 0, 2},
        {"the tenth retry succeeds",
         [](FakeLinkSystem& s) {
             s.failNextSends = 10;
             s.sendError = 1460;
         },
         0, 11},
        {"all time out", [](FakeLinkSystem& s) { s.failNextSends = 11; }, 11, 11},
        {"more failures than retries", [](FakeLinkSystem& s) { s.failNextSends = 50; }, 11, 11},
        {"all fail with an error",
         [](FakeLinkSystem& s) {
             s.failNextSends = 11;
             s.sendError = 1460;
         },
         12, 11},
        {"server window gone", [](FakeLinkSystem& s) { s.uipcMainPresent = false; }, 12, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedLink link;
        ASSERT_TRUE(link.opened);
        FakeLinkSystem& sim = link.sim;
        c.arrange(sim);
        sim.PokeU32(0x0400, 0xCAFEF00D);
        std::uint32_t value = 0x12345678;
        std::int32_t code = -1;
        ASSERT_TRUE(QueueRead(0x0400, 4, &value, code));

        EXPECT_EQ(ExecuteBatch(code), c.code == 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(sim.sends.size(), c.sends);
        EXPECT_EQ(sim.sleeps, std::vector<std::uint32_t>(c.sends - 1, 100));
        for (const FakeLinkSend& send : sim.sends) {
            EXPECT_EQ(send.flags, kSmtoBlock);
            EXPECT_EQ(send.timeoutMs, 2000u);
        }
        EXPECT_EQ(value, c.code == 0 ? 0xCAFEF00D : 0x12345678u);
        if (c.code != 0) {
            EXPECT_EQ(Link().SystemError, sim.GetLastError());
        }
        EXPECT_EQ(Used(), 0u);  // executed or not, the batch is empty
    }
}

TEST(RequestBatch, ReplyOtherThanOneCopiesNothing) {
    const std::uintptr_t replies[] = {0, 2, 0xFFFFFFFF};
    for (std::uintptr_t reply : replies) {
        SCOPED_TRACE(reply);
        OpenedLink link;
        ASSERT_TRUE(link.opened);
        FakeLinkSystem& sim = link.sim;
        sim.replyValue = reply;
        sim.PokeU32(0x0400, 0xCAFEF00D);
        std::uint32_t value = 0x12345678;
        std::int32_t code = -1;
        ASSERT_TRUE(QueueRead(0x0400, 4, &value, code));
        EXPECT_FALSE(ExecuteBatch(code));
        EXPECT_EQ(code, 13);
        EXPECT_EQ(value, 0x12345678u);

        // The next request starts a new batch at the start of the area.
        sim.replyValue = 1;
        ASSERT_TRUE(QueueRead(0x0400, 4, &value, code));
        EXPECT_EQ(AreaBytes(0, 8), (Bytes{1, 0, 0, 0, 0x00, 0x04, 0, 0}));
        ASSERT_TRUE(ExecuteBatch(code));
        EXPECT_EQ(value, 0xCAFEF00D);
        EXPECT_EQ(sim.batches.back().size(), 1u);
    }
}

// A server that changes the headers it hands back: the batch fails with 13 and nothing is
// copied, so no read leaves the shared area and no destination gets more than it asked for.
// Fields the copy-back does not use may change.
TEST(RequestBatch, ChangedHeadersAreCaught) {
    // Records: read A at 0 (4 bytes), write at 20 (2 bytes), read B at 34 (8 bytes), read with
    // no destination at 58 (4 bytes), end mark at 78.
    struct Case {
        const char* name;
        std::size_t at;  // byte in the area
        std::uint32_t value;
        bool accepted;
    };
    const Case cases[] = {
        {"read's kind made a write", 0, 2, false},
        {"unknown kind", 0, 7, false},
        {"write's kind made a read", 20, 1, false},
        {"early end mark", 34, 0, false},
        {"read count grown inside the area", 0 + 8, 0x7000, false},
        {"read count grown past the area", 0 + 8, 0x7FFFFFFF, false},
        {"read count one byte more", 34 + 8, 9, false},
        {"read count one byte less", 34 + 8, 7, false},
        {"read count negative", 34 + 8, 0xFFFFFFFF, false},
        {"write count changed", 20 + 8, 16, false},
        {"read's token cleared", 0 + 12, 0, false},
        {"token given to a read without destination", 58 + 12, 1, false},
        {"end mark overwritten", 78, 1, false},
        {"upper half of a kind", 0, 0x00010001, true},
        {"simulator offset", 34 + 4, 0x0999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedLink link;
        ASSERT_TRUE(link.opened);
        FakeLinkSystem& sim = link.sim;
        sim.PokeU32(0x0100, 0xA1A2A3A4);
        sim.PokeBytes(0x0300, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
        sim.afterHandle = [&c](std::uint8_t* area, std::size_t) { PutLe32(area + c.at, c.value); };

        std::uint32_t a = 0x0BADF00D;
        struct {
            std::uint8_t data[8];
            std::uint8_t guard[8];
        } b;
        std::memset(&b, 0xEE, sizeof b);
        const std::uint16_t source = 0x4242;
        std::int32_t code = -1;
        ASSERT_TRUE(QueueRead(0x0100, 4, &a, code));
        ASSERT_TRUE(QueueWrite(0x0200, 2, &source, code));
        ASSERT_TRUE(QueueRead(0x0300, 8, b.data, code));
        ASSERT_TRUE(QueueRead(0x0400, 4, nullptr, code));
        ASSERT_EQ(Used(), 78u);

        EXPECT_EQ(ExecuteBatch(code), c.accepted);
        EXPECT_EQ(code, c.accepted ? 0 : 13);
        EXPECT_EQ(Used(), 0u);
        for (std::uint8_t guard : b.guard) EXPECT_EQ(guard, 0xEE);
        if (c.accepted) {
            EXPECT_EQ(a, 0xA1A2A3A4u);
            EXPECT_EQ(Bytes(b.data, b.data + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        } else {
            EXPECT_EQ(a, 0x0BADF00Du);
            for (std::uint8_t byte : b.data) EXPECT_EQ(byte, 0xEE);
        }

        // The link goes on with the next batch.
        sim.afterHandle = nullptr;
        ASSERT_TRUE(QueueRead(0x0100, 4, &a, code));
        EXPECT_TRUE(ExecuteBatch(code));
        EXPECT_EQ(a, 0xA1A2A3A4u);
    }
}

}  // namespace
}  // namespace tolmar
