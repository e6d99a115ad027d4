/*
 * Portable core of the simulator, shared by the POSIX server and its console: it checks a client's
 * batch laid out in a shared area, moves bytes between that area and the offset space, and keeps a
 * bounded history of what it handled. For each request the server first calls SimPlanRequest,
 * which turns the fault in force into a plan and uses it up. It then calls SimHandleBatch, or
 * SimRefuse for input it cannot take, and sends back the returned answer. All state lives in
 * SimCore behind sim.lock, and every text output goes through Emit after the lock is released. The
 * console and the test helpers reach the same state through SimPoke, SimPeek, SimSetFault and
 * SimTakeBatches.
 */
#include "tools/sim/sim_core.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tolmar {

namespace {

// Caps the bytes copied into each history record. A 1000-byte write still updates all 1000 bytes
// of the space, but its SimRecord keeps only the first 256.
constexpr std::size_t kKeptBytesPerRecord = 256;
// The bytes from kSimVersionOffset up to this end are computed from the options by ReadByte rather
// than read from space; this covers the version word and the 4-byte simulator code word after it.
constexpr std::int32_t kAnswersEnd = kSimCodeOffset + 4;

// Little-endian 32-bit read; the caller must already have checked that four bytes lie inside the
// area.
std::uint32_t GetLE32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

void PutLE32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Digits is a minimum width, not a cut: Hex(0x7CC, 4) gives "0x07CC", and a five-digit value
// prints all five.
std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Where a record lies in the area, taken once so that a client changing its area while the
// batch is handled cannot move the server outside it.
struct RecordPlace {
    std::int32_t kind = 0;
    std::int32_t offset = 0;
    std::int32_t size = 0;
    std::size_t header = 0;  // position of the header in the area
    std::size_t data = 0;    // position of the data
};

// Record layout: kind at +0, offset at +4, byte count at +8. Kind 1 has a 16-byte header and kind
// 2 a 12-byte one, and a zero kind word ends the batch. Places are appended to the vector, not
// replacing what it holds. Example: a 20-byte area holding a 4-byte write at 0 gives header 12 and
// data at 12, then at=16, 20-16=4 bytes remain for the end mark, and the walk succeeds.
bool WalkBatch(const std::uint8_t* area, std::size_t size, std::vector<RecordPlace>& places,
               std::string& why) {
    std::size_t at = 0;
    for (;;) {
        // The checks below keep at at or below size, so size - at cannot wrap; fewer than 4 bytes
        // left means not even the end mark fits.
        if (size - at < 4) {
            why = "no end mark inside the area";
            return false;
        }
        const std::uint32_t kind = GetLE32(area + at);
        if (kind == 0) return true;
        const std::size_t header = kind == 1 ? 16 : kind == 2 ? 12 : 0;
        if (header == 0) {
            why =
                "record of unknown kind " + std::to_string(kind) + " at byte " + std::to_string(at);
            return false;
        }
        if (size - at < header) {
            why = "record header past the end of the area at byte " + std::to_string(at);
            return false;
        }
        // Read as signed so a count of 0x80000000 or more turns negative and is refused; the fit
        // test subtracts only after header <= size - at was checked.
        const auto count = static_cast<std::int32_t>(GetLE32(area + at + 8));
        if (count < 0 || size - at - header < static_cast<std::size_t>(count)) {
            why = "byte count " + std::to_string(count) + " does not fit at byte " +
                  std::to_string(at);
            return false;
        }
        RecordPlace place;
        place.kind = static_cast<std::int32_t>(kind);
        place.offset = static_cast<std::int32_t>(GetLE32(area + at + 4));
        place.size = count;
        place.header = at;
        place.data = at + header;
        places.push_back(place);
        // Only in-area data was accepted above, so at stays within size for the next pass.
        at += header + static_cast<std::size_t>(count);
    }
}

// Byte `address` of the space as a client reads it. Called with the lock held.
std::uint8_t ReadByte(const SimCore& sim, std::int64_t address) {
    // Addresses outside the space read as zero, so a record running past the end gets zeros for
    // those bytes.
    if (address < 0 || address >= kSimSpaceSize) return 0;
    // Answers are rebuilt from the options on each read, so pokes into this range are shadowed.
    // With simCode 8, the code word 0xFADE0008 reads low byte first as 08 00 DE FA.
    if (address >= kSimVersionOffset && address < kAnswersEnd) {
        std::uint8_t answers[8];
        PutLE32(answers, static_cast<std::uint32_t>(sim.options.serverVersion));
        PutLE32(answers + 4, 0xFADE0000u | sim.options.simCode);
        return answers[address - kSimVersionOffset];
    }
    return sim.space[static_cast<std::size_t>(address)];
}

// Out-of-range writes are dropped silently. Writes into the answer range do land in space, but
// ReadByte does not return them.
void WriteByte(SimCore& sim, std::int64_t address, std::uint8_t value) {
    if (address >= 0 && address < kSimSpaceSize)
        sim.space[static_cast<std::size_t>(address)] = value;
}

// Caller holds the lock. batchCount counts every batch ever kept, while the history holds only the
// newest kSimKeptBatches, dropping the oldest first.
void KeepBatch(SimCore& sim, SimBatch&& batch) {
    ++sim.batchCount;
    sim.recentBatches.push_back(std::move(batch));
    if (sim.recentBatches.size() > kSimKeptBatches) sim.recentBatches.pop_front();
}

// Callers run this after releasing sim.lock, so a slow output callback does not hold up the
// serving thread or the console.
void Emit(const SimOptions& options, const std::string& text) {
    if (!text.empty() && options.output) options.output(text);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A sign and a magnitude, decimal or with 0x in hex: "0x07CC", "1996", "-200".
bool ParseNumber(const std::string& text, bool& negative, std::uint64_t& magnitude) {
    std::size_t at = 0;
    negative = !text.empty() && text[0] == '-';
    if (negative) at = 1;
    int base = 10;
    if (text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at >= text.size()) return false;
    magnitude = 0;
    for (; at < text.size(); ++at) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        if (magnitude > (~std::uint64_t{0} - static_cast<std::uint64_t>(digit)) /
                            static_cast<std::uint64_t>(base)) {
            return false;
        }
        magnitude =
            magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return true;
}

// Accepts 0 to kSimSpaceSize-1; any sign is refused.
bool ParseOffset(const std::string& text, std::int32_t& offset) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!ParseNumber(text, negative, magnitude) || negative || magnitude >= kSimSpaceSize) {
        return false;
    }
    offset = static_cast<std::int32_t>(magnitude);
    return true;
}

