#pragma once
// Records to XML files and strings, and the small cipher and hash helpers that go with them.
//
// A record type T is serialisable when it names its root element and lists its fields in order:
//   static constexpr const char* XML_NAME = "CookieData";
//   template <class Self, class V> static void Fields(Self& self, V&& v) { v("Nickname", self.Nickname); ...
//   }
// Field types: int, 64-bit int, bool, float, DateTime, NullableString and StringArray.
//
// Written form: UTF-8 byte-order mark, the declaration, the root without attributes, one element per
// non-null field in field order, two spaces per level, LF line ends, nothing after the root's end
// tag. Reading takes the elements in any order, skips unknown ones and leaves missing ones at zero.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "profile/cookie_data.h"
#include "profile/date_time.h"

namespace kravo {

// A file or text that is not a readable record, or a file that cannot be read or written.
class SerializationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace xml_detail {

// Builds the XML text of one record.
class Writer {
public:
    // indented: the file form (two spaces, LF); otherwise everything on one line.
    explicit Writer(bool indented) : mIndented(indented) {}
    void Open(std::string_view root);
    void Close(std::string_view root);
    void operator()(std::string_view name, const NullableString& v);
    void operator()(std::string_view name, const StringArray& v);
    void operator()(std::string_view name, int v);
    void operator()(std::string_view name, std::int64_t v);
    void operator()(std::string_view name, bool v);
    void operator()(std::string_view name, float v);
    void operator()(std::string_view name, const DateTime& v);
    std::string& Text() { return mOut; }

private:
    void Line(int depth);
    void Simple(std::string_view name, std::string_view escapedText);
    bool mIndented;
    bool mFirstLine = true;
    std::string mOut;
};

// Reads the fields of one record from a parsed document; a bad value throws SerializationError.
class Reader {
public:
    // Parses text; throws SerializationError when it is not XML or the root is not named root.
    Reader(std::string_view text, std::string_view root);
    ~Reader();
    void operator()(std::string_view name, NullableString& v);
    void operator()(std::string_view name, StringArray& v);
    void operator()(std::string_view name, int& v);
    void operator()(std::string_view name, std::int64_t& v);
    void operator()(std::string_view name, bool& v);
    void operator()(std::string_view name, float& v);
    void operator()(std::string_view name, DateTime& v);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

// A record file is a few hundred bytes; anything past this is not one.
constexpr std::size_t MAX_RECORD_FILE_BYTES = 1 << 20;
// The bytes of a regular file of at most MAX_RECORD_FILE_BYTES. Throws SerializationError for
// anything else: a folder, a device, a pipe (or a link to one), a larger file, any read error.
std::string ReadWholeFile(const std::filesystem::path& path);
bool WriteWholeFile(const std::filesystem::path& path, const std::string& bytes);
void LogFromStringError(const std::string& what);

}  // namespace xml_detail

class Serialization {
public:
    // Whether EncryptedFileName hashes names (it does).
    static constexpr bool ENCRYPT_FILE_NAMES = true;

    // The whole file: BOM, declaration, indented record.
    template <class T>
    static std::string ToDocument(const T& obj) {
        xml_detail::Writer w(true);
        w.Text() = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>";
        w.Open(T::XML_NAME);
        T::Fields(obj, w);
        w.Close(T::XML_NAME);
        return std::move(w.Text());
    }

    // Replaces the file's content by the record's document, atomically (temporary file in the same
    // folder, flushed, renamed over the old one). False, with an error logged, when it cannot.
    template <class T>
    static bool ToFile(const T& objectToSerialize, const std::filesystem::path& fileName) {
        return xml_detail::WriteWholeFile(fileName, ToDocument(objectToSerialize));
    }

    // Reads one record from an existing file; throws SerializationError when it cannot.
    template <class T>
    static T FromFile(const std::filesystem::path& path) {
        std::string text = xml_detail::ReadWholeFile(path);
        try {
            return Parse<T>(text);
        } catch (const SerializationError& e) {
            throw SerializationError(path.string() + ": " + e.what());
        }
    }

    // The record's XML without the declaration, on one line.
    template <class T>
    static std::string ObjectToString(const T& obj) {
        xml_detail::Writer w(false);
        w.Open(T::XML_NAME);
        T::Fields(obj, w);
        w.Close(T::XML_NAME);
        return std::move(w.Text());
    }
    template <class T>
    static std::ostringstream ObjectToStringWriter(const T& obj) {
        std::ostringstream out;
        out << ObjectToString(obj);
        return out;
    }

    // Never throws: a bad text logs "Serialization.FromString - exception <why>" and gives nothing.
    template <class T>
    static std::optional<T> FromString(std::string_view text) {
        try {
            return Parse<T>(text);
        } catch (const std::exception& e) {
            xml_detail::LogFromStringError(e.what());
            return std::nullopt;
        }
    }
    template <class T>
    static std::optional<T> DeserialiseFromTextAsset(std::string_view assetText) {
        return FromString<T>(assetText);
    }

    // Re-indents XML: a tab per level, CR LF line ends, line breaks inside values as CR LF. Text that
    // is not XML comes back unchanged (with a warning).
    static std::string PrettyPrintXml(const std::string& xmlText);

    // Hash-based file names: Encrypt(fileName) while ENCRYPT_FILE_NAMES is on.
    static std::string EncryptedFileName(const std::string& fileName);
    // MD5 of the ASCII bytes (non-ASCII characters count as '?'), 32 upper-case hex digits.
    static std::string Encrypt(const std::string& plainText);
    // MD5 of the bytes as 32 hex digits, two per byte.
    static std::string Md5Hex(std::string_view bytes, bool upperCase);

    // Password-based string cipher: PBKDF2-HMAC-SHA1 (1000 rounds, the configured salt) gives the
    // AES-256-CBC key and IV; ISO 10126 padding; UTF-16LE clear text; Base64 cipher text.
    static std::string EncryptString(const std::string& clearText, const std::string& password);
    // Nothing (with an error logged) when the text is not Base64, or the password or padding is wrong.
    static std::optional<std::string> DecryptString(const std::string& cipherText,
                                                    const std::string& password);

    // The configured cipher password and salt (data/profile/cipher.json).
    static const std::string& Password();
    static const std::vector<std::uint8_t>& Salt();
    // Replaces both (tests, or a deployment that keeps them elsewhere).
    static void SetCipherSettings(std::string password, std::vector<std::uint8_t> salt);

private:
    template <class T>
    static T Parse(std::string_view text) {
        xml_detail::Reader r(text, T::XML_NAME);
        T obj{};
        T::Fields(obj, r);
        return obj;
    }
};

}  // namespace kravo
