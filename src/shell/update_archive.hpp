#pragma once
// The update archive: the program's executable file, compressed with gzip (RFC 1952), or the
// plain executable. Only an ELF executable for this machine's processor is accepted. The
// signature covers the archive exactly as downloaded and is checked before it is unpacked.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace ostrel {

// The executable inside `archive`, at most `max_bytes` long once unpacked.
Expected<std::string, std::string> unpack_update_archive(std::string_view archive,
                                                         std::uint64_t max_bytes);

}  // namespace ostrel
