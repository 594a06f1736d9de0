/*
 * Stores a room's messages as a header followed by frames, and loads such a file back. Writer
 * appends a frame as two varints, the time since the previous frame and the size with the channel
 * in its lowest bit, then the message bytes. Reader loads the file into memory; Parse walks it
 * once, checks each message with the wire format's readers and builds the index that At uses.
 * Since times are stored as differences, Writer carries the last time between calls and Parse sums
 * them from the start. A digest of the game data lets a caller refuse a recording made with other
 * data.
 */
#include "platform/net/recording.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/data.h"
#include "platform/net/wire.h"

namespace kravo::recording {

namespace {

constexpr std::uint64_t FNV_OFFSET = 1469598103934665603ull;
constexpr std::uint64_t FNV_PRIME = 1099511628211ull;

std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * FNV_PRIME;
    return h;
}

// Fills from the right, so the result has exactly the given number of characters, with leading
// zeros; higher bits of v are dropped. Hex(0x1AB, 2) gives "ab".
std::string Hex(std::uint64_t v, int digits) {
    static const char* d = "0123456789abcdef";
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = d[v & 15];
    return s;
}

// Seven bits per byte, lowest group first, with the high bit set on all but the last byte: 300
// becomes 0xAC 0x02, since 300 | 0x80 cut to a byte is 0xAC and 300 >> 7 is 2.
void PutVarint(std::vector<std::uint8_t>& out, std::uint32_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// At most five bytes; false when the bytes end first or the value passes 32 bits.
bool GetVarint(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& v) {
    v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        if (p >= end) return false;
        const std::uint8_t b = *p++;
        // The fifth byte supplies bits 28 to 31, so only its low four bits may be set. The mask
        // also covers the continuation bit, which rules out a sixth byte.
        if (shift == 28 && (b & 0xF0)) return false;
        v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// The messages a spectator receives in a room, read to their end with every wire limit.
const char* CheckRoomMessage(const std::uint8_t* data, std::size_t size) {
    using namespace wire;
    if (size == 0) return "an empty message";
    wire::Reader r(data + 1, size - 1);
    switch (static_cast<Msg>(data[0])) {
        case Msg::JoinedRoom: { JoinedRoom m; m.Serialize(r); break; }
        case Msg::LeftRoom: break;
        case Msg::PlayerEntered: { PlayerEntry m; m.Serialize(r); break; }
        case Msg::PlayerLeft:
        case Msg::MasterChanged: { PlayerId m; m.Serialize(r); break; }
        case Msg::PropsChanged: { Props m; m.Serialize(r); break; }
        case Msg::FlagsChanged: { Flags m; m.Serialize(r); break; }
        case Msg::Spawned: { Spawn<NetArgs> m; m.Serialize(r); break; }
        case Msg::Destroyed: { ViewOnly m; m.Serialize(r); break; }
        case Msg::CallFrom: { CallFrom<NetArgs> m; m.Serialize(r); break; }
        case Msg::StreamFrom: { StreamFrom<NetArgs> m; m.Serialize(r); break; }
        default: return "a message a spectator never receives";
    }
    if (!r.Ok()) return r.Parsed() ? "a message over a limit of the wire format" : "a malformed message";
    // LeftRoom reads no fields, so this is the check that rejects one with bytes behind its type.
    if (!r.AtEnd()) return "a message with bytes after its end";
    return nullptr;
}

// Failure is sticky: once Ok is false, Take leaves its target untouched and Text returns an empty
// string. Parse can therefore read the header fields in a row and test Ok once after them.
struct ByteReader {
    const std::uint8_t* P;
    const std::uint8_t* End;
    bool Ok = true;
    void Take(void* out, std::size_t n) {
        if (!Ok || static_cast<std::size_t>(End - P) < n) {
            Ok = false;
            return;
        }
        std::memcpy(out, P, n);
        P += n;
    }
    std::string Text() {
        std::uint16_t n = 0;
        Take(&n, 2);
        if (!Ok || n > wire::MAX_NAME * 2 || static_cast<std::size_t>(End - P) < n) {
            Ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(P), n);
        P += n;
        return s;
    }
};

// Cuts the text at the same byte limit that ByteReader::Text accepts, so an overlong name is
// shortened instead of making the header unreadable.
void PutText(std::vector<std::uint8_t>& out, const std::string& s) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), wire::MAX_NAME * 2));
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.insert(out.end(), s.begin(), s.begin() + n);
}

// The type of v decides how many bytes are written, in the machine's own byte order. Changing a
// header field's type therefore changes the file layout and the byte counts Parse must pass to
// Take.
template <class T>
void PutRaw(std::vector<std::uint8_t>& out, T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

bool Fail(std::string* error, std::string what) {
    if (error) *error = std::move(what);
    return false;
}

}  // namespace

