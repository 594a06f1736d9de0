#pragma once
// Loading scene data from data/. A missing file, bad JSON, a missing field or a field of the wrong
// type throws DataError whose message names the file and the field; callers at start-up report it
// and stop cleanly.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kravo::data {

class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data folder: $KRAVO_DATA, else the folder the build was made from.
std::filesystem::path Root();
// Sets the data folder for this process (tests with fixtures).
void SetRoot(const std::filesystem::path& root);

// Reads and parses data/<relative>. Throws DataError naming the file.
nlohmann::json LoadJson(const std::string& relative);
// Reads data/<relative> as text lines, without empty lines and lines starting with '#'.
std::vector<std::string> LoadLines(const std::string& relative);
std::string LoadText(const std::string& relative);

// A view of one JSON object that knows where it came from, for clear errors:
//   Reader r(json, "units.json", "Soldiers[2]");  float s = r.Get<float>("Speed");
class Reader {
public:
    Reader(const nlohmann::json& j, std::string file, std::string path = "")
        : mJson(&j), mFile(std::move(file)), mPath(std::move(path)) {
        if (!j.is_object()) Fail("", "expected an object");
    }

    bool Has(const std::string& field) const { return mJson->contains(field); }

    template <class T>
    T Get(const std::string& field) const {
        auto it = mJson->find(field);
        if (it == mJson->end()) Fail(field, "missing field");
        return Convert<T>(*it, field);
    }

    template <class T>
    T Get(const std::string& field, const T& fallback) const {
        auto it = mJson->find(field);
        if (it == mJson->end() || it->is_null()) return fallback;
        return Convert<T>(*it, field);
    }

    Reader Child(const std::string& field) const {
        auto it = mJson->find(field);
        if (it == mJson->end()) Fail(field, "missing field");
        return Reader(*it, mFile, Join(field));
    }

    // The array field as readers of its elements.
    std::vector<Reader> Array(const std::string& field) const {
        auto it = mJson->find(field);
        if (it == mJson->end()) Fail(field, "missing field");
        if (!it->is_array()) Fail(field, "expected an array");
        std::vector<Reader> out;
        for (std::size_t i = 0; i < it->size(); ++i)
            out.emplace_back((*it)[i], mFile, Join(field) + "[" + std::to_string(i) + "]");
        return out;
    }

    const nlohmann::json& Json() const { return *mJson; }
    const std::string& File() const { return mFile; }

    [[noreturn]] void Fail(const std::string& field, const std::string& what) const {
        std::string where = field.empty() ? mPath : Join(field);
        throw DataError(mFile + (where.empty() ? "" : ": field '" + where + "'") + ": " + what);
    }

private:
    std::string Join(const std::string& field) const { return mPath.empty() ? field : mPath + "." + field; }

    template <class T>
    T Convert(const nlohmann::json& v, const std::string& field) const {
        try {
            if constexpr (std::is_same_v<T, bool>) {
                if (!v.is_boolean()) Fail(field, "expected true or false");
            } else if constexpr (std::is_arithmetic_v<T>) {
                if (!v.is_number()) Fail(field, "expected a number");
                if constexpr (std::is_integral_v<T>)
                    if (!v.is_number_integer()) Fail(field, "expected a whole number");
            } else if constexpr (std::is_same_v<T, std::string>) {
                if (!v.is_string()) Fail(field, "expected a text");
            }
            return v.get<T>();
        } catch (const nlohmann::json::exception& e) {
            Fail(field, std::string("wrong type: ") + e.what());
        }
    }

    const nlohmann::json* mJson;
    std::string mFile;
    std::string mPath;
};

}  // namespace kravo::data