// Accepts 0 to 0x7FFFFFFF, so a count always fits a non-negative int32.
bool ParseCount(const std::string& text, std::int32_t& value) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!ParseNumber(text, negative, magnitude) || negative || magnitude > 0x7FFFFFFF) return false;
    value = static_cast<std::int32_t>(magnitude);
    return true;
}

// Takes both the signed and the unsigned form of 32 bits: "0xFFFFFFFF" gives -1 and "-2147483648"
// gives INT32_MIN. Negation is done in uint32 so 0x80000000 does not overflow a signed type.
bool ParseInt32(const std::string& text, std::int32_t& value) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!ParseNumber(text, negative, magnitude)) return false;
    if (negative ? magnitude > 0x80000000u : magnitude > 0xFFFFFFFFu) return false;
    const std::uint32_t bits = negative ? 0u - static_cast<std::uint32_t>(magnitude)
                                        : static_cast<std::uint32_t>(magnitude);
    value = static_cast<std::int32_t>(bits);
    return true;
}

// None and Away return early with no count. Otherwise a positive count is added, as in "delay 200,
// 3 more request(s)". A count of 0 adds nothing because such a fault lasts until turned off.
std::string FaultText(const SimFault& fault) {
    std::string text;
    switch (fault.kind) {
        case SimFaultKind::None:
            return "none";
        case SimFaultKind::NoAnswer:
            text = "noanswer";
            break;
        case SimFaultKind::Reply:
            text = "reply " + std::to_string(fault.value);
            break;
        case SimFaultKind::BadKind:
            text = "kind";
            break;
        case SimFaultKind::BadSize:
            text = "size";
            break;
        case SimFaultKind::Delay:
            text = "delay " + std::to_string(fault.value);
            break;
        case SimFaultKind::Drop:
            text = "drop";
            break;
        case SimFaultKind::Away:
            return "away";
    }
    if (fault.count > 0) text += ", " + std::to_string(fault.count) + " more request(s)";
    return text;
}