std::string DataVersion() {
    // Computed on the first call and kept for the life of the process, so later changes to the
    // data files do not show in it.
    static const std::string version = [] {
        std::vector<std::filesystem::path> files;
        const auto root = data::Root();
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            const auto rel = std::filesystem::relative(it->path(), root, ec);
            const std::string text = rel.generic_string();
            if (text.rfind("net/", 0) == 0 || rel.extension() == ".md") continue;
            files.push_back(rel);
        }
        // Directory iteration has no defined order; sorting makes the digest depend only on names
        // and contents.
        std::sort(files.begin(), files.end());
        std::uint64_t h = FNV_OFFSET;
        for (const auto& rel : files) {
            const std::string name = rel.generic_string();
            // The extra byte is the string's terminating zero. It separates the name from the
            // content, so moving a character from one to the other changes the hashed bytes.
            h = Fnv(h, name.data(), name.size() + 1);
            std::ifstream in(root / rel, std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            h = Fnv(h, content.data(), content.size());
        }
        return Hex(h, 16);
    }();
    return version;
}

bool SameDataVersion(const Header& header, std::string* error) {
    const std::string mine = DataVersion();
    if (header.DataVersion == mine) return true;
    return Fail(error, "this recording was made with game data version " + header.DataVersion +
                           " and this game has version " + mine + "; it cannot be replayed here");
}

std::string FileName(const std::string& roomName, std::int64_t unixMs, int counter) {
    std::string stem;
    for (char c : roomName) {
        if (stem.size() >= 40) break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        stem.push_back(plain ? c : '_');
    }
    if (stem.empty()) stem = "room";
    // Taken from the unaltered name, because different names can share a stem: "a b" and "a_b"
    // both give "a_b", and long names are cut at 40.
    const std::uint64_t digest = Fnv(FNV_OFFSET, roomName.data(), roomName.size());
    return stem + "-" + Hex(digest, 8) + "-" + std::to_string(std::max<std::int64_t>(unixMs, 0)) + "-" +
           std::to_string(std::max(counter, 0)) + FILE_EXTENSION;
}

// --- writing ------------------------------------------------------------------------------------

bool Writer::Open(const std::filesystem::path& path, const Header& header, std::string* error) {
    Close();
    // Never over an existing file: a name that is taken is the caller's to change.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(error, "cannot create " + path.string() + ": " + std::strerror(errno));
    // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must
    // it be closed by hand.
    mFile = ::fdopen(fd, "wb");
    if (!mFile) {
        ::close(fd);
        return Fail(error, "cannot open " + path.string());
    }
    // The buffer must be set before the first write to the stream. Messages then collect in 64 KiB
    // blocks until it fills, or until Flush or Close.
    std::setvbuf(mFile, nullptr, _IOFBF, 1 << 16);
    mPath = path;
    // The first frame's time difference is measured from the header's start time.
    mStartMs = mLastMs = header.StartServerMs;
    std::vector<std::uint8_t> head(MAGIC, MAGIC + sizeof MAGIC);
    // The order and widths of these fields must match the reads in Reader::Parse; a change to
    // either needs a new FORMAT_VERSION.
    PutRaw(head, FORMAT_VERSION);
    PutText(head, header.DataVersion);
    PutText(head, header.AppVersion);
    PutText(head, header.Region);
    PutText(head, header.Room);
    PutRaw(head, header.StartedUnixMs);
    PutRaw(head, header.StartServerMs);
    std::fwrite(head.data(), 1, head.size(), mFile);
    mBytes = head.size();
    return true;
}

void Writer::Write(std::uint32_t serverMs, std::uint8_t channel, const std::uint8_t* data, std::size_t size) {
    // Parse refuses a whole file over one frame with such a size, so these messages are left out.
    if (!mFile || size == 0 || size > wire::SERVER_PACKET_LIMIT) return;
    // Times only move forward in the file; the server's clock does too.
    if (static_cast<std::int32_t>(serverMs - mLastMs) < 0) serverMs = mLastMs;
    mScratch.clear();
    // Unsigned subtraction carries over a wrap of the 32-bit clock: from 0xFFFFFFF0 to 0x10 the
    // difference is 32. A time behind the last one was raised to it above and gives 0.
    PutVarint(mScratch, serverMs - mLastMs);
    // The channel takes the lowest bit: 100 bytes on channel 1 are stored as 201, which Parse
    // splits back into 100 and 1.
    PutVarint(mScratch, static_cast<std::uint32_t>(size << 1 | (channel & 1)));
    mScratch.insert(mScratch.end(), data, data + size);
    mLastMs = serverMs;
    std::fwrite(mScratch.data(), 1, mScratch.size(), mFile);
    mBytes += mScratch.size();
}

