/*
 * Serialises a set of head-related responses to one checksummed file and restores it. Writing
 * assembles the whole file in memory, appends a CRC over it and puts it in place by a rename.
 * Reading goes from header limits to exact size to checksum, and decodes the payload only once
 * these pass. Both sides share the limits and the size formula, and the order of fields in the two
 * functions must change together.
 */
#include "audio/binaural/HrirFile.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace qbk {
namespace {

// The values go to disk as they sit in memory.
static_assert(std::endian::native == std::endian::little, "the file is little-endian");
static_assert(sizeof(float) == 4 && sizeof(double) == 8);

constexpr std::size_t kHeaderSize = 32;
// The reader checks these limits before it sizes anything from the header, and the writer refuses
// the same ranges, so a written header passes the reader.
constexpr std::uint32_t kMaxDirections = 100000;
constexpr std::uint32_t kMaxLength = 65536;
constexpr double kMinRate = 1000, kMaxRate = 768000;

// Table-driven CRC, low bit first, with the table built once on the first call. Entry 128 shows
// the inner loop: seven shifts bring it to 1, the eighth drops that bit and leaves 0xEDB88320.
// Empty input gives 0, as the initial and final inversions cancel.
std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Size of a whole file with `m` directions of `n` samples.
std::uint64_t fileSize(std::uint64_t m, std::uint64_t n) {
    // Header, angles, responses (two ears of 4-byte floats, hence 8), delays, CRC: one direction
    // of one sample takes 32 + 16 + 8 + 16 + 4 = 76 bytes. The 64-bit arguments matter: at both
    // limits the responses alone pass 52 billion bytes.
    return kHeaderSize + 16 * m + 8 * m * n + 16 * m + 4;
}

template <typename T> void put(std::vector<unsigned char>& out, const T& value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T> T get(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

bool allFinite(const auto& values) {
    for (auto v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

bool readHrirFile(const std::filesystem::path& file, HrirSet& set, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    // The header first; then at most one byte past the size it gives, so
    // that a longer file is refused without reading it all.
    std::vector<unsigned char> bytes(kHeaderSize);
    in.read(reinterpret_cast<char*>(bytes.data()), kHeaderSize);
    // A file shorter than the header shrinks the buffer here, and the size test below then keeps
    // memcmp and the field reads from running past it.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        error = "read error";
        return false;
    }
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kHrirFileMagic, 8) != 0) {
        error = "not an HRTF data file";
        return false;
    }
    auto version = get<std::uint32_t>(bytes.data() + 8);
    if (version != kHrirFileVersion) {
        error = "format version " + std::to_string(version) + " not supported";
        return false;
    }
    auto m = get<std::uint32_t>(bytes.data() + 12);
    auto n = get<std::uint32_t>(bytes.data() + 16);
    auto rate = get<double>(bytes.data() + 24);
    // The rate test is a negated range, so a NaN, which fails both comparisons, is refused too.
    if (m == 0 || m > kMaxDirections || n == 0 || n > kMaxLength ||
        get<std::uint32_t>(bytes.data() + 20) != 0 || !(rate >= kMinRate && rate <= kMaxRate)) {
        error = "implausible header";
        return false;
    }
    const std::uint64_t expected = fileSize(m, n);
    unsigned char chunk[65536];
    // The final short read sets eof and fail and so ends the loop, but gcount still reports its
    // bytes; bad() stays clear unless the I/O itself failed.
    while (in && bytes.size() <= expected) {
        in.read(reinterpret_cast<char*>(chunk), sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    if (in.bad()) {
        error = "read error";
        return false;
    }
    if (bytes.size() != expected) {
        error = bytes.size() < expected ? "truncated (" + std::to_string(bytes.size()) + " of " +
                                              std::to_string(expected) + " bytes)"
                                        : "longer than its header says";
        return false;
    }
    if (crc32(bytes.data(), bytes.size() - 4) !=
        get<std::uint32_t>(bytes.data() + bytes.size() - 4)) {
        error = "checksum mismatch";
        return false;
    }

    // Filled locally and moved out at the end, since the finite check can still fail.
    HrirSet read;
    read.sampleRate = rate;
    read.length = static_cast<int>(n);
    read.azimuth.resize(m);
    read.elevation.resize(m);
    const unsigned char* at = bytes.data() + kHeaderSize;
    for (std::uint32_t i = 0; i < m; ++i, at += 16) {
        read.azimuth[i] = get<double>(at);
        read.elevation[i] = get<double>(at + 8);
    }
    read.responses.resize(static_cast<std::size_t>(m) * 2 * n);
    std::memcpy(read.responses.data(), at, read.responses.size() * sizeof(float));
    at += read.responses.size() * sizeof(float);
    read.delays.resize(static_cast<std::size_t>(m) * 2);
    std::memcpy(read.delays.data(), at, read.delays.size() * sizeof(double));
    if (!allFinite(read.azimuth) || !allFinite(read.elevation) || !allFinite(read.responses) ||
        !allFinite(read.delays)) {
        error = "values that are not numbers";
        return false;
    }
    set = std::move(read);
    return true;
}

bool writeHrirFile(const std::filesystem::path& file, const HrirSet& set, std::string& error) {
    const auto m = static_cast<std::size_t>(set.count());
    const auto n = static_cast<std::size_t>(set.length);
    // Empty delays are allowed and stored as zeros, so such a set comes back with 2 * m of them.
    if (m == 0 || m > kMaxDirections || n == 0 || n > kMaxLength || set.elevation.size() != m ||
        set.responses.size() != m * 2 * n || (!set.delays.empty() && set.delays.size() != m * 2) ||
        !(set.sampleRate >= kMinRate && set.sampleRate <= kMaxRate)) {
        error = "inconsistent response set";
        return false;
    }
    std::vector<unsigned char> out;
    out.reserve(fileSize(m, n));
    out.insert(out.end(), kHrirFileMagic, kHrirFileMagic + 8);
    put(out, static_cast<std::uint32_t>(kHrirFileVersion));
    put(out, static_cast<std::uint32_t>(m));
    put(out, static_cast<std::uint32_t>(n));
    put(out, std::uint32_t{0});
    put(out, set.sampleRate);
    for (std::size_t i = 0; i < m; ++i) {
        put(out, set.azimuth[i]);
        put(out, set.elevation[i]);
    }
    for (float v : set.responses)
        put(out, v);
    for (std::size_t i = 0; i < m * 2; ++i)
        put(out, set.delays.empty() ? 0.0 : set.delays[i]);
    // The argument is computed before put() appends, so the CRC covers everything but itself.
    put(out, crc32(out.data(), out.size()));

    // Written beside and renamed over, so that a build cut short leaves no
    // half file that looks finished.
    auto temporary = file;
    temporary += ".part";
    {
        std::ofstream f(temporary, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(out.data()),
                static_cast<std::streamsize>(out.size()));
        // Closing flushes the stream, so a full disk shows in the test below, and the file is
        // closed before it is renamed.
        f.close();
        if (!f) {
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        // The message is built first because remove() overwrites `ec`.
        error = "cannot rename to " + file.string() + ": " + ec.message();
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

bool looksLikeHrirFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[8] = {};
    // A file under 8 bytes fails the read, which skips the comparison.
    return in.read(head, sizeof head) && std::memcmp(head, kHrirFileMagic, sizeof head) == 0;
}

} // namespace qbk