const char kHelp[] =
    "Commands (numbers in decimal or in hex with 0x):\n"
    "  set OFFSET SIZE VALUE   store VALUE in SIZE (1, 2, 4 or 8) bytes at OFFSET, low byte first\n"
    "  show OFFSET [SIZE]      show SIZE bytes (default 4) at OFFSET as a client reads them\n"
    "  fault KIND [VALUE] [COUNT]  misbehave on the next COUNT requests (none or 0: until off)\n"
    "  faults                  the fault in force and the kinds of faults\n"
    "  trace on|off            trace every batch (kind, offset, size, value)\n"
    "  status                  where the server listens, its answers, clients and batches\n"
    "  help                    this text\n"
    "  quit                    stop the server and leave\n"
    "Lines starting with # are ignored.\n";

const char kFaultKinds[] =
    "Fault kinds:\n"
    "  fault off               behave again\n"
    "  fault noanswer [COUNT]  take requests and never answer (the client times out)\n"
    "  fault reply VALUE [COUNT]  handle the batch, answer VALUE instead of 1\n"
    "  fault kind [COUNT]      handle the batch, then change the first record's kind to 3\n"
    "  fault size [COUNT]      handle the batch, then change the first byte count to 0x10000\n"
    "  fault delay MS [COUNT]  handle the batch, answer MS milliseconds late\n"
    "  fault drop [COUNT]      close the client's connection instead of answering\n"
    "  fault away              go away at the next request: no answer, everything closed\n";

// words[0] is the command itself. Reply and delay require their value in words[2], and after the
// kind and any value at most one COUNT may follow. Away accepts none. The fault is reset first, so
// "off" leaves kind None. Example: "fault delay 500 2" gives Delay, value 500, count 2.
bool ParseFault(const std::vector<std::string>& words, SimFault& fault, std::string& error) {
    if (words.size() < 2) {
        error = "fault: which kind? (see faults)";
        return false;
    }
    const std::string kind = Lower(words[1]);
    std::size_t next = 2;
    fault = SimFault{};
    if (kind == "off" || kind == "none") {
        if (words.size() == 2) return true;
        error = "fault off takes nothing more";
        return false;
    }
    if (kind == "noanswer") {
        fault.kind = SimFaultKind::NoAnswer;
    } else if (kind == "reply" || kind == "delay") {
        fault.kind = kind == "reply" ? SimFaultKind::Reply : SimFaultKind::Delay;
        bool valid = words.size() > 2 && (kind == "reply" ? ParseInt32(words[2], fault.value)
                                                          : ParseCount(words[2], fault.value));
        if (!valid) {
            error = "fault " + kind + ": " + (kind == "reply" ? "VALUE" : "MS") + " missing or bad";
            return false;
        }
        next = 3;
    } else if (kind == "kind") {
        fault.kind = SimFaultKind::BadKind;
    } else if (kind == "size") {
        fault.kind = SimFaultKind::BadSize;
    } else if (kind == "drop") {
        fault.kind = SimFaultKind::Drop;
    } else if (kind == "away") {
        fault.kind = SimFaultKind::Away;
    } else {
        error = "fault: unknown kind '" + words[1] + "' (see faults)";
        return false;
    }
    if (words.size() == next) return true;
    // Any extra word after the kind, or after the kind's value, fails here; so do a count given to
    // away and more than one trailing word.
    const bool countAllowed = fault.kind != SimFaultKind::Away && words.size() == next + 1;
    if (!countAllowed || !ParseCount(words[next], fault.count)) {
        error = "fault " + kind + ": bad COUNT";
        return false;
    }
    return true;
}

// An option's value as strtoull reads it (decimal, 0x hex or 0 octal), with a sign in front.
bool ParseOptionValue(const char* text, long long low, long long high, long long& value) {
    errno = 0;
    char* end = nullptr;
    const bool negative = text[0] == '-';
    const unsigned long long magnitude = std::strtoull(text + (negative ? 1 : 0), &end, 0);
    if (errno != 0 || end == text || *end != '\0' || magnitude > 0xFFFFFFFFFull) return false;
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return value >= low && value <= high;
}

}  // namespace