void Writer::Flush() {
    if (mFile) std::fflush(mFile);
}

// May be called repeatedly; Open and the destructor both rely on that. The path and byte count
// stay readable afterwards.
void Writer::Close() {
    if (mFile) std::fclose(mFile);
    mFile = nullptr;
}

// --- reading ------------------------------------------------------------------------------------

bool Reader::Open(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return Fail(error, "cannot read " + path.string() + ": " + ec.message());
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > MAX_FILE_BYTES)
        return Fail(error, path.string() + " is " + std::to_string(size) + " bytes, more than a recording may be (" +
                               std::to_string(MAX_FILE_BYTES) + ")");
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return Fail(error, "cannot read " + path.string());
    std::string why;
    if (!Parse(std::move(bytes), &why)) return Fail(error, path.string() + ": " + why);
    return true;
}

bool Reader::Parse(std::vector<std::uint8_t> bytes, std::string* error) {
    mFrames.clear();
    mBytes = std::move(bytes);
    mHeader = {};
    if (mBytes.size() > MAX_FILE_BYTES) return Fail(error, "larger than a recording may be");
    if (mBytes.size() < sizeof MAGIC || std::memcmp(mBytes.data(), MAGIC, sizeof MAGIC) != 0)
        return Fail(error, "not a recording (no KRAVOREC header)");
    ByteReader r{mBytes.data() + sizeof MAGIC, mBytes.data() + mBytes.size()};
    std::uint16_t format = 0;
    r.Take(&format, 2);
    // A file that ends inside the format number skips this message and is reported as a truncated
    // header below.
    if (r.Ok && format != FORMAT_VERSION)
        return Fail(error, "recording format " + std::to_string(format) + ", this game reads format " +
                               std::to_string(FORMAT_VERSION));
    mHeader.DataVersion = r.Text();
    mHeader.AppVersion = r.Text();
    mHeader.Region = r.Text();
    mHeader.Room = r.Text();
    r.Take(&mHeader.StartedUnixMs, 8);
    r.Take(&mHeader.StartServerMs, 4);
    if (!r.Ok) return Fail(error, "truncated or broken header");
    const std::uint8_t* p = r.P;
    const std::uint8_t* end = r.End;
    // Kept in 64 bits so that the sum of many 32-bit differences cannot wrap before the limit
    // check below.
    std::uint64_t time = 0;
    while (p < end) {
        const std::size_t at = static_cast<std::size_t>(p - mBytes.data());
        const std::string where = "frame " + std::to_string(mFrames.size() + 1) + " at byte " + std::to_string(at);
        std::uint32_t dt = 0, sizeAndChannel = 0;
        if (!GetVarint(p, end, dt) || !GetVarint(p, end, sizeAndChannel))
            return Fail(error, where + ": truncated or broken frame header");
        const std::uint32_t size = sizeAndChannel >> 1;
        if (size == 0 || size > wire::SERVER_PACKET_LIMIT)
            return Fail(error, where + ": a message of " + std::to_string(size) + " bytes");
        // Must come before CheckRoomMessage, which reads size bytes from p.
        if (static_cast<std::size_t>(end - p) < size) return Fail(error, where + ": truncated message");
        time += dt;
        if (time > 0xFFFFFFFFull) return Fail(error, where + ": a time past 49 days");
        if (const char* bad = CheckRoomMessage(p, size)) return Fail(error, where + ": " + bad);
        if (mFrames.empty() && p[0] != static_cast<std::uint8_t>(wire::Msg::JoinedRoom))
            return Fail(error, where + ": a recording starts with the room as joined");
        // Stores an offset, not a pointer; MAX_FILE_BYTES keeps it well within 32 bits.
        mFrames.push_back({static_cast<std::uint32_t>(time), static_cast<std::uint8_t>(sizeAndChannel & 1),
                           static_cast<std::uint32_t>(p - mBytes.data()), size});
        p += size;
    }
    if (mFrames.empty()) return Fail(error, "a recording without a single message");
    return true;
}

// The returned Data points into the reader's own buffer, so it is valid only until the next Parse
// or the reader's end. An index past the last frame throws std::out_of_range.
Frame Reader::At(std::size_t i) const {
    const Index& f = mFrames.at(i);
    return {f.TimeMs, f.Channel, mBytes.data() + f.Offset, f.Size};
}

}  // namespace kravo::recording
