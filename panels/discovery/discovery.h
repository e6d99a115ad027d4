// "Connect" and "DisConnect": finding each panel's COM port by its identify code, and releasing
// both panels. The click handlers themselves (btConn_Click, btDisc_Click) are declared in
// app/events.h.
//
// A link has no port until "Connect" first gives it one (CommPort 0), so a "DisConnect" before
// any "Connect" opens nothing and writes nothing: a release code only ever goes to a port that
// was probed. Clicks during a running "Connect" are sorted out by DispatchUiEvent: a second
// "Connect" is ignored, a "DisConnect" runs once the probe has ended.
#pragma once

#include <cstdint>

namespace tolmar {

constexpr char kApIdentifyCode[] = "58883578";
constexpr char kApReleaseCode[] = "43714669";
constexpr char kRadioIdentifyCode[] = "98918684";
constexpr char kRadioReleaseCode[] = "39203170";
// What a panel answers to its identify code; found anywhere in the text a candidate gathered.
constexpr char kIdReply[] = "ID FOUND   \r\n";

constexpr char kPanelLineSettings[] = "9600,N,8,1";
constexpr std::int16_t kFirstCandidatePort = 2;
constexpr std::int16_t kLastCandidatePort = 50;
constexpr int kProbePasses = 10;  // read passes per candidate; not ReadAttempts
constexpr std::int16_t kPanelStartDelay = 5;
constexpr int kReleaseRepeats = 5;
constexpr std::uint32_t kCommConfigSize = 52;  // the configuration record the existence test fills

// The port existence test: > 0 when COM<port> exists. The platform's result, unchanged.
std::int32_t EnumSerPorts(std::int16_t port);

}  // namespace tolmar
