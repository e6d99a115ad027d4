// Opening and closing the link against the in-process fake server.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/null/fake_link_system.h"
#include "simlink/simlink.h"
#include "tests/simlink/link_fixture.h"

namespace tolmar {
namespace {

using Strings = std::vector<std::string>;

// A successful open stores the server's answers in the link state and makes its system calls in
// one fixed order: find the window, register the message, add the atom, create the mapping, map
// the view, send once, then sleep 100 ms.
TEST(LinkOpen, OpensAndExchangesVersionsOnce) {
    FakeLinkSystem sim;
    BoundLink bound(sim);
    std::int32_t code = -1;
    ASSERT_TRUE(OpenLink(0, code));
    EXPECT_EQ(code, 0);

    LinkState& link = Link();
    EXPECT_EQ(link.ServerVersion, FakeLinkSystem::kDefaultVersion);
    EXPECT_EQ(link.SimCode, 8);
    EXPECT_EQ(link.ServerWindow, FakeLinkSystem::kUipcMainWindow);
    EXPECT_EQ(link.MessageId, sim.messageId);
    EXPECT_EQ(link.ViewBase, sim.Area());
    // Nothing is queued yet, so the next free byte is the start of the shared area.
    EXPECT_EQ(link.NextFree, link.ViewBase);

    // The atom and the mapping share one name, built from the fake's process id 0x1A4 (420 in
    // MappingNameHoldsTheProcessIdInHex).
    EXPECT_EQ(sim.calls,
              (Strings{"FindWindowExA UIPCMAIN", "RegisterWindowMessageA FSASMLIB:IPC",
                       "GlobalAddAtomA FSASMLIB:IPC:1A4:1", "CreateFileMappingA FSASMLIB:IPC:1A4:1",
                       "MapViewOfFile", "SendMessageTimeoutA", "Sleep 100"}));

    // The mapping is backed by no file (invalid file handle), has null security attributes, is
    // read-write and is 0x8000 bytes, with a zero high size half.
    ASSERT_EQ(sim.mappingsCreated.size(), 1u);
    const FakeLinkMappingCall& mapping = sim.mappingsCreated[0];
    EXPECT_EQ(mapping.file, kInvalidFileHandle);
    EXPECT_TRUE(mapping.securityAttributesNull);
    EXPECT_EQ(mapping.protect, kPageReadWrite);
    EXPECT_EQ(mapping.maximumSizeHigh, 0u);
    EXPECT_EQ(mapping.maximumSizeLow, 0x8000u);

    // The view covers the whole mapping (0 bytes to map means all of it) from offset 0, with write
    // access.
    ASSERT_EQ(sim.viewsMapped.size(), 1u);
    const FakeLinkViewCall& view = sim.viewsMapped[0];
    EXPECT_EQ(view.mapping, link.MappingHandle);
    EXPECT_EQ(view.desiredAccess, kFileMapWrite);
    EXPECT_EQ(view.fileOffsetHigh, 0u);
    EXPECT_EQ(view.fileOffsetLow, 0u);
    EXPECT_EQ(view.bytesToMap, 0u);

    // The version exchange is one blocking send with a 2000 ms time-out and lParam 0; wParam
    // carries the atom, as AtomIsWidenedWithItsSign checks.
    ASSERT_EQ(sim.sends.size(), 1u);
    const FakeLinkSend& send = sim.sends[0];
    EXPECT_EQ(send.window, FakeLinkSystem::kUipcMainWindow);
    EXPECT_EQ(send.message, sim.messageId);
    EXPECT_EQ(send.lParam, 0);
    EXPECT_EQ(send.flags, kSmtoBlock);
    EXPECT_EQ(send.timeoutMs, 2000u);

    // The exchange batch holds, in order, two 4-byte reads at 0x3304 and 0x3308 and a 2-byte write
    // of zeros at 0x330A.
    ASSERT_EQ(sim.batches.size(), 1u);
    const auto& records = sim.batches[0];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, 1);
    EXPECT_EQ(records[0].offset, 0x3304);
    EXPECT_EQ(records[0].size, 4);
    EXPECT_EQ(records[1].kind, 1);
    EXPECT_EQ(records[1].offset, 0x3308);
    EXPECT_EQ(records[1].size, 4);
    EXPECT_EQ(records[2].kind, 2);
    EXPECT_EQ(records[2].offset, 0x330A);
    EXPECT_EQ(records[2].bytes, (std::vector<std::uint8_t>{0, 0}));
}

// Steps that fail before the version exchange: what the link holds afterwards, and that
// nothing is sent.
TEST(LinkOpen, FailuresBeforeTheExchangeReleaseWhatWasTaken) {
    // Each case breaks one step of the opening; calls is the exact sequence expected, including
    // the releases made after the failing step.
    struct Case {
        const char* name;
        std::function<void(FakeLinkSystem&)> arrange;
        std::int32_t code;
        Strings calls;
        std::uint32_t systemError;
    };
    // These are the calls a successful open makes before mapping the view, in order.
    const Strings open = {"FindWindowExA UIPCMAIN", "RegisterWindowMessageA FSASMLIB:IPC",
                          "GlobalAddAtomA FSASMLIB:IPC:1A4:1",
                          "CreateFileMappingA FSASMLIB:IPC:1A4:1"};
    // upTo(n, tail) keeps the first n opening calls and appends tail; for example, upTo(2, {})
    // ends right after RegisterWindowMessageA.
    const auto upTo = [&](std::size_t n, Strings tail) {
        Strings calls(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(n));
        calls.insert(calls.end(), tail.begin(), tail.end());
        return calls;
    };
    // Without UIPCMAIN the search falls back to FS98MAIN. The releases always delete the atom
    // before closing the handle. When the mapping already exists, a handle was still returned, so
    // it is closed and its error 183 is kept.
    const Case cases[] = {
        {"no server window",
         [](FakeLinkSystem& s) { s.uipcMainPresent = false; },
         2,
         {"FindWindowExA UIPCMAIN", "FindWindowExA FS98MAIN"},
         2},
        {"registration fails", [](FakeLinkSystem& s) { s.messageId = 0; }, 3, upTo(2, {}), 8},
        {"atom fails", [](FakeLinkSystem& s) { s.atomValue = 0; }, 4, upTo(3, {}), 8},
        {"mapping fails", [](FakeLinkSystem& s) { s.failMapping = true; }, 5,
         upTo(4, {"GlobalDeleteAtom C001"}), 5},
        {"mapping exists", [](FakeLinkSystem& s) { s.mappingExists = true; }, 5,
         upTo(4, {"GlobalDeleteAtom C001", "CloseHandle"}), 183},
        {"view fails", [](FakeLinkSystem& s) { s.failView = true; }, 6,
         upTo(4, {"MapViewOfFile", "GlobalDeleteAtom C001", "CloseHandle"}), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLinkSystem sim;
        c.arrange(sim);
        BoundLink bound(sim);
        std::int32_t code = -1;
        EXPECT_FALSE(OpenLink(0, code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(sim.calls, c.calls);
        // SystemError holds the error captured at the step that failed, as the fake reported it.
        EXPECT_EQ(Link().SystemError, c.systemError);
        // After any early failure the link holds no view, atom or handle, and the fake has nothing
        // left alive.
        EXPECT_EQ(Link().ViewBase, nullptr);
        EXPECT_EQ(Link().MappingAtom, 0);
        EXPECT_EQ(Link().MappingHandle, 0u);
        EXPECT_EQ(sim.LiveAtoms(), 0u);
        EXPECT_EQ(sim.LiveMappings(), 0u);
        EXPECT_EQ(sim.LiveViews(), 0u);
    }
}

// A failed registration leaves ServerWindow set, and only CloseLink clears it; because no atom was
// added, closing deletes none.
TEST(LinkOpen, RegistrationFailureKeepsOnlyTheWindow) {
    FakeLinkSystem sim;
    sim.messageId = 0;
    BoundLink bound(sim);
    std::int32_t code = -1;
    EXPECT_FALSE(OpenLink(0, code));
    EXPECT_EQ(Link().ServerWindow, FakeLinkSystem::kUipcMainWindow);
    CloseLink();
    EXPECT_EQ(Link().ServerWindow, 0u);
    EXPECT_TRUE(sim.atomsDeleted.empty());
}

// What the server answers at 0x3304 and 0x3308, and under which class it was found.
TEST(LinkOpen, AcceptsOnlyAKnownServerAndTheRequestedSimulator) {
    // In these cases 7 is a refused answer from a server found as UIPCMAIN, 14 the same refusal
    // from a server found as FS98MAIN, and 8 a simulator other than the requested one.
    struct Case {
        const char* name;
        bool uipcMain;
        bool fs98Main;
        std::uint32_t version;
        std::uint32_t simCode;
        std::int32_t requested;
        std::int32_t code;  // 0: opened
        std::uint32_t simCodeAfter;
    };
    // Versions from 0x19980005 up to those below the sign bit are accepted. The simulator code
    // must carry 0xFADE in its upper half, and a request of 0 takes any simulator. A refused
    // answer leaves SimCode raw, while a mismatch against the request stores the stripped code, 7.
    const Case cases[] = {
        {"lowest version", true, false, 0x19980005, 0xFADE0007, 0, 0, 7},
        {"any simulator", true, false, 0x49600000, 0xFADE0001, 0, 0, 1},
        {"requested simulator", true, false, 0x49600000, 0xFADE0008, 8, 0, 8},
        {"XPlane-family version", true, false, 0x50000001, 0xFADE0008, 0, 0, 8},
        {"found as FS98MAIN", false, true, 0x49600000, 0xFADE0008, 0, 0, 8},
        {"version one below", true, false, 0x19980004, 0xFADE0008, 0, 7, 0xFADE0008},
        {"version one below, FS98MAIN", false, true, 0x19980004, 0xFADE0008, 0, 14, 0xFADE0008},
        {"both windows: UIPCMAIN wins", true, true, 0x19980004, 0xFADE0008, 0, 7, 0xFADE0008},
        {"version with the sign bit", true, false, 0x80000000, 0xFADE0008, 0, 7, 0xFADE0008},
        {"version all ones", true, false, 0xFFFFFFFF, 0xFADE0008, 0, 7, 0xFADE0008},
        {"simulator code without its mark", true, false, 0x49600000, 0xFADF0008, 0, 7, 0xFADF0008},
        {"mark in the wrong half", true, false, 0x49600000, 0x0008FADE, 0, 7, 0x0008FADE},
        {"another simulator than requested", true, false, 0x49600000, 0xFADE0007, 8, 8, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLinkSystem sim;
        sim.uipcMainPresent = c.uipcMain;
        sim.fs98MainPresent = c.fs98Main;
        sim.PokeU32(0x3304, c.version);
        sim.PokeU32(0x3308, c.simCode);
        BoundLink bound(sim);
        std::int32_t code = -1;
        // The result is true exactly when the code is 0.
        EXPECT_EQ(OpenLink(c.requested, code), c.code == 0);
        EXPECT_EQ(code, c.code);
        // ServerVersion is stored whether the answer is accepted or not.
        EXPECT_EQ(Link().ServerVersion, static_cast<std::int32_t>(c.version));
        EXPECT_EQ(static_cast<std::uint32_t>(Link().SimCode), c.simCodeAfter);
        // Non-zero answers are judged after a single exchange; only zero answers are asked again
        // (next test).
        EXPECT_EQ(sim.sends.size(), 1u);
        EXPECT_EQ(sim.sleeps, std::vector<std::uint32_t>{100});
        if (c.code != 0) {
            EXPECT_EQ(Link().ViewBase, nullptr);
            EXPECT_EQ(sim.LiveAtoms() + sim.LiveMappings() + sim.LiveViews(), 0u);
        }
    }
}

// A zero version or simulator code is asked again, with a 100 ms sleep after each of five batches;
// the open then fails with 7, or with 14 under FS98MAIN.
TEST(LinkOpen, AServerAnsweringZeroIsAskedFiveTimes) {
    struct Case {
        const char* name;
        bool fs98Only;
        std::uint32_t version;
        std::uint32_t simCode;
        std::int32_t code;
    };
    const Case cases[] = {
        {"version 0", false, 0, 0xFADE0008, 7},
        {"simulator code 0", false, 0x49600000, 0, 7},
        {"both 0, FS98MAIN", true, 0, 0, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLinkSystem sim;
        sim.uipcMainPresent = !c.fs98Only;
        sim.fs98MainPresent = c.fs98Only;
        sim.PokeU32(0x3304, c.version);
        sim.PokeU32(0x3308, c.simCode);
        BoundLink bound(sim);
        std::int32_t code = -1;
        EXPECT_FALSE(OpenLink(0, code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(sim.batches.size(), 5u);
        EXPECT_EQ(sim.sleeps, std::vector<std::uint32_t>(5, 100));
        // Every attempt asks again for both values and writes the client version.
        for (const auto& batch : sim.batches) EXPECT_EQ(batch.size(), 3u);
        // Even after five attempts, a refused open leaves no atom, mapping or view alive.
        EXPECT_EQ(sim.LiveAtoms() + sim.LiveMappings() + sim.LiveViews(), 0u);
    }
}

// onBatch runs for each batch. The version poked while the second batch is handled is first read
// by the third, so the open succeeds after three exchanges and three sleeps.
TEST(LinkOpen, AServerThatAnswersLateIsAccepted) {
    FakeLinkSystem sim;
    sim.PokeU32(0x3304, 0);
    sim.onBatch = [&sim](const std::vector<FakeLinkRecord>&) {
        if (sim.batches.size() == 2) sim.PokeI32(0x3304, FakeLinkSystem::kDefaultVersion);
    };
    BoundLink bound(sim);
    std::int32_t code = -1;
    EXPECT_TRUE(OpenLink(0, code));
    EXPECT_EQ(sim.batches.size(), 3u);
    EXPECT_EQ(sim.sleeps, std::vector<std::uint32_t>(3, 100));
}

// With 11 failing sends every send of the exchange fails, and the open returns the batch's code,
// 11, after releasing everything.
TEST(LinkOpen, ExchangeFailurePassesItsCodeOnAndReleases) {
    FakeLinkSystem sim;
    sim.failNextSends = 11;
    BoundLink bound(sim);
    std::int32_t code = -1;
    EXPECT_FALSE(OpenLink(0, code));
    EXPECT_EQ(code, 11);
    EXPECT_EQ(Link().ViewBase, nullptr);
    EXPECT_EQ(sim.LiveAtoms() + sim.LiveMappings() + sim.LiveViews(), 0u);
}

// A second open fails with code 1 before any system call, leaving the state as it was, so the
// first open's link still runs batches.
TEST(LinkOpen, OpenOnAnOpenLinkChangesNothing) {
    FakeLinkSystem sim;
    BoundLink bound(sim);
    std::int32_t code = -1;
    ASSERT_TRUE(OpenLink(0, code));
    const LinkState before = Link();
    sim.ClearRecords();

    EXPECT_FALSE(OpenLink(0, code));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(sim.calls.empty());
    EXPECT_EQ(Link().ViewBase, before.ViewBase);
    EXPECT_EQ(Link().ServerVersion, before.ServerVersion);

    std::int32_t version = 0;
    EXPECT_TRUE(QueueRead(0x3304, 4, &version, code));
    EXPECT_TRUE(ExecuteBatch(code));
    EXPECT_EQ(version, FakeLinkSystem::kDefaultVersion);
}

// The atom travels sign-widened: in MappingAtom, and as the message's first parameter.
TEST(LinkOpen, AtomIsWidenedWithItsSign) {
    struct Case {
        std::uint16_t atom;
        std::int32_t widened;
    };
    const Case cases[] = {{0x7FFF, 0x7FFF}, {0x8000, -0x8000}, {0xC001, -0x3FFF}, {0xFFFF, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atom);
        FakeLinkSystem sim;
        sim.atomValue = c.atom;
        BoundLink bound(sim);
        std::int32_t code = -1;
        ASSERT_TRUE(OpenLink(0, code));
        EXPECT_EQ(Link().MappingAtom, c.widened);
        ASSERT_EQ(sim.sends.size(), 1u);
        // wParam is the widened value sign-extended to pointer width, so −1 arrives with every bit
        // set.
        EXPECT_EQ(sim.sends[0].wParam,
                  static_cast<std::uintptr_t>(static_cast<std::intptr_t>(c.widened)));
        CloseLink();
        // CloseLink deletes the atom by its original 16-bit value, not by the widened one.
        EXPECT_EQ(sim.atomsDeleted, std::vector<std::uint16_t>{c.atom});
    }
}

// The name is "FSASMLIB:IPC:" plus the process id in uppercase hex without leading zeros, then
// ":1" and a NUL; the rest of the buffer is filled with spaces.
TEST(LinkOpen, MappingNameHoldsTheProcessIdInHex) {
    struct Case {
        std::uint32_t pid;
        const char* name;
    };
    const Case cases[] = {
        {420, "FSASMLIB:IPC:1A4:1"},
        {0, "FSASMLIB:IPC:0:1"},
        {0x100, "FSASMLIB:IPC:100:1"},
        {0xDEADBEEF, "FSASMLIB:IPC:DEADBEEF:1"},
        {0xFFFFFFFF, "FSASMLIB:IPC:FFFFFFFF:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MappingName buffer = BuildMappingName(c.pid, 1);
        const std::size_t length = std::strlen(c.name);
        EXPECT_EQ(std::string(buffer.data(), length), c.name);
        EXPECT_EQ(buffer[length], '\0');
        for (std::size_t i = length + 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], ' ') << i;

        FakeLinkSystem sim;
        sim.processId = c.pid;
        BoundLink bound(sim);
        std::int32_t code = -1;
        ASSERT_TRUE(OpenLink(0, code));
        // The same name reaches both GlobalAddAtomA and CreateFileMappingA.
        EXPECT_EQ(sim.atomsAdded, Strings{c.name});
        ASSERT_EQ(sim.mappingsCreated.size(), 1u);
        EXPECT_EQ(sim.mappingsCreated[0].name, c.name);
    }
}

// Close deletes the atom, unmaps the view and closes the handle, in that order. It clears every
// handle and pointer but keeps ServerVersion and SimCode, and a second close makes no calls.
TEST(LinkClose, ReleasesInOrderAndKeepsTheVersions) {
    FakeLinkSystem sim;
    BoundLink bound(sim);
    std::int32_t code = -1;
    ASSERT_TRUE(OpenLink(0, code));
    const SysHandle handle = Link().MappingHandle;
    const void* view = Link().ViewBase;
    sim.ClearRecords();

    CloseLink();
    EXPECT_EQ(sim.calls, (Strings{"GlobalDeleteAtom C001", "UnmapViewOfFile", "CloseHandle"}));
    EXPECT_EQ(sim.viewsUnmapped, std::vector<const void*>{view});
    EXPECT_EQ(sim.handlesClosed, std::vector<SysHandle>{handle});
    EXPECT_EQ(sim.LiveAtoms() + sim.LiveMappings() + sim.LiveViews(), 0u);

    const LinkState& link = Link();
    EXPECT_EQ(link.ServerWindow, 0u);
    EXPECT_EQ(link.MessageId, 0u);
    EXPECT_EQ(link.MappingAtom, 0);
    EXPECT_EQ(link.MappingHandle, 0u);
    EXPECT_EQ(link.ViewBase, nullptr);
    EXPECT_EQ(link.NextFree, nullptr);
    EXPECT_EQ(link.ServerVersion, FakeLinkSystem::kDefaultVersion);
    EXPECT_EQ(link.SimCode, 8);

    sim.ClearRecords();
    CloseLink();
    EXPECT_TRUE(sim.calls.empty());
}

// A link that was never opened holds nothing, so closing it releases nothing.
TEST(LinkClose, NeverOpenedLinkCallsNothing) {
    FakeLinkSystem sim;
    BoundLink bound(sim);
    CloseLink();
    EXPECT_TRUE(sim.calls.empty());
}

// A read queued before CloseLink is dropped: after reopening, ExecuteBatch finds an empty batch,
// returns 10 and sends nothing.
TEST(LinkClose, DropsABatchInProgress) {
    FakeLinkSystem sim;
    BoundLink bound(sim);
    std::int32_t code = -1;
    ASSERT_TRUE(OpenLink(0, code));
    std::int32_t value = 0;
    ASSERT_TRUE(QueueRead(0x3304, 4, &value, code));
    CloseLink();
    ASSERT_TRUE(OpenLink(0, code));
    sim.ClearRecords();
    EXPECT_FALSE(ExecuteBatch(code));
    EXPECT_EQ(code, 10);
    EXPECT_TRUE(sim.sends.empty());
}

// With no system bound, an open fails as if no server window were found (code 2).
TEST(LinkOpen, WithoutABoundSystemFindsNoServer) {
    SetLinkSystem(nullptr);
    Link() = LinkState{};
    std::int32_t code = -1;
    EXPECT_FALSE(OpenLink(0, code));
    EXPECT_EQ(code, 2);
}

}  // namespace
}  // namespace tolmar