const char kSimUsage[] =
    "usage: tolmar-sim [options]\n"
    "  --fs98                 register as FS98MAIN instead of UIPCMAIN\n"
    "  --class NAME           register under any class name\n"
    "  --xplane               answer an XPlane-family version (0x5A000000)\n"
    "  --server-version V     answer version V at 0x3304 (default 0x49600000)\n"
    "  --sim-code N           answer 0xFADE0000 | N at 0x3308 (default 8)\n"
    "  --quiet                no trace (the console still answers)\n"
    "  --help                 this text\n"
    "Then type help for the console's commands.\n";

// --help counts only when it is the sole argument. Any unknown option, missing value or
// out-of-range value returns Misuse. Later options override earlier ones, so "--fs98 --class X"
// registers as X.
SimCommand SimParseCommandLine(int argc, const char* const* argv, SimOptions& options) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return SimCommand::Help;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        long long value = 0;
        if (option == "--fs98") {
            options.className = "FS98MAIN";
        } else if (option == "--class" && hasValue) {
            options.className = argv[++i];
        } else if (option == "--xplane") {
            options.serverVersion = kSimXPlaneVersion;
        } else if (option == "--server-version" && hasValue &&
                   ParseOptionValue(argv[++i], INT32_MIN, UINT32_MAX, value)) {
            // The range allows both signed and unsigned spellings; "-1" and "0xFFFFFFFF" both
            // store the bits 0xFFFFFFFF.
            options.serverVersion = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        } else if (option == "--sim-code" && hasValue &&
                   ParseOptionValue(argv[++i], 0, 0xFFFF, value)) {
            options.simCode = static_cast<std::uint16_t>(value);
        } else if (option == "--quiet") {
            options.trace = false;
        } else {
            return SimCommand::Misuse;
        }
    }
    return SimCommand::Serve;
}

// `where` is appended straight after the class name, so the caller supplies its own separator.
std::string SimServingLine(const SimOptions& options, const std::string& where) {
    return "tolmar-sim: serving as " + options.className + where + ", version " +
           Hex(static_cast<std::uint32_t>(options.serverVersion), 8) + ", simulator code " +
           std::to_string(options.simCode) + ". Type help for commands.\n";
}

// Returns every part of the core except the mutex to its starting state, under the lock so a
// running server sees a consistent reset.
void SimInit(SimCore& sim, const SimOptions& options) {
    std::lock_guard<std::mutex> hold(sim.lock);
    sim.options = options;
    std::fill(sim.space.begin(), sim.space.end(), 0);
    sim.fault = SimFault{};
    sim.recentBatches.clear();
    sim.batchCount = 0;
    sim.clients = 0;
    sim.location.clear();
}

// Bytes the batch occupies, including its end mark, or 0 when it is malformed; a valid batch is
// never shorter than 4. Example: one 2-byte write gives data at 12, so 12+2+4=18.
std::size_t SimBatchLength(const std::uint8_t* area, std::size_t size) {
    std::vector<RecordPlace> places;
    std::string why;
    if (!WalkBatch(area, size, places, why)) return 0;
    if (places.empty()) return 4;
    const RecordPlace& last = places.back();
    return last.data + static_cast<std::size_t>(last.size) + 4;
}

// Each request uses up one count of the fault in force. A count of 0 keeps the fault until it is
// changed, and Away is cleared at once because it acts only once. Example: NoAnswer with count 2
// skips two requests, and the third is served normally.
SimPlan SimPlanRequest(SimCore& sim) {
    std::lock_guard<std::mutex> hold(sim.lock);
    SimPlan plan;
    SimFault& fault = sim.fault;
    switch (fault.kind) {
        case SimFaultKind::None:
            return plan;
        case SimFaultKind::NoAnswer:
            plan.action = SimAction::NoAnswer;
            break;
        case SimFaultKind::Reply:
            plan.reply = fault.value;
            break;
        case SimFaultKind::BadKind:
        case SimFaultKind::BadSize:
            plan.headerChange = fault.kind;
            break;
        case SimFaultKind::Delay:
            plan.delayMs = fault.value;
            break;
        case SimFaultKind::Drop:
            plan.action = SimAction::Drop;
            break;
        case SimFaultKind::Away:
            plan.action = SimAction::GoAway;
            break;
    }
    // Decrements only positive counts, so a count of 0 is never driven negative or cleared here.
    if (fault.kind == SimFaultKind::Away || (fault.count > 0 && --fault.count == 0)) {
        fault = SimFault{};
    }
    return plan;
}

