// Bytes already in hand, offered to the receiver as if they were waiting on the port.
#pragma once

#include "receiver.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace trevalo
{

// Reads the string from its start on; bytes appended to it later are read too. The string must
// outlive the source.
class StringSource final : public ByteSource
{
public:
    explicit StringSource(const std::string &bytes) : bytes_(bytes) {}
    int InQueCount() override { return int(bytes_.size() - pos_); }
    int Read(void *buffer, int count) override
    {
        const int n = std::min(count, InQueCount());
        std::copy_n(bytes_.data() + pos_, n, static_cast<char *>(buffer));
        pos_ += std::size_t(n);
        return n;
    }

private:
    const std::string &bytes_;
    std::size_t pos_ = 0;
};

} // namespace trevalo
