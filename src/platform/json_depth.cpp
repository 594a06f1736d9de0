/*
 * Runs nlohmann's SAX parser over JSON text with a handler that keeps only a depth counter, so no
 * JSON value is built. Opening brackets go through Enter and closing ones through Leave. A false
 * from Enter ends the parse, and CheckJsonShape turns the flag and the parser's result into a
 * JsonShape.
 */
#include "platform/json_depth.h"

#include <nlohmann/json.hpp>

namespace kravo {

namespace {

// Counts nesting and stops the scan as soon as it goes too deep; keeps nothing of the values.
class DepthScan final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit DepthScan(int maxDepth) : mMax(maxDepth) {}
    bool TooDeep() const { return mTooDeep; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return Enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // With mMax 2, "[[1]]" reaches depth 2 and passes, while the third bracket of "[[[1]]]" makes
    // it 3 and stops the scan.
    bool Enter() {
        if (++mDepth <= mMax) return true;
        mTooDeep = true;
        return false;
    }
    bool Leave() {
        --mDepth;
        return true;
    }
    int mMax;
    int mDepth = 0;
    bool mTooDeep = false;
};

}  // namespace

JsonShape CheckJsonShape(std::string_view text, int maxDepth) {
    DepthScan scan(maxDepth);
    bool ok = nlohmann::json::sax_parse(text, &scan, nlohmann::json::input_format_t::json, true, false);
    // Tested first, because stopping for depth also makes sax_parse return false.
    if (scan.TooDeep()) return JsonShape::TooDeep;
    return ok ? JsonShape::Ok : JsonShape::Invalid;
}

}  // namespace kravo