// The walk runs before the lock and before any byte moves, so a malformed batch is refused without
// touching the space. Since WalkBatch passes only kinds 1 and 2, every non-read record is a write.
// Data is located through the places taken once, not by rereading headers the client may change.
std::int32_t SimHandleBatch(SimCore& sim, const SimPlan& plan, int client, std::uint8_t* area,
                            std::size_t size) {
    std::vector<RecordPlace> places;
    std::string why;
    if (!WalkBatch(area, size, places, why)) return SimRefuse(sim, client, "bad batch: " + why);

    std::string trace;
    SimOptions options;
    {
        std::lock_guard<std::mutex> hold(sim.lock);
        SimBatch batch;
        batch.client = client;
        batch.reply = plan.reply;
        for (const RecordPlace& place : places) {
            SimRecord record;
            record.kind = place.kind;
            record.offset = place.offset;
            record.size = place.size;
            std::uint8_t* data = area + place.data;
            // Addresses are summed in 64 bits so an offset near INT32_MAX plus i cannot overflow;
            // ReadByte and WriteByte then clamp them.
            for (std::int32_t i = 0; i < place.size; ++i) {
                const std::int64_t address = std::int64_t{place.offset} + i;
                if (place.kind == 1) {
                    data[i] = ReadByte(sim, address);
                } else {
                    WriteByte(sim, address, data[i]);
                }
            }
            // Copied after the read loop filled the data, so a read's history holds the bytes
            // returned to the client.
            const std::size_t kept =
                std::min<std::size_t>(kKeptBytesPerRecord, static_cast<std::size_t>(place.size));
            record.bytes.assign(data, data + kept);
            batch.records.push_back(std::move(record));
        }
        // Header faults are applied after all data has moved, so the records were served normally
        // and only the first header seen on return is spoiled. An empty batch gets no change.
        if (!places.empty() && plan.headerChange == SimFaultKind::BadKind) {
            PutLE32(area + places[0].header, 3);
        } else if (!places.empty() && plan.headerChange == SimFaultKind::BadSize) {
            PutLE32(area + places[0].header + 8, 0x10000);
        }
        if (sim.options.trace) {
            std::ostringstream out;
            // batchCount has not yet been raised by KeepBatch, hence + 1 to number this batch.
            out << "batch " << sim.batchCount + 1 << " from client " << client << ": "
                << places.size() << " record(s), answer " << plan.reply;
            if (plan.headerChange == SimFaultKind::BadKind) out << " (first kind changed to 3)";
            if (plan.headerChange == SimFaultKind::BadSize) out << " (first byte count changed)";
            if (plan.delayMs > 0) out << " after " << plan.delayMs << " ms";
            out << '\n';
            for (const SimRecord& record : batch.records)
                out << "  " << SimFormatRecord(record) << '\n';
            trace = out.str();
        }
        KeepBatch(sim, std::move(batch));
        options = sim.options;
    }
    Emit(options, trace);
    return plan.reply;
}

// A refusal still counts as a batch, with answer 0 and the reason kept. Its line is emitted
// whether trace is on or off, unlike the trace of SimHandleBatch.
std::int32_t SimRefuse(SimCore& sim, int client, const std::string& why) {
    SimOptions options;
    {
        std::lock_guard<std::mutex> hold(sim.lock);
        SimBatch batch;
        batch.client = client;
        batch.reply = 0;
        batch.refusal = why;
        KeepBatch(sim, std::move(batch));
        options = sim.options;
    }
    Emit(options,
         "request from client " + std::to_string(client) + " refused, answer 0: " + why + "\n");
    return 0;
}

// Output is written only while trace is on, and the flag is read under the lock because the
// console can change it.
void SimNote(SimCore& sim, const std::string& line) {
    SimOptions options;
    {
        std::lock_guard<std::mutex> hold(sim.lock);
        if (!sim.options.trace) return;
        options = sim.options;
    }
    Emit(options, line + "\n");
}

// Goes through WriteByte and ReadByte, so tests see the answer range and the edges of the space
// exactly as clients do.
void SimPoke(SimCore& sim, std::int32_t offset, const void* bytes, std::int32_t size) {
    std::lock_guard<std::mutex> hold(sim.lock);
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    for (std::int32_t i = 0; i < size; ++i) WriteByte(sim, std::int64_t{offset} + i, from[i]);
}

