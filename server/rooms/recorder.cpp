/*
 * Writes one recording file for one room and keeps the recordings folder within its size budget.
 * Constructing a recorder first deletes old recordings, then opens a file under an unused name.
 * After that the owner passes in packets with Write and calls FlushIfDue regularly.
 */
#include "server/rooms/recorder.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "platform/log.h"

namespace kravo {

// Keeps a pointer to config, which must outlive the recorder. The budget is settled before the new
// file exists, so that file is never among those deleted here.
RoomRecorder::RoomRecorder(const RecorderConfig& config, recording::Header header) : mConfig(&config) {
    KeepWithinBudget();
    header.StartedUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    std::string error;
    // The room name is only ever a part of the file name, made safe; a name already used (a room
    // made again within the same millisecond) takes the next counter.
    for (int counter = 0; counter < 100 && !mWriter.IsOpen(); ++counter) {
        const auto path = std::filesystem::path(mConfig->Directory) /
                          recording::FileName(header.Room, header.StartedUnixMs, counter);
        // A failed check counts as "does not exist", which leaves it to Open to report the real
        // error.
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) continue;
        if (!mWriter.Open(path, header, &error)) break;
    }
    if (!mWriter.IsOpen()) log::Error("rooms: room {} is not recorded: {}", header.Room, error);
}

void RoomRecorder::Write(std::uint32_t serverMs, std::uint8_t channel, const std::uint8_t* data, std::size_t size) {
    mWriter.Write(serverMs, channel, data, size);
}

void RoomRecorder::FlushIfDue(double now) {
    // With FlushSeconds at 1 and a flush at 10.0, a call at 10.9 does nothing and one at 11.0
    // flushes.
    if (now - mLastFlush < mConfig->FlushSeconds) return;
    mLastFlush = now;
    mWriter.Flush();
}

void RoomRecorder::KeepWithinBudget() const {
    struct Entry {
        std::filesystem::file_time_type Time;
        std::filesystem::path Path;
        std::uintmax_t Size;
    };
    std::vector<Entry> files;
    std::uintmax_t total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(mConfig->Directory, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // Files with another extension are neither counted nor deleted.
        if (!it->is_regular_file(ec) || it->path().extension() != recording::FILE_EXTENSION) continue;
        Entry e{it->last_write_time(ec), it->path(), it->file_size(ec)};
        if (ec) continue;
        total += e.Size;
        files.push_back(std::move(e));
    }
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.Time < b.Time; });
    for (const Entry& e : files) {
        // Leaves space for one full file. With the defaults (64 MiB a file, 1 GiB in all), 16 full
        // files need one deletion: 960 + 64 MiB just fits.
        if (total + mConfig->MaxFileBytes <= mConfig->MaxTotalBytes) break;
        // A file that cannot be deleted still counts in the total, so the next oldest goes
        // instead.
        if (std::filesystem::remove(e.Path, ec)) {
            total -= e.Size;
            log::Info("rooms: recording {} deleted to keep the folder within {} bytes", e.Path.string(),
                      mConfig->MaxTotalBytes);
        }
    }
}

}  // namespace kravo
