// libFuzzer target for the telnet side of a line behind a device server: any bytes from a server,
// split anywhere. The line's data never holds more than came; what the client answers is whole
// telnet commands only; and line data escaped for the wire reads back as itself after whatever
// the server said before it.
#include "fuzz_check.h"
#include "telnet_rfc2217.h"

#include <cstdint>
#include <vector>

namespace
{

// Whether `bytes` is a sequence of whole commands: IAC verb option, or IAC SB ... IAC SE.
bool WholeCommands(const telnet::Bytes &bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != telnet::kIac || i + 2 >= bytes.size())
            return false;
        if (bytes[i + 1] != telnet::kSb) {
            if (bytes[i + 1] < telnet::kWill)
                return false;
            i += 3;
            continue;
        }
        std::size_t j = i + 2;
        while (j + 1 < bytes.size() && !(bytes[j] == telnet::kIac && bytes[j + 1] == telnet::kSe))
            j += bytes[j] == telnet::kIac ? 2 : 1;
        if (j + 1 >= bytes.size())
            return false;
        i = j + 2;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t split = data[0] % size;
    telnet::Client client{LineSettings{}};
    const telnet::Bytes start = client.Start();
    CHECK(WholeCommands(start));
    telnet::Bytes line;
    telnet::Bytes reply;
    client.Feed(data + 1, split > 0 ? split - 1 : 0, line, reply);
    client.Feed(data + (split > 0 ? split : 1), size - (split > 0 ? split : 1), line, reply);
    CHECK(line.size() < size);
    CHECK(WholeCommands(reply));
    CHECK(client.GetStage() != telnet::Stage::Failed ||
          client.GetFailure() != telnet::Failure::None);

    // Whatever the server said, one byte then IAC SE ends any command it left open, and escaped
    // data that follows reads back exactly.
    const telnet::Bytes close = {0x41, telnet::kIac, telnet::kSe};
    telnet::Bytes ignored;
    client.Feed(close.data(), close.size(), ignored, reply);
    telnet::Bytes wire;
    telnet::EscapeData(data, size, wire);
    telnet::Bytes back;
    client.Feed(wire.data(), wire.size(), back, reply);
    CHECK(back == telnet::Bytes(data, data + size));
    return 0;
}
