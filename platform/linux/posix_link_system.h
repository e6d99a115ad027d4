// The simulator link's system calls on Linux: the server's "window" is a local SOCK_SEQPACKET
// socket named after the window class, the shared area is a POSIX shared-memory object, and a
// sent message is one request datagram answered by one reply datagram. docs/simlink-transport.md
// describes the wire format for people writing servers; the declarations below are the pieces
// a server in this tree shares with the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolmar {

constexpr std::size_t kLinkRequestSize = 64;  // one request datagram
constexpr std::size_t kLinkReplySize = 8;     // one reply datagram
constexpr std::size_t kLinkNameField = 24;    // a NUL-padded name inside the request
constexpr std::size_t kLinkNameMax = kLinkNameField - 1;

// A request as it travels: [0..23] message name, [24..47] shared-area name, [48..51] wParam,
// [52..55] lParam, [56..59] sequence number, [60..63] zero; little-endian.
struct LinkRequest {
    std::string message;
    std::string area;
    std::int32_t wParam = 0;
    std::int32_t lParam = 0;
    std::uint32_t sequence = 0;
};

// False when a name is longer than kLinkNameMax bytes (it would not fit with its NUL).
bool EncodeLinkRequest(const LinkRequest& request, std::uint8_t (&datagram)[kLinkRequestSize]);
// False for a datagram of another size or a name field without its NUL.
bool DecodeLinkRequest(const std::uint8_t* datagram, std::size_t size, LinkRequest& request);
void EncodeLinkReply(std::uint32_t sequence, std::int32_t value,
                     std::uint8_t (&datagram)[kLinkReplySize]);

// A class name usable as a socket name: 1 to 64 bytes, no '/', not "." or "..".
bool ValidLinkClassName(const char* className);
// Where servers listen: $XDG_RUNTIME_DIR/simlink, or /tmp/simlink-<uid> when XDG_RUNTIME_DIR is
// unset or empty. The socket of class C is <dir>/C.
std::string LinkSocketDir();
std::string LinkSocketPath(const std::string& className);

}  // namespace tolmar
