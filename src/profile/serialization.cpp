/*
 * Moves records between C++ objects and XML, and holds the text conversion, hashing and cipher
 * helpers beside that. The templates in the header drive the record path: a Writer is opened,
 * handed to the record's Fields, then closed, while a Reader parses and indexes the whole document
 * first and then answers each field call by name. Encryption goes from UTF-8 to UTF-16LE, padding,
 * AES and Base64, and decryption runs the same steps backwards. The cipher password and salt live
 * in one process-wide object that is filled on first use, so a replacement must go through
 * SetCipherSettings.
 */
#include "profile/serialization.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <pugixml.hpp>
#include <unordered_map>

#include "platform/data.h"
#include "platform/device.h"
#include "platform/log.h"

namespace kravo {

namespace {

// A null array entry keeps its place in the list by being written as this element. It declares the
// xsi prefix itself because the root is written without attributes.
constexpr const char* NIL_ENTRY =
    "<string xsi:nil=\"true\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" />";
constexpr const char* CIPHER_FILE = "profile/cipher.json";
// The round count, like the salt, feeds the derived key and IV. Changing it makes every text
// encrypted before unreadable.
constexpr int PBKDF2_ROUNDS = 1000;
constexpr int AES_BLOCK = 16;

// Text content with &, < and > escaped. A carriage return is written as a character reference so
// that it survives the reader's line-end normalisation; other control characters cannot appear in
// XML 1.0 and are dropped.
void AppendEscaped(std::string& out, std::string_view text, bool attribute = false) {
    // Works byte by byte, which is sound for UTF-8: bytes of multi-byte characters are 0x80 or
    // higher, so they match no case and pass the control test in the default branch.
    for (char ch : text) {
        unsigned char u = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#xD;";
                break;
            case '"':
                // A double quote only needs escaping where it could end an attribute value. In
                // element text it stays as it is.
                if (attribute)
                    out += "&quot;";
                else
                    out += ch;
                break;
            default:
                if (u < 0x20 && ch != '\t' && ch != '\n') break;
                out += ch;
        }
    }
}

// The result is a view into the argument, so the caller must keep the underlying string alive
// while using it. Blank or empty input gives an empty view.
std::string_view Trimmed(std::string_view s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Accepts nil under any namespace prefix, without checking what the prefix is bound to; an
// attribute named plain "nil" does not count. The first match decides, and only "true" or "1"
// means null.
bool IsNil(const pugi::xml_node& n) {
    for (auto a : n.attributes()) {
        std::string_view name = a.name();
        auto colon = name.find(':');
        if (colon == std::string_view::npos || name.substr(colon + 1) != "nil") continue;
        std::string_view v = Trimmed(a.value());
        return v == "true" || v == "1";
    }
    return false;
}

// Joins all direct text and CDATA pieces, since a CDATA section or a comment splits one value into
// several nodes. Text inside child elements is not included.
std::string TextOf(const pugi::xml_node& n) {
    std::string out;
    for (auto c : n.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    return out;
}

std::vector<std::uint8_t> Md5(std::string_view bytes) {
    // The buffer has room for the largest digest OpenSSL knows and is then cut to the length
    // reported, 16 bytes for MD5.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_md5(), nullptr);
    digest.resize(len);
    return digest;
}

std::string Hex(const std::vector<std::uint8_t>& bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        // High nibble first, so the byte 0x3F becomes "3F".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// UTF-8 to code points; a malformed sequence gives U+FFFD for its first byte.
std::vector<char32_t> DecodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading byte gives the sequence length. Zero marks a byte that cannot start a
        // sequence, such as a stray continuation byte. For C3 A9 the length is 2, the first byte
        // leaves 3, and adding the low six bits of A9 gives U+00E9.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects overlong forms, values above U+10FFFF and surrogates, so what leaves this
        // function is a valid code point or U+FFFD. ToUtf16Le relies on that when it splits code
        // points into units.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            // Moves on by one byte only, so a valid character right after a broken sequence is
            // still decoded.
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

// Picks the shortest form for the value. U+20AC falls in the three-byte range and gives E2 82 AC.
// Surrogates are not checked here; FromUtf16Le replaces them before calling.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::vector<std::uint8_t> ToUtf16Le(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    auto unit = [&](std::uint16_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (char32_t cp : DecodeUtf8(utf8)) {
        // Code points past the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is
        // 0xF600, whose upper bits give D83D and lower ten bits DE00, stored as 3D D8 00 DE.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(static_cast<std::uint16_t>(cp));
        }
    }
    return out;
}

std::string FromUtf16Le(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    std::size_t n = bytes.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t u = bytes[2 * i] | (bytes[2 * i + 1] << 8);
        // A high surrogate is joined with the next unit only if that unit is a low surrogate; the
        // extra increment then skips the second half. An unpaired surrogate falls through and
        // becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            char32_t lo = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    // A leftover odd byte cannot form a unit and is shown as one U+FFFD.
    if (bytes.size() % 2) AppendUtf8(out, 0xFFFD);
    return out;
}

std::string Base64Encode(const std::vector<std::uint8_t>& bytes) {
    // Four characters per started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. For 16 bytes that is 25, and the resize drops the NUL to leave 24.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Whitespace is removed first, so a text broken over lines still decodes. A remaining length that
// is not a multiple of four, or a character outside the alphabet, gives nullopt; empty text gives
// an empty vector.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
    std::string clean;
    for (char ch : text)
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') clean += ch;
    if (clean.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(clean.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts three bytes for every group of four characters, even for padding, so
    // the bytes that stand for '=' are taken off here. "QQ==" decodes to 3 bytes, less 2, which
    // leaves the single byte 0x41.
    std::size_t pad = 0;
    if (!clean.empty() && clean.back() == '=') ++pad;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// Password and Salt are valid only after LoadCipherSettings or SetCipherSettings has run, which is
// why the readers below call the former first.
struct CipherSettings {
    std::once_flag Loaded;
    bool Overridden = false;
    std::string Password;
    std::vector<std::uint8_t> Salt;
};

CipherSettings& Cipher() {
    // A function-local static is created on first call, so the settings can be used during the
    // start-up of other static objects.
    static CipherSettings s;
    return s;
}

void LoadCipherSettings() {
    auto& s = Cipher();
    // The first caller loads the file while concurrent callers wait, and later calls cost only the
    // check of the flag.
    std::call_once(s.Loaded, [&] {
        if (s.Overridden) return;
        auto json = data::LoadJson(CIPHER_FILE);
        data::Reader r(json, CIPHER_FILE);
        s.Password = r.Get<std::string>("Password");
        if (s.Password.empty()) r.Fail("Password", "must not be empty");
        std::string hex = r.Get<std::string>("Salt");
        if (hex.size() % 2 != 0) r.Fail("Salt", "expected hex digits, two per byte");
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            unsigned v = 0;
            // Reads exactly two digits per byte, so "0aff" gives 0A and FF. Comparing the end
            // pointer catches pairs such as "0g", where parsing succeeds but stops after the first
            // digit.
            auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
            if (ec != std::errc() || p != hex.data() + i + 2)
                r.Fail("Salt", "expected hex digits, two per byte");
            s.Salt.push_back(static_cast<std::uint8_t>(v));
        }
        if (s.Salt.size() < 8) r.Fail("Salt", "must be at least 8 bytes");
    });
}

// 32 bytes of key, then 16 bytes of IV.
std::vector<std::uint8_t> DeriveKeyAndIv(const std::string& password) {
    // Needed here although the password comes from the caller, because the salt always comes from
    // the settings.
    LoadCipherSettings();
    const auto& salt = Cipher().Salt;
    // Key and IV are cut from a single 48-byte derivation. The same password and salt therefore
    // give the same pair each time, and decryption can rebuild the IV without it being stored in
    // the text.
    std::vector<std::uint8_t> out(48);
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), PBKDF2_ROUNDS, static_cast<int>(out.size()),
                           out.data());
    return out;
}

// AES-256-CBC over whole blocks (padding is done by the callers).
std::optional<std::vector<std::uint8_t>> AesCbc(const std::vector<std::uint8_t>& in,
                                                const std::vector<std::uint8_t>& keyIv, bool encrypt) {
    // Both directions share this code. The input length must be a multiple of 16, because with
    // padding switched off the final call fails on a partial block.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    std::vector<std::uint8_t> out(in.size() + AES_BLOCK);
    int len = 0, total = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keyIv.data(), keyIv.data() + 32,
                                encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) == 1;
    total = len;
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + total, &len) == 1;
    total += len;
    // Freed before the result is examined, so the failure path does not leak the context.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

