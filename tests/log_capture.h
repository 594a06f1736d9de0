/*
 * Swaps spdlog's process-wide default logger for one that writes into a string stream and puts the
 * old one back on destruction, so nested captures must end in reverse order.
 */
#pragma once
// Captures the log for tests that check what was written.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace kravo::testing {

// Every log line written while it lives.
class LogCapture {
public:
    LogCapture() {
        mPrevious = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(mStream);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        // Debug and trace lines are dropped, so tests can look for info and above.
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(mPrevious); }
    std::string Text() {
        spdlog::default_logger()->flush();
        return mStream.str();
    }
    int Count(const std::string& part) {
        auto t = Text();
        int n = 0;
        // Moves on one character after each hit, so overlaps count: "aa" is found twice in "aaa".
        for (auto p = t.find(part); p != std::string::npos; p = t.find(part, p + 1)) ++n;
        return n;
    }
    bool Has(const std::string& part) { return Text().find(part) != std::string::npos; }

private:
    std::ostringstream mStream;
    std::shared_ptr<spdlog::logger> mPrevious;
};

}  // namespace kravo::testing
