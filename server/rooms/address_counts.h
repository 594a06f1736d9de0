#pragma once
// Connections by IPv4 address. The serving threads of one process share one table, so that the
// cap on connections from one address holds for the whole server and not once per thread.
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace kravo {

class AddressCounts {
public:
    // The address's connections, this one included.
    int Add(std::uint32_t address) {
        std::lock_guard lock(mMutex);
        return ++mCounts[address];
    }
    void Remove(std::uint32_t address) {
        std::lock_guard lock(mMutex);
        if (auto a = mCounts.find(address); a != mCounts.end() && --a->second <= 0) mCounts.erase(a);
    }

private:
    std::mutex mMutex;
    std::unordered_map<std::uint32_t, int> mCounts;
};

}  // namespace kravo