void SimPeek(SimCore& sim, std::int32_t offset, void* bytes, std::int32_t size) {
    std::lock_guard<std::mutex> hold(sim.lock);
    auto* to = static_cast<std::uint8_t*>(bytes);
    for (std::int32_t i = 0; i < size; ++i) to[i] = ReadByte(sim, std::int64_t{offset} + i);
}

void SimSetFault(SimCore& sim, const SimFault& fault) {
    std::lock_guard<std::mutex> hold(sim.lock);
    sim.fault = fault;
}

SimFault SimCurrentFault(SimCore& sim) {
    std::lock_guard<std::mutex> hold(sim.lock);
    return sim.fault;
}

// Empties the history; batchCount keeps counting, so status and numbering are unaffected.
std::vector<SimBatch> SimTakeBatches(SimCore& sim) {
    std::lock_guard<std::mutex> hold(sim.lock);
    std::vector<SimBatch> taken(sim.recentBatches.begin(), sim.recentBatches.end());
    sim.recentBatches.clear();
    return taken;
}

// "read  " and "write " are both six characters, which lets the console strip either with
// substr(6). A size of 0 shows no value.
std::string SimFormatRecord(const SimRecord& record) {
    std::string text = record.kind == 1 ? "read  " : "write ";
    text += Hex(static_cast<std::uint32_t>(record.offset), 4) + " " + std::to_string(record.size);
    const std::size_t n = record.bytes.size();
    if (record.size == 0) return text;
    // Uses the kept bytes. Widths of 1, 2, 4 or 8 print as one value; any other width, or a record
    // longer than 256 bytes, lists bytes.
    if (n == 1 || n == 2 || n == 4 || n == 8) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{record.bytes[i]} << (8 * i);
        // Signed decimal beside the raw hex: vertical speeds and the like are negative.
        const unsigned bits = static_cast<unsigned>(8 * n);
        std::int64_t signedValue = static_cast<std::int64_t>(value);
        // Two's complement by hand: 2 bytes 0xFF38 = 65336 has its top bit set, so 65336 - 65536 =
        // -200. For 8 bytes the cast alone already gives the signed value.
        if (bits < 64 && (value >> (bits - 1)) != 0) {
            signedValue = static_cast<std::int64_t>(value) - (std::int64_t{1} << (bits - 1)) * 2;
        }
        return text + " = " + Hex(value, static_cast<int>(2 * n)) + " (" +
               std::to_string(signedValue) + ")";
    }
    text += " =";
    char byte[4];
    // At most 16 bytes are listed, with "..." when the record holds more.
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 16); ++i) {
        std::snprintf(byte, sizeof(byte), " %02X", record.bytes[i]);
        text += byte;
    }
    if (static_cast<std::size_t>(record.size) > 16) text += " ...";
    return text;
}

