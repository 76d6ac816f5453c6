/*
 * Gets the program file out of a downloaded update and accepts it only if its header describes a
 * 64-bit little-endian ELF program for the processor this build targets. unpack_update_archive
 * uses the first two bytes to choose between decompressing and taking the input as it is, and both
 * routes end in the same header check. Failures come back as texts.
 */
#include "shell/update_archive.hpp"

#include <elf.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kOwnMachine = EM_AARCH64;
#else
#error "unknown processor: name its ELF machine here"
#endif

// Ends the inflate stream however the function leaves.
class Inflater {
 public:
  Inflater() { ok_ = ::inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }  // gzip wrapper
  // zlib's internal state points back to the z_stream it was set up with, so a copy would be
  // unusable and its destructor would end the same stream again.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ok_)
      ::inflateEnd(&stream_);
  }
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

Expected<std::string, std::string> gunzip(std::string_view archive, std::uint64_t max_bytes) {
  Inflater inflater;
  if (!inflater.ok())
    return fail("zlib could not be initialised");
  z_stream& stream = inflater.stream();
  std::string out;
  char buffer[256 * 1024];
  std::size_t offset = 0;
  for (;;) {
    if (stream.avail_in == 0 && offset < archive.size()) {
      // avail_in is a 32-bit count while the archive's size is not, so the input is handed over in
      // pieces of at most 1 GiB.
      const std::size_t piece = std::min<std::size_t>(archive.size() - offset, 1u << 30);
      // zlib takes a non-const pointer but never writes through next_in.
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + offset));
      stream.avail_in = static_cast<uInt>(piece);
      offset += piece;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int result = ::inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    // Checked before appending, so `out` never grows past the limit however far the data expands.
    // With a limit of 300000, a first full buffer of 262144 bytes is kept and a second one ends in
    // the error.
    if (out.size() + produced > max_bytes) {
      return fail("The update archive unpacks to more than " + std::to_string(max_bytes) +
                  " bytes");
    }
    out.append(buffer, produced);
    if (result == Z_STREAM_END)
      break;
    // Z_BUF_ERROR means no progress was possible. The output buffer is empty again on each round,
    // so with all input consumed the cause is a missing end of the stream.
    if (result == Z_BUF_ERROR && stream.avail_in == 0 && offset == archive.size())
      return fail("The update archive is cut short");
    if (result != Z_OK)
      return fail("The update archive is not a valid gzip file");
  }
  return out;
}

Status check_executable(std::string_view bytes) {
  // The size test also guards the memcpy below, which reads a whole header.
  if (bytes.size() < sizeof(Elf64_Ehdr) || bytes.substr(0, 4) != std::string_view(ELFMAG, 4))
    return fail("The update archive does not hold an executable program");
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  // ET_DYN is accepted beside ET_EXEC because position-independent executables carry that type.
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      (header.e_type != ET_EXEC && header.e_type != ET_DYN)) {
    return fail("The update archive does not hold an executable program for this computer");
  }
  if (header.e_machine != kOwnMachine)
    return fail("The update archive holds a program for another processor");
  return {};
}

}  // namespace

Expected<std::string, std::string> unpack_update_archive(std::string_view archive,
                                                         std::uint64_t max_bytes) {
  std::string executable;
  // The two bytes that open a gzip file. The casts matter where char is signed: 0x8B would
  // otherwise compare as -117.
  if (archive.size() >= 2 && static_cast<unsigned char>(archive[0]) == 0x1F &&
      static_cast<unsigned char>(archive[1]) == 0x8B) {
    auto unpacked = gunzip(archive, max_bytes);
    if (!unpacked)
      return fail(unpacked.error());
    executable = std::move(*unpacked);
  } else {
    executable = std::string(archive);
  }
  if (auto checked = check_executable(executable); !checked)
    return fail(checked.error());
  return executable;
}

}  // namespace ostrel