// Parses the whole trimmed text or throws; empty text, trailing characters and values outside the
// range of Int all count as errors. "12" gives 12, while "12a" is refused because parsing stops
// before the end.
template <class Int>
Int ParseInt(std::string_view name, const std::string& text) {
    std::string_view t = Trimmed(text);
    // std::from_chars accepts a minus sign but no plus sign, so a leading plus is removed first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    Int v{};
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size())
        throw SerializationError("element '" + std::string(name) + "': '" + text +
                                 "' is not a whole number in range");
    return v;
}

// Pretty printer helpers.
void PrintAttributes(std::string& out, const pugi::xml_node& n) {
    for (auto a : n.attributes()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        AppendEscaped(out, a.value(), true);
        out += '"';
    }
}

// Must run after AppendEscaped, not before: the escaper would turn the added carriage returns into
// character references.
std::string WithCrLf(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// Appends one node and, through recursion, its subtree. Each node starts its own line, so nothing
// is left dangling after the last one.
void PrettyNode(std::string& out, const pugi::xml_node& n, int depth) {
    auto newline = [&] {
        // The first node of the output gets no line break before it, so the result does not begin
        // with an empty line.
        if (!out.empty()) out += "\r\n";
        out.append(static_cast<std::size_t>(depth), '\t');
    };
    switch (n.type()) {
        case pugi::node_declaration:
            newline();
            out += "<?";
            out += n.name();
            PrintAttributes(out, n);
            out += "?>";
            return;
        case pugi::node_pi:
            newline();
            out += "<?";
            out += n.name();
            if (*n.value()) {
                out += ' ';
                out += n.value();
            }
            out += "?>";
            return;
        case pugi::node_comment:
            newline();
            out += "<!--";
            out += WithCrLf(n.value());
            out += "-->";
            return;
        case pugi::node_doctype:
            newline();
            out += "<!DOCTYPE ";
            out += n.value();
            out += '>';
            return;
        case pugi::node_pcdata: {
            newline();
            std::string esc;
            AppendEscaped(esc, n.value());
            out += WithCrLf(esc);
            return;
        }
        case pugi::node_cdata:
            newline();
            out += "<![CDATA[";
            out += WithCrLf(n.value());
            out += "]]>";
            return;
        case pugi::node_element: {
            newline();
            out += '<';
            out += n.name();
            PrintAttributes(out, n);
            if (!n.first_child()) {
                out += " />";
                return;
            }
            // An element that holds only text or CDATA stays on one line, since indentation around
            // the text would become part of its value. With any other child, each child goes on
            // its own line one level deeper.
            bool textOnly = true;
            for (auto c : n.children())
                if (c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata) textOnly = false;
            out += '>';
            if (textOnly) {
                for (auto c : n.children()) {
                    if (c.type() == pugi::node_cdata) {
                        out += "<![CDATA[";
                        out += WithCrLf(c.value());
                        out += "]]>";
                    } else {
                        std::string esc;
                        AppendEscaped(esc, c.value());
                        out += WithCrLf(esc);
                    }
                }
            } else {
                for (auto c : n.children()) PrettyNode(out, c, depth + 1);
                out += "\r\n";
                out.append(static_cast<std::size_t>(depth), '\t');
            }
            out += "</";
            out += n.name();
            out += '>';
            return;
        }
        default:
            return;
    }
}

}  // namespace