// Returns false only for quit or exit. Text is appended to reply rather than replacing it, and
// words split on whitespace.
bool SimConsoleCommand(SimCore& sim, const std::string& line, std::string& reply) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    // Words read by >> are never empty, so words[0][0] exists once words is non-empty.
    if (words.empty() || words[0][0] == '#') return true;
    const std::string command = Lower(words[0]);

    if (command == "quit" || command == "exit") return false;
    if (command == "help" || command == "?") {
        reply += kHelp;
    } else if (command == "faults") {
        reply += "fault in force: " + FaultText(SimCurrentFault(sim)) + "\n" + kFaultKinds;
    } else if (command == "fault") {
        SimFault fault;
        std::string error;
        if (!ParseFault(words, fault, error)) {
            reply += "error: " + error + "\n";
        } else {
            SimSetFault(sim, fault);
            reply += "fault in force: " + FaultText(fault) + "\n";
        }
    } else if (command == "set") {
        std::int32_t offset = 0;
        std::int32_t size = 0;
        bool negative = false;
        std::uint64_t magnitude = 0;
        if (words.size() != 4 || !ParseOffset(words[1], offset) || !ParseCount(words[2], size) ||
            !ParseNumber(words[3], negative, magnitude)) {
            reply += "error: usage: set OFFSET SIZE VALUE, e.g. set 0x07CC 2 16384\n";
            return true;
        }
        if (size != 1 && size != 2 && size != 4 && size != 8) {
            reply += "error: SIZE must be 1, 2, 4 or 8\n";
            return true;
        }
        // Offset is below kSimSpaceSize and size is at most 8 here, so the sum cannot overflow.
        if (offset + size > kSimSpaceSize) {
            reply += "error: " + std::to_string(size) + " bytes at " + Hex(offset, 4) +
                     " run past the end of the offset space\n";
            return true;
        }
        // Accepts -2^(bits-1) through 2^bits-1, so "set X 2 -200" and "set X 2 65336" store the
        // same bytes 38 FF.
        const unsigned bits = static_cast<unsigned>(8 * size);
        const std::uint64_t unsignedMax =
            bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
        const std::uint64_t negativeMax = std::uint64_t{1} << (bits - 1);
        if (negative ? magnitude > negativeMax : magnitude > unsignedMax) {
            reply +=
                "error: " + words[3] + " does not fit in " + std::to_string(size) + " byte(s)\n";
            return true;
        }
        // Unsigned negation gives the two's complement bits; only the low `size` bytes are poked,
        // low byte first.
        const std::uint64_t value = negative ? 0 - magnitude : magnitude;
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        SimPoke(sim, offset, bytes, size);
        // Shown as a write record purely for formatting; substr(6) drops the "write " tag.
        SimRecord shown{2, offset, size, std::vector<std::uint8_t>(bytes, bytes + size)};
        reply += SimFormatRecord(shown).substr(6) + "\n";
    } else if (command == "show") {
        std::int32_t offset = 0;
        std::int32_t size = 4;
        if (words.size() < 2 || words.size() > 3 || !ParseOffset(words[1], offset) ||
            (words.size() == 3 && !ParseCount(words[2], size))) {
            reply += "error: usage: show OFFSET [SIZE], e.g. show 0x07CC 2\n";
            return true;
        }
        if (size < 1 || size > 256 || offset + size > kSimSpaceSize) {
            reply += "error: SIZE must be 1 to 256 and stay inside the offset space\n";
            return true;
        }
        SimRecord shown{1, offset, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size))};
        SimPeek(sim, offset, shown.bytes.data(), size);
        std::string text = SimFormatRecord(shown).substr(6);
        // SimFormatRecord stops at 16 bytes, so the line is rebuilt to list every byte. A new line
        // starts every 16 bytes, indented by the prefix length so the bytes line up; show 0x0000
        // 20 gives 16 bytes, then 4 on a second line.
        if (size > 16) {  // show it all, 16 bytes a line
            text = Hex(static_cast<std::uint32_t>(offset), 4) + " " + std::to_string(size) + " =";
            const std::string indent(text.size(), ' ');
            char byte[8];
            for (std::int32_t i = 0; i < size; ++i) {
                if (i > 0 && i % 16 == 0) text += "\n" + indent;
                std::snprintf(byte, sizeof(byte), " %02X",
                              shown.bytes[static_cast<std::size_t>(i)]);
                text += byte;
            }
        }
        reply += text + "\n";
    } else if (command == "trace") {
        const std::string mode = words.size() == 2 ? Lower(words[1]) : "";
        if (mode != "on" && mode != "off") {
            reply += "error: usage: trace on|off\n";
            return true;
        }
        // Locked because the serving thread reads options.trace while handling batches.
        std::lock_guard<std::mutex> hold(sim.lock);
        sim.options.trace = mode == "on";
        reply += "trace " + mode + "\n";
    } else if (command == "status") {
        // One lock holds every figure, so the status lines form a single snapshot.
        std::lock_guard<std::mutex> hold(sim.lock);
        std::ostringstream out;
        out << "class " << sim.options.className << " at " << sim.location << "\n"
            << "version " << Hex(static_cast<std::uint32_t>(sim.options.serverVersion), 8)
            << ", simulator code " << sim.options.simCode << "\n"
            << sim.clients << " client(s), " << sim.batchCount << " request(s), fault "
            << FaultText(sim.fault) << ", trace " << (sim.options.trace ? "on" : "off") << "\n";
        reply += out.str();
    } else {
        reply += "error: unknown command '" + words[0] + "' (try help)\n";
    }
    return true;
}

}  // namespace tolmar