namespace xml_detail {

void Writer::Line(int depth) {
    // In the one-line form this adds nothing, so the other methods can call it without asking
    // which form is being written. The break comes before a line, which is why the document ends
    // without one.
    if (!mIndented) return;
    mOut += '\n';
    mOut.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void Writer::Open(std::string_view root) {
    Line(0);
    mOut += '<';
    mOut += root;
    mOut += '>';
    mFirstLine = true;  // no child written yet
}

void Writer::Close(std::string_view root) {
    // With no field written, the output still ends in the '>' of the opening tag. That character
    // is replaced, turning <Root> into <Root />.
    if (mFirstLine) {
        // An empty record: <Root />.
        mOut.pop_back();
        mOut += " />";
        return;
    }
    Line(0);
    mOut += "</";
    mOut += root;
    mOut += '>';
}

// Expects text that is already escaped, and clears mFirstLine so that Close writes a real end tag.
// Empty text gives a self-closed element, which reads back as an empty string and not as null.
void Writer::Simple(std::string_view name, std::string_view escapedText) {
    mFirstLine = false;
    Line(1);
    mOut += '<';
    mOut += name;
    if (escapedText.empty()) {
        mOut += " />";
        return;
    }
    mOut += '>';
    mOut += escapedText;
    mOut += "</";
    mOut += name;
    mOut += '>';
}

void Writer::operator()(std::string_view name, const NullableString& v) {
    // A null string writes no element at all. The reader leaves missing fields alone, and the
    // record starts value-initialised, so null survives the round trip.
    if (!v) return;
    std::string esc;
    AppendEscaped(esc, *v);
    Simple(name, esc);
}

// Three states stay distinct: a null array writes nothing, an empty one writes a self-closed
// element, and a filled one writes an entry per item, null entries included.
void Writer::operator()(std::string_view name, const StringArray& v) {
    if (!v) return;
    if (v->empty()) {
        Simple(name, "");
        return;
    }
    mFirstLine = false;
    Line(1);
    mOut += '<';
    mOut += name;
    mOut += '>';
    for (const auto& entry : *v) {
        Line(2);
        if (!entry) {
            mOut += NIL_ENTRY;
        } else if (entry->empty()) {
            mOut += "<string />";
        } else {
            mOut += "<string>";
            AppendEscaped(mOut, *entry);
            mOut += "</string>";
        }
    }
    Line(1);
    mOut += "</";
    mOut += name;
    mOut += '>';
}

void Writer::operator()(std::string_view name, int v) {
    Simple(name, std::to_string(v));
}
void Writer::operator()(std::string_view name, std::int64_t v) {
    Simple(name, std::to_string(v));
}
void Writer::operator()(std::string_view name, bool v) {
    Simple(name, v ? "true" : "false");
}

void Writer::operator()(std::string_view name, float v) {
    // NaN and the infinities are written in XML Schema spelling, the same words the float reader
    // tests for.
    if (std::isnan(v)) return Simple(name, "NaN");
    if (std::isinf(v)) return Simple(name, v < 0 ? "-INF" : "INF");
    char buf[32];
    // Without a precision, to_chars writes the shortest text that parses back to the same float,
    // so 0.1f becomes "0.1". It also ignores the locale, so the decimal separator is always a
    // point.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    Simple(name, std::string_view(buf, static_cast<std::size_t>(p - buf)));
}

void Writer::operator()(std::string_view name, const DateTime& v) {
    Simple(name, v.ToRoundTripString());
}

// The map holds node handles that point into Doc, so the two must live and die together.
struct Reader::Impl {
    pugi::xml_document Doc;
    std::unordered_map<std::string, pugi::xml_node> Elements;
    const pugi::xml_node* Find(std::string_view name) const {
        auto it = Elements.find(std::string(name));
        return it == Elements.end() ? nullptr : &it->second;
    }
};

// load_buffer works on its own copy, so text may go away after construction. The whitespace option
// keeps blank text only where it is the sole content of an element: a value of one space survives,
// while indentation between elements is dropped.
Reader::Reader(std::string_view text, std::string_view root) : mImpl(std::make_unique<Impl>()) {
    auto result =
        mImpl->Doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!result)
        throw SerializationError(std::string("not well-formed XML: ") + result.description() + " at offset " +
                                 std::to_string(result.offset));
    auto element = mImpl->Doc.document_element();
    if (!element) throw SerializationError("no root element");
    if (std::string_view(element.name()) != root)
        throw SerializationError("root element is '" + std::string(element.name()) + "', expected '" +
                                 std::string(root) + "'");
    // The last of repeated elements wins.
    for (auto c : element.children())
        if (c.type() == pugi::node_element) mImpl->Elements[c.name()] = c;
}

Reader::~Reader() = default;

void Reader::operator()(std::string_view name, NullableString& v) {
    auto* n = mImpl->Find(name);
    // An absent element leaves the field as it was, which Parse has value-initialised. The other
    // field readers follow the same rule.
    if (!n) return;
    if (IsNil(*n))
        v.reset();
    else
        v = TextOf(*n);
}

void Reader::operator()(std::string_view name, StringArray& v) {
    auto* n = mImpl->Find(name);
    if (!n) return;
    if (IsNil(*n)) {
        v.reset();
        return;
    }
    // Starts from an empty list, replacing whatever the field held, so an element without entries
    // gives an empty array and not a null one. Children not named "string" are skipped.
    v.emplace();
    for (auto c : n->children("string")) {
        if (IsNil(c))
            v->push_back(std::nullopt);
        else
            v->push_back(TextOf(c));
    }
}

void Reader::operator()(std::string_view name, int& v) {
    if (auto* n = mImpl->Find(name)) v = ParseInt<int>(name, TextOf(*n));
}

void Reader::operator()(std::string_view name, std::int64_t& v) {
    if (auto* n = mImpl->Find(name)) v = ParseInt<std::int64_t>(name, TextOf(*n));
}

void Reader::operator()(std::string_view name, bool& v) {
    auto* n = mImpl->Find(name);
    if (!n) return;
    // The text is kept in a local because t only points into it, and because the error message
    // quotes it untrimmed.
    std::string text = TextOf(*n);
    std::string_view t = Trimmed(text);
    if (t == "true" || t == "1")
        v = true;
    else if (t == "false" || t == "0")
        v = false;
    else
        throw SerializationError("element '" + std::string(name) + "': '" + text + "' is not true or false");
}

void Reader::operator()(std::string_view name, float& v) {
    auto* n = mImpl->Find(name);
    if (!n) return;
    std::string text = TextOf(*n);
    std::string_view t = Trimmed(text);
    // The special spellings are compared exactly, including case, before the ordinary number
    // parser runs.
    if (t == "INF") {
        v = INFINITY;
        return;
    }
    if (t == "-INF") {
        v = -INFINITY;
        return;
    }
    if (t == "NaN") {
        v = NAN;
        return;
    }
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size())
        throw SerializationError("element '" + std::string(name) + "': '" + text + "' is not a number");
}

void Reader::operator()(std::string_view name, DateTime& v) {
    auto* n = mImpl->Find(name);
    if (!n) return;
    std::string text = TextOf(*n);
    auto dt = DateTime::Parse(text);
    if (!dt)
        throw SerializationError("element '" + std::string(name) + "': '" + text + "' is not a date-time");
    v = *dt;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    auto fail = [&](const std::string& why) { return SerializationError(path.string() + ": " + why); };
    // Non-blocking, so that a pipe put in the file's place cannot hang the opening.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw fail(std::string("cannot open: ") + std::strerror(errno));
    // Closes the descriptor on every way out, including the throws below.
    struct FdCloser {
        int Fd;
        ~FdCloser() { ::close(Fd); }
    } closer{fd};
    // Checked on the opened file, so a swap after the check cannot slip a device or a folder in.
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw fail(std::string("cannot read: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > MAX_RECORD_FILE_BYTES)
        throw fail("larger than " + std::to_string(MAX_RECORD_FILE_BYTES) + " bytes");
    std::string text;
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is repeated and not treated as a failure.
            if (errno == EINTR) continue;
            throw fail(std::string("cannot read: ") + std::strerror(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // The size may grow while reading: the cap holds for what is read, not what was announced.
        if (text.size() > MAX_RECORD_FILE_BYTES)
            throw fail("larger than " + std::to_string(MAX_RECORD_FILE_BYTES) + " bytes");
    }
    return text;
}

bool WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
    return WriteFileAtomically(path, bytes);
}

void LogFromStringError(const std::string& what) {
    log::Error("Serialization.FromString - exception {}", what);
}

}  // namespace xml_detail

std::string Serialization::PrettyPrintXml(const std::string& xmlText) {
    pugi::xml_document doc;
    // The full parse mode keeps comments, processing instructions, the declaration and the
    // doctype, which would otherwise vanish from the output. Blank text between elements is still
    // dropped, so old indentation does not pile up on the new.
    auto result = doc.load_buffer(xmlText.data(), xmlText.size(), pugi::parse_full);
    if (!result) {
        log::Warn("PrettyPrintXml: not well-formed XML ({}); left as it is", result.description());
        return xmlText;
    }
    std::string out;
    for (auto c : doc.children()) PrettyNode(out, c, 0);
    return out;
}

std::string Serialization::EncryptedFileName(const std::string& fileName) {
    return ENCRYPT_FILE_NAMES ? Encrypt(fileName) : fileName;
}

std::string Serialization::Encrypt(const std::string& plainText) {
    std::string ascii;
    // Replacement works on decoded characters, so a two-byte "é" counts as one '?', not two. The
    // result feeds file names, so any change here would make existing files impossible to find
    // under their names.
    for (char32_t cp : DecodeUtf8(plainText)) ascii += cp < 0x80 ? static_cast<char>(cp) : '?';
    return Md5Hex(ascii, true);
}

std::string Serialization::Md5Hex(std::string_view bytes, bool upperCase) {
    return Hex(Md5(bytes), upperCase);
}

std::string Serialization::EncryptString(const std::string& clearText, const std::string& password) {
    auto keyIv = DeriveKeyAndIv(password);
    auto plain = ToUtf16Le(clearText);
    // ISO 10126: random filler, the last byte is the pad length (a whole block when already aligned).
    std::size_t pad = AES_BLOCK - plain.size() % AES_BLOCK;
    // The padding is at least one byte, so decryption can always read its length from the end. A
    // clear text of 5 ASCII characters is 10 bytes and gets 6; one of 16 characters is 32 bytes
    // and gets a full 16.
    std::vector<std::uint8_t> filler(pad);
    RAND_bytes(filler.data(), static_cast<int>(pad));
    filler.back() = static_cast<std::uint8_t>(pad);
    plain.insert(plain.end(), filler.begin(), filler.end());
    auto cipher = AesCbc(plain, keyIv, true);
    if (!cipher) {
        log::Error("EncryptString: the cipher failed");
        return {};
    }
    return Base64Encode(*cipher);
}

std::optional<std::string> Serialization::DecryptString(const std::string& cipherText,
                                                        const std::string& password) {
    auto bytes = Base64Decode(cipherText);
    // Empty input is refused here as well, which guarantees that the last byte read below exists.
    if (!bytes || bytes->empty() || bytes->size() % AES_BLOCK != 0) {
        log::Error("DecryptString: the text is not a Base64 cipher text");
        return std::nullopt;
    }
    auto plain = AesCbc(*bytes, DeriveKeyAndIv(password), false);
    if (!plain) {
        log::Error("DecryptString: the cipher failed");
        return std::nullopt;
    }
    // The filler bytes are random, so only this last byte can be checked. It must lie between 1
    // and 16, the range that EncryptString writes.
    std::size_t pad = plain->back();
    if (pad < 1 || pad > AES_BLOCK || pad > plain->size()) {
        log::Error("DecryptString: bad padding (wrong password or damaged text)");
        return std::nullopt;
    }
    plain->resize(plain->size() - pad);
    return FromUtf16Le(*plain);
}

const std::string& Serialization::Password() {
    LoadCipherSettings();
    return Cipher().Password;
}

const std::vector<std::uint8_t>& Serialization::Salt() {
    LoadCipherSettings();
    return Cipher().Salt;
}

void Serialization::SetCipherSettings(std::string password, std::vector<std::uint8_t> salt) {
    auto& s = Cipher();
    // Running an empty action uses up the once-flag, so a later LoadCipherSettings does not read
    // the file over these values. If the file was loaded already, its values are simply replaced.
    std::call_once(s.Loaded, [] {});
    s.Overridden = true;
    s.Password = std::move(password);
    s.Salt = std::move(salt);
}

}  // namespace kravo
